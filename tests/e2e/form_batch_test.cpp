// analyze-form, interact-multiple and fill-form-bulk against a real browser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace json = boost::json;

// The reply's `data` as compact JSON, keys in the order the daemon wrote them.
std::string dataText(const json::object& reply) {
  // Reports a failed command with its own message and goes on, so the caller's comparison still
  // shows what came back.
  EXPECT_EQ(errorOf(reply), "");
  auto* data = reply.if_contains("data");
  return data ? json::serialize(*data) : "<no data>";
}

// ---- analyze-form --------------------------------------------------------------------------

TEST(AnalyzeForm, Records) {
  struct Case {
    const char* form;
    const char* record;
  };
  // The records are compared as text, so the key order counts. Keys without a value are left out:
  // `placeholder`, `label`, `options`, `action` and `submit_text` appear just where the form has
  // them, while a form without a method reports "GET". Submit controls set can_submit and
  // submit_text but are not among the fields, which is why #every counts ten.
  const Case cases[] = {
      {"#every",
       R"({"action":"/save","method":"post","fields":[)"
       R"({"name":"user","type":"text","value":"bob","placeholder":"you","required":true,"disabled":false,"readonly":false,"selector":"[name='user']","label":"User name"},)"
       R"({"name":"only-id","type":"input","value":"","required":false,"disabled":false,"readonly":true,"selector":"#only-id"},)"
       R"({"name":"token","type":"hidden","value":"t0k","required":false,"disabled":false,"readonly":false,"selector":"[name='token']"},)"
       R"({"name":"act","type":"button","value":"Act","required":false,"disabled":false,"readonly":false,"selector":"[name='act']"},)"
       R"({"name":"again","type":"reset","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='again']"},)"
       R"({"name":"pic","type":"image","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='pic']"},)"
       R"({"name":"mail","type":"email","value":"","required":false,"disabled":true,"readonly":false,"selector":"[name='mail']"},)"
       R"({"name":"","type":"input","value":"","required":false,"disabled":false,"readonly":false,"selector":""},)"
       R"({"name":"bio","type":"textarea","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='bio']"},)"
       R"({"name":"color","type":"select","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='color']","label":"Colour","options":[)"
       R"({"value":"r","text":"Red","selected":false},{"value":"","text":"Green","selected":true},{"value":"b","text":"Blue","selected":false}]}],)"
       // The submit input is seen last (its group comes after the buttons').
       R"("field_count":10,"can_submit":true,"submit_text":"Send it"})"},
      {"#bare",
       R"({"method":"GET","fields":[{"name":"q","type":"input","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='q']"}],"field_count":1,"can_submit":false})"},
      {"#typed",
       R"({"method":"GET","fields":[{"name":"q","type":"input","value":"","required":false,"disabled":false,"readonly":false,"selector":"[name='q']"}],"field_count":1,"can_submit":true,"submit_text":"Search now"})"},
      {"#empty-type",
       R"({"method":"GET","fields":[],"field_count":0,"can_submit":true,"submit_text":"Empty type"})"},
      {"#none", R"({"method":"GET","fields":[],"field_count":0,"can_submit":false})"},
  };
  Tab tab;
  tab.load(pages().url("/forms-analyze.html"));
  for (const auto& c : cases)
    EXPECT_EQ(dataText(tab.run("analyze-form", {{"selector", c.form}})), c.record) << c.form;
}

