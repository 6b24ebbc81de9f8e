// fill-form, select-element, upload-file and submit-form against a real browser.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string fill(const Tab& tab, const std::string& selector, const std::string& value,
                 std::map<std::string, std::string> extra = {}) {
  extra["selector"] = selector;
  extra["value"] = value;
  return errorOf(tab.run("fill-form", extra));
}

// Fills `selector` with `value` through "fill-form", or as the one item of "interact-multiple"
// or the one field of "fill-form-bulk" (`selector` "#id" names the field "id"); the error, or
// "" on success.
std::string fillVia(const Tab& tab, const std::string& action, const std::string& selector,
                    const std::string& value) {
  if (action == "fill-form") return fill(tab, selector, value);
  json::object reply;
  if (action == "interact-multiple") {
    json::array items = {{{"selector", selector}, {"action", "fill"}, {"value", value}}};
    reply = tab.run(action, {{"interactions", json::serialize(items)}});
  } else {
    json::object fields = {{selector.substr(1), value}};
    reply = tab.run(action, {{"fields", json::serialize(fields)}});
  }
  if (std::string error = errorOf(reply); !error.empty()) return error;
  const auto& data = reply.at("data").as_object();
  const auto& entry = data.at(action == "interact-multiple" ? "results" : "filled_fields")
                          .as_array()
                          .at(0)
                          .as_object();
  if (entry.at("success").as_bool()) return "";
  return std::string(entry.at("error").as_string());
}

// The input and change events since the last call, as "type:id" joined by ",".
std::string takeEvents(const Tab& tab) { return tab.eval("window.events.splice(0).join(',')"); }

// ---- fill-form -----------------------------------------------------------------------------

TEST(FillForm, CheckboxValues) {
  struct Case {
    const char* value;
    const char* checked;
  };
  const Case cases[] = {
      {"yes", "true"},   {"no", "false"}, {"true", "true"}, {"false", "false"},  {"1", "true"},
      {"TRUE", "false"}, {"on", "true"},  {"", "false"},    {"checked", "true"}, {"Yes", "false"},
  };
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  for (const auto& c : cases) {
    EXPECT_EQ(fill(tab, "#agree", c.value), "") << c.value;
    EXPECT_EQ(tab.eval("String(agree.checked)"), c.checked) << c.value;
    // The state is written directly: one change event, no click, also when nothing changed.
    EXPECT_EQ(takeEvents(tab), "change:agree") << c.value;
  }
}

TEST(FillForm, RadioButtonChecksAndUnchecksItsGroup) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  EXPECT_EQ(fill(tab, "#large", "true"), "");
  EXPECT_EQ(tab.eval("small.checked + ' ' + large.checked"), "false true");
  EXPECT_EQ(takeEvents(tab), "change:large");
}

TEST(FillForm, TextIsReplaced) {
  struct Case {
    const char* selector;
    const char* value;
    const char* read;
    const char* expected;
  };
  const Case cases[] = {
      {"#fullname", "new value", "fullname.value", "new value"},
      {"#fullname", "", "fullname.value", ""},
      {"#notes", "line one\nline two", "notes.value", "line one\nline two"},
      {"#notes", "", "notes.value", ""},
      {"#fullname", "ünïcødé ✓ <&>", "fullname.value", "ünïcødé ✓ <&>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " <- " + c.value);
    Tab tab;
    tab.load(pages().url("/forms-fields.html"));
    EXPECT_EQ(fill(tab, c.selector, c.value), "");
    EXPECT_EQ(tab.eval(c.read), c.expected);
  }
}

TEST(FillForm, ClearingAndTypingEachFireInputAndChange) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  EXPECT_EQ(fill(tab, "#fullname", "abc"), "");
  // Each typing step: the browser's own input event for the insertion (none when nothing
  // is inserted into an empty selection), then the bubbling input and change events.
  EXPECT_EQ(takeEvents(tab),
            "input:fullname,input:fullname,change:fullname,input:fullname,input:fullname,change:"
            "fullname");
}

TEST(FillForm, EditableElementsContentIsReplaced) {
  const char* values[] = {"new content", "two\nlines", "trailing blank ", ""};
  Tab tab;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    tab.load(pages().url("/forms-values.html"));
    EXPECT_EQ(fill(tab, "#editor", value), "");
    EXPECT_EQ(tab.eval("editor.innerText.replace(/\\u00a0/g, ' ')"), value);
    EXPECT_EQ(tab.eval("String(editor.querySelector('b'))"), "null");  // the old markup is gone
  }
}

