// click-element, eval-js and screenshot against a real browser.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---- eval-js -------------------------------------------------------------------------------

TEST(EvalJs, ResultsAsText) {
  struct Case {
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"1+1", "2"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"'plain text'", "plain text"},
      {"({a: 1, b: [1, 'x']})", R"({"a":1,"b":[1,"x"]})"},
      {"document.body", "{}"},
      {"var x = 5; x * 2", "10"},
      {"let y = 3", "undefined"},
      {"", "undefined"},
      {"null", "null"},
      {"1 / 0", "Infinity"},
      {"true", "true"},
      // A promise is not awaited: it is an object with no own properties.
      {"Promise.resolve(5)", "{}"},
      // The code sits in a template literal: placeholders are filled in before eval sees it.
      {"'${1 + 1}'", "2"},
  };
  Tab tab;
  for (const auto& c : cases)
    EXPECT_EQ(dataString(tab.run("eval-js", {{"code", c.code}})), c.text) << c.code;
}

TEST(EvalJs, Failures) {
  Tab tab;
  // A backtick ends the template literal early; an escape in a string is processed once too
  // often and breaks the string.
  for (const char* code : {"let s = `a`", "'a\\nb'"}) {
    std::string error = errorOf(tab.run("eval-js", {{"code", code}}));
    EXPECT_TRUE(error.starts_with("failed to execute JavaScript: SyntaxError: "))
        << code << ": " << error;
  }
  // A statement that throws runs twice (as an expression, then as statements); the first
  // exception is the one reported.
  EXPECT_EQ(
      errorOf(tab.run("eval-js",
                      {{"code", "window.runs = (window.runs || 0) + 1; throw new Error('boom')"}})),
      "failed to execute JavaScript: Error: boom");
  EXPECT_EQ(tab.eval("window.runs"), "2");

  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("eval-js",
                            {{"code", "const end = Date.now() + 2500; while (Date.now() < end) {}"},
                             {"timeout", "1"}})),
            "JavaScript execution timed out after 1 seconds");
  EXPECT_LT(secondsSince(start), 2.0);
}

// ---- click-element -------------------------------------------------------------------------

std::string clicks(const Tab& tab) { return tab.eval("String(window.clicks || 0)"); }

TEST(Click, ClicksAfterWaitingForTheElement) {
  Tab tab;
  tab.load(pages().url("/click-target.html?late=1000"));
  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#late"}})), "");
  EXPECT_GE(secondsSince(start), 1.0);
  EXPECT_EQ(clicks(tab), "1");

  // Below the fold: scrolled into view first.
  EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#far"}})), "");
  EXPECT_EQ(clicks(tab), "2");
}

TEST(Click, ElementsThatCannotBeClicked) {
  struct Case {
    const char* selector;
    const char* error;
    bool waits;  // until the selection deadline
  };
  const Case cases[] = {
      {"#disabled", "failed to click element: context deadline exceeded", true},
      {"#ghost", "failed to click element: the element does not take pointer events", false},
      {"#hidden", "failed to click element: the element has no visible box", false},
      {"#missing", "failed to find element (timeout after 1s): context deadline exceeded", true},
  };
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  for (const auto& c : cases) {
    auto start = Clock::now();
    EXPECT_EQ(errorOf(tab.run(
                  "click-element",
                  {{"selector", c.selector}, {"selection-timeout", "1"}, {"action-timeout", "1"}})),
              c.error);
    double took = secondsSince(start);
    if (c.waits)
      EXPECT_GE(took, 0.9) << c.selector;
    else
      EXPECT_LT(took, 0.5) << c.selector;
  }
  // Selectors the browser rejects fail at once.
  for (const char* selector : {"button[", ""}) {
    auto start = Clock::now();
    std::string error = errorOf(tab.run("click-element", {{"selector", selector}}));
    EXPECT_TRUE(error.starts_with("failed to find element (timeout after 5s): SyntaxError: "))
        << error;
    EXPECT_LT(secondsSince(start), 0.5);
  }
  EXPECT_EQ(clicks(tab), "0");
}