TEST(AnalyzeForm, SelectorsOfQuotedNamesSelectTheirFields) {
  Tab tab;
  tab.load(pages().url("/forms-analyze.html"));
  auto reply = tab.run("analyze-form", {{"selector", "#quoted"}});
  ASSERT_EQ(errorOf(reply), "");
  const auto& fields = reply.at("data").at("fields").as_array();
  ASSERT_EQ(fields.size(), 2u);
  // The C++ text stands for [name='it\'s'], with one backslash: the quote in the name must be
  // escaped inside the quoted value.
  EXPECT_EQ(fields[0].at("selector").as_string(), "[name='it\\'s']");
  EXPECT_EQ(fields[0].at("label").as_string(), "Quoted");
  // Stands for #back\\slash: in CSS two backslashes mean one, so the field's id is back\slash.
  EXPECT_EQ(fields[1].at("selector").as_string(), "#back\\\\slash");
  // The reported selectors pick out the fields.
  for (size_t i = 0; i < 2; ++i) {
    // Each reported selector is used as it came, with a value of its own, so a selector that picks
    // the wrong field shows in the final "v0,v1".
    std::string selector(fields[i].at("selector").as_string());
    EXPECT_EQ(
        errorOf(tab.run("fill-form", {{"selector", selector}, {"value", "v" + std::to_string(i)}})),
        "")
        << selector;
  }
  EXPECT_EQ(tab.eval("Array.from(document.forms.quoted.elements, (e) => e.value).join()"), "v0,v1");
}

TEST(AnalyzeForm, MissingForm) {
  Tab tab;
  tab.load(pages().url("/forms-analyze.html"));
  // The form is waited for until the timeout of one second, so a missing one gives a deadline
  // error rather than an immediate refusal.
  EXPECT_EQ(errorOf(tab.run("analyze-form", {{"selector", "#nope"}, {"timeout", "1"}})),
            "failed to find form: context deadline exceeded");
}

// ---- interact-multiple ---------------------------------------------------------------------

TEST(InteractMultiple, MixedBatch) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  // The order matters, as later items build on earlier ones and run even after a failure. Action
  // values are case-sensitive, so "Click" is unknown, while keys are not: "ACTION" works. The
  // boxes are first given the state they already have and then the opposite one.
  json::array items = {
      {{"selector", "[name='first']"}, {"action", "fill"}, {"value", "Ann"}},
      {{"selector", "input["}, {"action", "click"}},
      {{"selector", "#go"}, {"action", "Click"}},
      {{"selector", "#go"}, {"action", "click"}},
      {{"selector", "#ticked"}, {"action", "check"}},
      {{"selector", "#unticked"}, {"action", "uncheck"}},
      {{"selector", "#unticked"}, {"action", "check"}},
      {{"selector", "#ticked"}, {"ACTION", "uncheck"}},
      {{"selector", "[name='plan']"}, {"action", "select"}, {"value", "Pro"}},
      {{"selector", "#never"}, {"action", "click"}},
      {{"selector", "#editor"}, {"action", "fill"}, {"value", "x"}},
      {{"selector", "[name='plan']"}, {"action", "select"}, {"value", "zzz"}},
      {{"selector", "#last"}, {"action", "fill"}, {"value", "Lee"}},
  };
  auto start = Clock::now();
  auto reply =
      tab.run("interact-multiple", {{"interactions", json::serialize(items)}, {"timeout", "1"}});
  double took = secondsSince(start);
  ASSERT_EQ(errorOf(reply), "");
  const auto& data = reply.at("data").as_object();
  const auto& results = data.at("results").as_array();
  // An ASSERT, because the loop below indexes `items` and `expected` by the position of the
  // result.
  ASSERT_EQ(results.size(), items.size());
  struct Expected {
    const char* action;
    const char* error;  // "" for success; a prefix when it ends in "..."
  };
  const Expected expected[] = {
      {"fill", ""},
      {"click", "failed to find element: SyntaxError: ..."},
      {"Click", "unknown action: Click"},
      {"click", ""},
      {"check", ""},
      {"uncheck", ""},
      {"check", ""},
      {"uncheck", ""},
      {"select", ""},
      {"click", "failed to find element: context deadline exceeded"},
      {"fill", "failed to fill: TypeError: this.select is not a function..."},
      {"select", "failed to select option 'zzz' (current value: )"},
      {"fill", ""},
  };
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i].as_object();
    SCOPED_TRACE(json::serialize(r));
    // Results come in the order of the items, failed ones included, so position i names the same
    // item in the three lists.
    EXPECT_EQ(r.at("selector"), items[i].at("selector"));
    EXPECT_EQ(r.at("action").as_string(), expected[i].action);
    std::string error = expected[i].error;
    EXPECT_EQ(r.at("success").as_bool(), error.empty());
    std::string got = r.contains("error") ? std::string(r.at("error").as_string()) : "";
    // The expected text minus its three dots is the prefix to look for. The rest of such a message
    // comes from the browser and is not fixed here.
    if (error.ends_with("..."))
      EXPECT_TRUE(got.starts_with(error.substr(0, error.size() - 3)));
    else
      EXPECT_EQ(got, error);
  }
  // The table above has eight empty errors and five messages: 8 + 5 = 13 items.
  EXPECT_EQ(data.at("success_count").as_int64(), 8);
  EXPECT_EQ(data.at("error_count").as_int64(), 5);
  EXPECT_EQ(data.at("total_count").as_int64(), 13);
  // Only the never-matching selector waits, and only for its own timeout.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
  // "check" on the ticked box and "uncheck" on the unticked one clicked nothing.
  EXPECT_EQ(tab.eval("[window.clicks, ticked.checked, unticked.checked, "
                     "document.querySelector(\"[name='first']\").value, last.value].join()"),
            "3,false,true,Ann,Lee");
}