// Dates, times, slider positions and colours cannot be typed: their value is set, and the
// page sees the events a person's choice fires.
TEST(FillForm, PickedValuesAreSet) {
  struct Case {
    const char* id;
    const char* value;
    const char* holds;  // the browser's spelling of the value
  };
  const Case cases[] = {
      {"date", "2024-02-29", "2024-02-29"},
      {"date", "", ""},
      {"time", "13:45", "13:45"},
      {"month", "2024-02", "2024-02"},
      {"week", "2024-W09", "2024-W09"},
      {"datetime", "2024-02-29T13:45", "2024-02-29T13:45"},
      {"datetime", "2024-02-29T13:45:00", "2024-02-29T13:45"},
      {"range", "35", "35"},
      {"range", "35.0", "35"},
      {"color", "#12ab34", "#12ab34"},
      {"color", "#12AB34", "#12ab34"},
  };
  Tab tab;
  for (const auto& c : cases) {
    for (const char* action : {"fill-form", "interact-multiple"}) {
      std::string selector = std::string("#") + c.id;
      SCOPED_TRACE(std::string(action) + " " + selector + " <- " + c.value);
      tab.load(pages().url("/forms-values.html"));
      EXPECT_EQ(fillVia(tab, action, selector, c.value), "");
      EXPECT_EQ(tab.eval(std::string(c.id) + ".value"), c.holds);
      EXPECT_EQ(takeEvents(tab), fmt::format("input:{0},change:{0}", c.id));
    }
  }
}

TEST(FillForm, PickedValuesTheInputRejectsFailAndChangeNothing) {
  struct Case {
    const char* id;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"date", "2024-13-45", "the date input '#date' rejects the value '2024-13-45'"},
      {"date", "29/02/2024", "the date input '#date' rejects the value '29/02/2024'"},
      {"time", "25:00", "the time input '#time' rejects the value '25:00'"},
      {"month", "2024-13", "the month input '#month' rejects the value '2024-13'"},
      {"week", "2024-W60", "the week input '#week' rejects the value '2024-W60'"},
      {"datetime", "2024-02-29",
       "the datetime-local input '#datetime' rejects the value '2024-02-29'"},
      {"range", "500", "the range input '#range' turns the value '500' into '100'"},
      {"range", "33", "the range input '#range' turns the value '33' into '35'"},
      {"range", "", "the range input '#range' turns the value '' into '50'"},
      // Only the input's own spelling, six hexadecimal digits, is taken as it is.
      {"color", "red", "the color input '#color' turns the value 'red' into '#ff0000'"},
      {"color", "no colour", "the color input '#color' turns the value 'no colour' into '#000000'"},
  };
  Tab tab;
  tab.load(pages().url("/forms-values.html"));
  for (const auto& c : cases) {
    std::string selector = std::string("#") + c.id;
    SCOPED_TRACE(selector + " <- " + c.value);
    std::string before = tab.eval(std::string(c.id) + ".value");
    EXPECT_EQ(fill(tab, selector, c.value), std::string("failed to input value: ") + c.error);
    EXPECT_EQ(fillVia(tab, "interact-multiple", selector, c.value),
              std::string("failed to fill: ") + c.error);
    EXPECT_EQ(tab.eval(std::string(c.id) + ".value"), before);
    EXPECT_EQ(takeEvents(tab), "");
  }
}

// The page moves the focus on as soon as the field gets it: the text lands elsewhere, and the
// fill says so instead of succeeding.
TEST(FillForm, TextThatLandsElsewhereFails) {
  Tab tab;
  tab.load(pages().url("/forms-values.html"));
  EXPECT_EQ(fill(tab, "#thief", "mine"),
            "failed to input value: the field '#thief' holds 'old' instead of 'mine'");
  EXPECT_EQ(fillVia(tab, "interact-multiple", "#thief", "mine"),
            "failed to fill: the field '#thief' holds 'old' instead of 'mine'");
  EXPECT_EQ(fillVia(tab, "fill-form-bulk", "#thief", "mine"),
            "failed to fill field: the field '#thief' holds 'old' instead of 'mine'");
  EXPECT_EQ(tab.eval("thief.value"), "old");
  EXPECT_EQ(tab.eval("String(elsewhere.value.startsWith('mine'))"), "true");
}