TEST(Click, SkipWaitReturnsOnceTheClickIsDispatched) {
  // Without skip-wait "true" (exactly) a click ends with a 100 ms pause and a 1 s stability
  // wait; with it, it still waits for the element and its actionability, and nothing after.
  struct Case {
    const char* skipWait;
    const char* selector;
    double atLeast, below;  // seconds
  };
  const Case cases[] = {
      {"true", "#plain", 0, 0.9}, {"", "#plain", 1.1, 5},      {"TRUE", "#plain", 1.1, 5},
      {"1", "#plain", 1.1, 5},    {"true", "#late", 0.9, 1.9}, {"false", "#late", 2.0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.skipWait) + " " + c.selector);
    Tab tab;
    tab.load(pages().url("/click-target.html?late=1000"));
    auto start = Clock::now();
    EXPECT_EQ(
        errorOf(tab.run("click-element", {{"selector", c.selector}, {"skip-wait", c.skipWait}})),
        "");
    double took = secondsSince(start);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(clicks(tab), "1");
  }
  // An element that cannot be clicked still fails as without it.
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  EXPECT_EQ(errorOf(tab.run(
                "click-element",
                {{"selector", "#disabled"}, {"selection-timeout", "1"}, {"skip-wait", "true"}})),
            "failed to click element: context deadline exceeded");
  EXPECT_EQ(clicks(tab), "0");
}

TEST(Click, ATimedOutClickNeverLandsLater) {
  // The overlay goes at 1.5 s, after the click has given up: the click must not land then.
  struct Case {
    const char* selectionTimeout;
    const char* actionTimeout;
    const char* error;
  };
  const Case cases[] = {
      // The selection deadline started first, so it ends the covered wait.
      {"1", "1", "failed to click element: context deadline exceeded"},
      {"5", "1", "click action timed out after 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Tab tab;
    tab.load(pages().url("/click-target.html?cover=1500"));
    auto start = Clock::now();
    EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#plain"},
                                                {"selection-timeout", c.selectionTimeout},
                                                {"action-timeout", c.actionTimeout}})),
              c.error);
    EXPECT_LT(secondsSince(start), 1.5);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(tab.eval("String(document.getElementById('cover') === null)"), "true");
    EXPECT_EQ(clicks(tab), "0");
  }
}

TEST(Click, ATabBehindAnotherIsClickedPromptly) {
  // Every new tab opens in the same window: the first is hidden behind the second. Without
  // being brought to the front, its mouse moves stall for about a second from the third click
  // on.
  Tab behind;
  behind.load(pages().url("/click-target.html"));
  Tab front;
  for (int round = 0; round < 6; ++round) {
    auto start = Clock::now();
    EXPECT_EQ(errorOf(behind.run("click-element", {{"selector", "#plain"}})), "");
    EXPECT_LT(secondsSince(start), 1.6);
    EXPECT_EQ(errorOf(front.run("eval-js", {{"code", "1"}})), "");
  }
  EXPECT_EQ(clicks(behind), "6");
}