TEST(InteractMultiple, ParsingTheList) {
  Tab tab;
  EXPECT_EQ(dataText(tab.run("interact-multiple", {{"interactions", "[]"}})),
            R"({"results":[],"success_count":0,"error_count":0,"total_count":0})");
  // A JSON null counts as an empty list, not as an error.
  EXPECT_EQ(dataText(tab.run("interact-multiple", {{"interactions", "null"}})),
            R"({"results":[],"success_count":0,"error_count":0,"total_count":0})");
  // No text, cut-off JSON, a selector of the wrong type and an object in place of the list. All
  // four must fail as a whole, before an item runs.
  for (const char* text : {"", "{", "[{\"selector\": 5}]", "{\"selector\": \"a\"}"}) {
    std::string error = errorOf(tab.run("interact-multiple", {{"interactions", text}}));
    EXPECT_TRUE(error.starts_with("failed to parse interactions JSON: ")) << text << ": " << error;
    // The parser's own reason has to follow the prefix.
    EXPECT_GT(error.size(), std::string("failed to parse interactions JSON: ").size());
  }
}

// `count` items whose selector never matches, then a fill of the field "first".
json::array unmatchedThenFill(int count) {
  json::array items;
  // Each of these waits out the full timeout, so `count` sets how long the batch takes before the
  // fill. The fill is the witness: "late" in the field means that the batch got that far.
  for (int i = 0; i < count; ++i) items.push_back({{"selector", "#never"}, {"action", "click"}});
  items.push_back({{"selector", "[name='first']"}, {"action", "fill"}, {"value", "late"}});
  return items;
}

// Posts a command on a socket of its own and closes it after `stay`, without reading a reply.
void postAndHangUp(const std::string& body, std::chrono::milliseconds stay) {
  // The ASSERTs here leave just this function, not the test that called it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(daemonPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Content-Length tells the daemon where the body ends, so it can start the command while the
  // connection is still open.
  std::string request = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Must be long enough for the command to begin and shorter than the command takes, or closing
  // would interrupt nothing.
  std::this_thread::sleep_for(stay);
  ::close(fd);
}