// Text that reached its field is a success also when the field keeps less of it, or the page
// rewrites it as it is typed.
TEST(FillForm, TextTheFieldCutsOrRewritesStillFills) {
  Tab tab;
  tab.load(pages().url("/forms-values.html"));
  EXPECT_EQ(fill(tab, "#short", "abcdef"), "");
  EXPECT_EQ(tab.eval("short.value"), "abc");
  EXPECT_EQ(fill(tab, "#upper", "quiet"), "");
  EXPECT_EQ(tab.eval("upper.value"), "QUIET");
}

// Fills of different fields of one tab at the same time, through each action that types: every
// success means the text is in its own field.
TEST(FillForm, ConcurrentFillsOnOneTabLandInTheirOwnFields) {
  const std::array<std::array<const char*, 3>, 2> actionSets = {{
      {"fill-form", "fill-form", "fill-form"},
      {"fill-form", "interact-multiple", "fill-form-bulk"},
  }};
  constexpr int kRounds = 30;
  for (const auto& actions : actionSets) {
    SCOPED_TRACE(fmt::format("{} {} {}", actions[0], actions[1], actions[2]));
    Tab tab;
    tab.load(pages().url("/forms-values.html"));
    const char* ids[] = {"a", "b", "c"};
    std::array<std::vector<std::string>, 3> problems;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        std::string selector = std::string("#") + ids[t];
        for (int round = 0; round < kRounds; ++round) {
          std::string value = fmt::format("{}{:02}", ids[t], round);
          std::string error = fillVia(tab, actions[t], selector, value);
          std::string holds = tab.eval(std::string(ids[t]) + ".value");
          if (!error.empty() || holds != value)
            problems[t].push_back(
                fmt::format("{} <- {}: '{}', holds '{}'", selector, value, error, holds));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& found : problems) EXPECT_EQ(found, std::vector<std::string>{});
    EXPECT_EQ(tab.eval("[a.value, b.value, c.value].join()"),
              fmt::format("a{0},b{0},c{0}", kRounds - 1));
  }
}

TEST(FillForm, DisabledFieldFailsAtTheSelectionDeadline) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  auto start = Clock::now();
  EXPECT_EQ(fill(tab, "#off", "x", {{"selection-timeout", "2"}, {"action-timeout", "5"}}),
            "failed to clear field: context deadline exceeded");
  double took = secondsSince(start);
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(tab.eval("off.value"), "keep");
}

TEST(FillForm, ActionDeadlineCoversClearingAndTyping) {
  {
    Tab tab;
    tab.load(pages().url("/forms-fields.html"));
    // Enabled 1.5 s after the request: the clearing waits for it, so at 1 s it times out.
    tab.eval("setTimeout(() => { off.disabled = false; }, 1500), 1");
    EXPECT_EQ(fill(tab, "#off", "x", {{"selection-timeout", "10"}, {"action-timeout", "1"}}),
              "clearing field timed out after 1 seconds");
  }
  {
    Tab tab;
    tab.load(pages().url("/forms-fields.html"));
    // The clearing can start at 0.5 s; its change event disables the field until 1.3 s. With a
    // deadline of its own the typing would be done by then; it has what the clearing left.
    tab.eval(
        "off.addEventListener('change', () => { off.disabled = true; "
        "setTimeout(() => { off.disabled = false; }, 800); }, { once: true }); "
        "setTimeout(() => { off.disabled = false; }, 500), 1");
    auto start = Clock::now();
    EXPECT_EQ(fill(tab, "#off", "x", {{"selection-timeout", "10"}, {"action-timeout", "1"}}),
              "inputting value timed out after 1 seconds");
    EXPECT_LT(secondsSince(start), 1.3);
    // The abandoned typing stopped at the same deadline: cleared, never typed.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(tab.eval("off.value"), "");
  }
}

TEST(FillForm, FindFailures) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  auto start = Clock::now();
  EXPECT_EQ(fill(tab, "#missing", "x", {{"selection-timeout", "1"}}),
            "failed to find element (timeout after 1s): context deadline exceeded");
  EXPECT_GE(secondsSince(start), 0.9);
  std::string error = fill(tab, "input[", "x");
  EXPECT_TRUE(error.starts_with("failed to find element (timeout after 5s): SyntaxError: "))
      << error;
}