// ---- screenshot ----------------------------------------------------------------------------

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::path("brovik-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The width and height from a PNG file's header, or {0, 0} when it is no PNG.
  static std::pair<uint32_t, uint32_t> pngSize(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto word = [&](size_t at) {
      return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
             uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {word(16), word(20)};
  }

  fs::path dir_;
};

TEST_F(Screenshot, ViewportAndFullPage) {
  Tab tab;
  tab.load(pages().url("/shot-tall.html"));
  using Size = std::pair<uint32_t, uint32_t>;
  // An existing file is overwritten.
  std::ofstream(path("view.png")) << std::string(200000, 'x');
  EXPECT_EQ(errorOf(tab.run("screenshot", {{"output", path("view.png")}})), "");
  EXPECT_EQ(pngSize(path("view.png")), Size(1280, 800));
  EXPECT_LT(fs::file_size(path("view.png")), 200000u);

  std::string documentSize = tab.eval(
      "document.documentElement.scrollWidth + 'x' + document.documentElement.scrollHeight");
  EXPECT_EQ(errorOf(tab.run("screenshot", {{"output", path("full.png")}, {"full-page", "true"}})),
            "");
  auto [width, height] = pngSize(path("full.png"));
  EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), documentSize);
  EXPECT_EQ(height, 3000u);
  // The emulated viewport is back as it was.
  EXPECT_EQ(tab.eval("innerWidth + 'x' + innerHeight"), "1280x800");

  // Only the exact "true" asks for the full page.
  EXPECT_EQ(errorOf(tab.run("screenshot", {{"output", path("upper.png")}, {"full-page", "TRUE"}})),
            "");
  EXPECT_EQ(pngSize(path("upper.png")), Size(1280, 800));
}

TEST_F(Screenshot, WriteFailures) {
  Tab tab;
  EXPECT_EQ(
      errorOf(tab.run("screenshot", {{"output", ""}})),
      "failed to save screenshot: failed to save screenshot to : open : no such file or directory");
  EXPECT_EQ(errorOf(tab.run("screenshot", {{"output", path("no/such/dir.png")}})),
            "failed to save screenshot: failed to save screenshot to " + path("no/such/dir.png") +
                ": open " + path("no/such/dir.png") + ": no such file or directory");
}

TEST_F(Screenshot, ABackgroundTab) {
  // Every new tab opens in the same window, so the first one is hidden behind the second.
  Tab first;
  first.load(pages().url("/shot-tall.html"));
  Tab second;
  for (int round = 0; round < 3; ++round) {
    for (const Tab* tab : {&first, &second}) {
      auto start = Clock::now();
      EXPECT_EQ(errorOf(tab->run("screenshot", {{"output", path("tab.png")}})), "");
      EXPECT_LT(secondsSince(start), 2.0);
      EXPECT_EQ(pngSize(path("tab.png")), std::make_pair(1280u, 800u));
    }
  }
  // Scripts of a tab that is not in front still see it visible and get animation frames.
  EXPECT_EQ(first.eval("document.visibilityState"), "visible");
  first.eval("requestAnimationFrame(() => { window.framed = true; })");
  EXPECT_TRUE(
      eventually([&] { return first.eval("String(window.framed === true)") == "true"; }, 2s));
}

}  // namespace
// Elements larger than the viewport, and a span whose first line is far above once it is in
// view, are clicked in the part of them that shows.
TEST(Click, ElementsLargerThanTheViewportAreClickedWhereTheyShow) {
  Tab tab;
  tab.load(pages().url("/click-large.html"));
  auto seen = [&] { return tab.eval("window.seen.splice(0).join(',')"); };
  const std::pair<const char*, const char*> clicks[] = {
      {"#big", "click big,click body"},
      {"body", "click body"},
      {"#huge", "click huge,click body"},
      {"#words", "click words,click column,click body"},
  };
  for (const auto& [selector, expected] : clicks) {
    EXPECT_EQ(errorOf(tab.run(
                  "click-element",
                  {{"selector", selector}, {"selection-timeout", "3"}, {"skip-wait", "true"}})),
              "")
        << selector;
    EXPECT_EQ(seen(), expected) << selector;
  }
  // The mouse actions aim at the same part.
  tab.eval("window.scrollTo(0, 0)");
  for (const char* selector : {"#huge", "#words"}) {
    EXPECT_EQ(errorOf(tab.run("double-click", {{"selector", selector}, {"timeout", "3"}})), "")
        << selector;
    std::string got = seen();
    EXPECT_NE(got.find(fmt::format("dblclick {}", selector + 1)), std::string::npos)
        << selector << ": " << got;
  }
}

}  // namespace brovik::e2e