TEST(InteractMultiple, StopsWhenItsClientHangsUp) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  // Four items of one second each come before the fill. Closing after 1.5 seconds falls in the
  // second of them, with two more still to come.
  json::object params{
      {"tab", tab.id()}, {"interactions", json::serialize(unmatchedThenFill(4))}, {"timeout", "1"}};
  auto start = Clock::now();
  postAndHangUp(json::serialize(json::object{{"action", "interact-multiple"}, {"params", params}}),
                1500ms);
  // Had the batch gone on, the fill would have landed after about four seconds.
  std::this_thread::sleep_until(start + 6s);
  // The field is still empty after the time at which an unstopped batch would have filled it.
  EXPECT_EQ(tab.eval("document.querySelector(\"[name='first']\").value"), "");
  // Polled, as the log line comes from another process and may arrive a little later.
  EXPECT_TRUE(eventually([] {
    return daemonStderr().find("Command interact-multiple stopped after") != std::string::npos;
  }));
}

TEST(InteractMultiple, ABatchHasBoundsOfItsOwn) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  // Too many items: refused before any of them runs.
  json::array many = unmatchedThenFill(0);
  // With the fill already in the list this makes 1001 items, one over the limit. The fill stands
  // first, so a batch that had started would leave "late" in the field.
  for (int i = 0; i < 1000; ++i) many.push_back({{"selector", "#go"}, {"action", "click"}});
  EXPECT_EQ(errorOf(tab.run("interact-multiple", {{"interactions", json::serialize(many)}})),
            "too many interactions: 1001 given, at most 1000 in one batch");
  json::object fields;
  // f0 to f1000 are 1001 different keys; equal ones would merge into one and stay within the
  // limit.
  for (int i = 0; i < 1001; ++i) fields["f" + std::to_string(i)] = "x";
  EXPECT_EQ(errorOf(tab.run("fill-form-bulk", {{"fields", json::serialize(fields)}})),
            "too many fields: 1001 given, at most 1000 in one batch");
  // "0," is no click and an empty field, joined by the comma.
  EXPECT_EQ(tab.eval("[window.clicks, document.querySelector(\"[name='first']\").value].join()"),
            "0,");

  // Ten timeouts for the whole batch: the items whose turn comes later are not run.
  json::array items = unmatchedThenFill(12);
  // Twelve waits of one second would take longer than the ten that a timeout of 1 allows the
  // batch, so the limit falls before the fill.
  auto start = Clock::now();
  auto reply =
      tab.run("interact-multiple", {{"interactions", json::serialize(items)}, {"timeout", "1"}});
  double took = secondsSince(start);
  ASSERT_EQ(errorOf(reply), "");
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 14.0);
  const auto& data = reply.at("data").as_object();
  const auto& results = data.at("results").as_array();
  ASSERT_EQ(results.size(), items.size());
  const std::string notRun = "not run: the batch's time limit of 10 seconds was reached";
  // The items that ran keep their own error even though the batch was cut short.
  EXPECT_EQ(json::serialize(results[0]),
            R"({"selector":"#never","action":"click","success":false,)"
            R"("error":"failed to find element: context deadline exceeded"})");
  // An item that was not run still has its place in the results, with its selector and action, so
  // the client can tell which ones to send again.
  EXPECT_EQ(json::serialize(results.back()),
            R"({"selector":"[name='first']","action":"fill","success":false,"error":")" + notRun +
                R"("})");
  size_t notRunCount = 0;
  for (const auto& r : results)
    if (r.as_object().contains("error") && r.at("error").as_string() == notRun) ++notRunCount;
  // Ten of the thirteen items can use up the time, which leaves two or three, depending on how the
  // last wait meets the limit.
  EXPECT_GE(notRunCount, 2u);
  // Items not run count as errors, so the two counts still add up to the total.
  EXPECT_EQ(data.at("error_count").as_int64(), 13);
  EXPECT_EQ(data.at("success_count").as_int64(), 0);
  EXPECT_EQ(data.at("total_count").as_int64(), 13);
  EXPECT_EQ(tab.eval("document.querySelector(\"[name='first']\").value"), "");
}

// ---- fill-form-bulk ------------------------------------------------------------------------