// ---- select-element ------------------------------------------------------------------------

TEST(SelectElement, ChoosesByTextThenByValue) {
  struct Case {
    const char* value;
    const char* error;
    const char* selected;  // the select's value afterwards
  };
  const Case cases[] = {
      {"Banana", "", "b"},  // part of the visible text
      {"tart", "", "c"},    //
      {"", "", "a"},        // the empty text is part of every option's: the first
      {"c", "", "c"},       // no text holds a lower-case "c": the value attribute
      {"b", "", "b"},       // a value attribute, through the fallback
      {"banana", "failed to select option 'banana' in element (current value: )", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Tab tab;
    tab.load(pages().url("/forms-fields.html"));
    EXPECT_EQ(errorOf(tab.run("select-element", {{"selector", "#fruit"}, {"value", c.value}})),
              c.error);
    EXPECT_EQ(tab.eval("fruit.value"), c.selected);
  }
}

TEST(SelectElement, FallbackFiresChangeAndTakesSelectorsAsData) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  takeEvents(tab);
  EXPECT_EQ(errorOf(tab.run("select-element", {{"selector", "#fruit"}, {"value", "b"}})), "");
  // By text: input and change (no option matched); by value: change.
  EXPECT_EQ(takeEvents(tab), "input:fruit,change:fruit,change:fruit");

  // A selector and a value that would break a script built by splicing.
  tab.eval("fruit.id = \"it's\"; 1");
  EXPECT_EQ(
      errorOf(tab.run("select-element", {{"selector", "[id=\"it's\"]"}, {"value", "x'\\\""}})),
      "failed to select option 'x'\\\"' in element (current value: )");
}

// ---- upload-file ---------------------------------------------------------------------------

TEST(UploadFile, RelativePathIsTheDaemonsWorkingDirectory) {
  // The daemon runs in the test's working directory.
  std::string name = "brovik-upload-" + std::to_string(::getpid()) + ".txt";
  fs::path file = fs::current_path() / name;
  std::ofstream(file) << "file body";
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  EXPECT_EQ(errorOf(tab.run("upload-file", {{"selector", "#upload"}, {"file", name}})), "");
  EXPECT_EQ(tab.eval("upload.files[0].name"), name);
  tab.eval("upload.files[0].text().then((t) => { window.body = t; }), 1");
  EXPECT_TRUE(eventually([&] { return tab.eval("String(window.body)") == "file body"; }, 5s));
  fs::remove(file);

  EXPECT_EQ(
      errorOf(tab.run("upload-file",
                      {{"selector", "#nothing"}, {"file", name}, {"selection-timeout", "1"}})),
      "failed to find file input element (timeout after 1s): context deadline exceeded");
}

// ---- submit-form ---------------------------------------------------------------------------

TEST(SubmitForm, ReturnsOnceTheURLChanges) {
  Tab tab;
  tab.load(pages().url("/forms-submit.html"));
  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("submit-form", {{"selector", "#away"}})), "");
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(eventually(
      [&] { return tab.eval("location.href").ends_with("/forms-landing.html?q=hello"); }, 5s));
}

TEST(SubmitForm, NoNavigationWaitsThenWarnsAndSucceeds) {
  Tab tab;
  tab.load(pages().url("/forms-submit.html"));
  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("submit-form", {{"selector", "#stay"}, {"action-timeout", "1"}})), "");
  double took = secondsSince(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_TRUE(eventually(
      [] {
        return daemonStdout().find(
                   "Warning: navigation after form submission may not have completed: context "
                   "deadline exceeded\n") != std::string::npos;
      },
      2s));

  // Not a form: the script finds no submit() and the wait runs out the same way.
  EXPECT_EQ(errorOf(tab.run("submit-form", {{"selector", "iframe"}, {"action-timeout", "1"}})), "");
  EXPECT_EQ(errorOf(tab.run("submit-form", {{"selector", "#none"}, {"selection-timeout", "1"}})),
            "failed to find form element (timeout after 1s): context deadline exceeded");
}

}  // namespace
}  // namespace brovik::e2e