TEST(FillFormBulk, FindsFieldsByNameIdAndSelectorInTheClientsOrder) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  // The names are neither in the form's order nor in alphabetical order, so the order of the
  // results can only be the client's.
  auto reply =
      tab.run("fill-form-bulk", {{"form-selector", "#signup"},
                                 {"fields", R"({"last":"B","first":"A","1st-line":"C","it's":"D",)"
                                            R"("plan":"Pro","nothing":"x","outside":"o"})"}});
  // Each result names the selector that was used. An id that starts with a digit cannot follow "#"
  // in CSS, so "1st-line" becomes [id='1st-line']. A select is handled by choosing the option, and
  // a name that finds nothing is reported as it was given.
  EXPECT_EQ(
      dataText(reply),
      R"({"filled_fields":[)"
      R"({"selector":"#last","action":"fill","success":true},)"
      R"({"selector":"[name='first']","action":"fill","success":true},)"
      R"({"selector":"[id='1st-line']","action":"fill","success":true},)"
      R"({"selector":"[name='it\\'s']","action":"fill","success":true},)"
      R"({"selector":"[name='plan']","action":"select","success":true},)"
      R"({"selector":"nothing","action":"fill","success":false,"error":"failed to find field: nothing"},)"
      // Outside the named form.
      R"({"selector":"outside","action":"fill","success":false,"error":"failed to find field: outside"}],)"
      R"("success_count":5,"error_count":2,"total_count":7})");
  // The elements are read in the form's order, hence A before B though "last" was sent first. The
  // final "p" is the value of the option whose text is "Pro".
  EXPECT_EQ(tab.eval("Array.from(document.forms.signup.elements).slice(0, 5)"
                     ".map((e) => e.value).join()"),
            "A,B,C,D,p");
}

TEST(FillFormBulk, WithoutAFormEachFieldIsBounded) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  auto start = Clock::now();
  // Without form-selector the whole document is searched, so "outside" is found here, unlike in
  // the test above. "locked" comes first and uses up its own timeout, yet the two fields after it
  // still get their turn.
  auto reply =
      tab.run("fill-form-bulk",
              {{"fields", R"({"locked":"x","outside":"o","plan":"nope"})"}, {"timeout", "1"}});
  double took = secondsSince(start);
  EXPECT_EQ(
      dataText(reply),
      R"({"filled_fields":[)"
      R"({"selector":"[name='locked']","action":"fill","success":false,"error":"failed to fill field: context deadline exceeded"},)"
      R"({"selector":"[name='outside']","action":"fill","success":true},)"
      R"x({"selector":"[name='plan']","action":"select","success":false,"error":"failed to select option 'nope' (current value: )"}],)x"
      R"("success_count":1,"error_count":2,"total_count":3})");
  // One field waits for its second; if the other two waited as long, the time would come close to
  // the upper bound.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(tab.eval("document.getElementsByName('outside')[0].value"), "o");
}

TEST(FillFormBulk, RequestErrors) {
  Tab tab;
  tab.load(pages().url("/forms-batch.html"));
  EXPECT_EQ(dataText(tab.run("fill-form-bulk", {{"fields", "{}"}})),
            R"({"filled_fields":[],"success_count":0,"error_count":0,"total_count":0})");
  // A value that is not a string, no text at all, and a list where an object is needed.
  for (const char* text : {R"({"first": 5})", "", "[1]"}) {
    std::string error = errorOf(tab.run("fill-form-bulk", {{"fields", text}}));
    EXPECT_TRUE(error.starts_with("failed to parse fields JSON: ")) << text << ": " << error;
  }
  // The form is looked for even when there are no fields to fill, so an empty `fields` does not
  // hide a wrong form-selector.
  EXPECT_EQ(errorOf(tab.run("fill-form-bulk",
                            {{"form-selector", "#nope"}, {"fields", "{}"}, {"timeout", "1"}})),
            "failed to find form: context deadline exceeded");
}

}  // namespace
}  // namespace brovik::e2e
