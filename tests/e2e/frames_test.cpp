// Iframe contexts, same-origin and cross-origin (an out-of-process frame), against a real
// browser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;

// The two kinds of iframe of frame-top.html: same origin, and another site served by the same
// fixture server under "localhost" (a separate renderer process and DevTools target).
struct FrameCase {
  const char* selector;
  const char* childQuery;
  const char* removal;
};
constexpr FrameCase kFrames[] = {{"#same", "?same", "remove-same"},
                                 {"#cross", "?cross", "remove-cross"}};

// A tab on frame-top.html, switched into one of its iframes.
void openInFrame(const Tab& tab, const FrameCase& frame) {
  tab.load(pages().url("/frame-top.html"));
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", frame.selector}})), "");
}

TEST(Frames, CommandsActInsideTheIframeUntilSwitchMain) {
  for (const auto& frame : kFrames) {
    SCOPED_TRACE(frame.selector);
    Tab tab;
    openInFrame(tab, frame);
    EXPECT_EQ(tab.eval("location.search"), frame.childQuery);
    std::string source = dataString(tab.run("get-source"));
    EXPECT_NE(source.find("<span class=\"inner\">inside the frame</span>"), std::string::npos)
        << source;
    EXPECT_EQ(source.find("top document"), std::string::npos);
    // Selectors are matched in the iframe's document, nested ones too.
    EXPECT_EQ(dataString(tab.run("get-element", {{"selector", "div.outer > span.inner"}})),
              "<span class=\"inner\">inside the frame</span>");
    EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#b"}})), "");
    EXPECT_EQ(tab.eval("String(window.clicks)"), "1");

    EXPECT_EQ(errorOf(tab.run("switch-main")), "");
    EXPECT_EQ(tab.eval("location.pathname"), "/frame-top.html");
    EXPECT_NE(dataString(tab.run("get-source")).find("top document"), std::string::npos);
  }
}

TEST(Frames, TheStoredContextKeepsNoDeadline) {
  Tab tab;
  tab.load(pages().url("/frame-top.html"));
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#cross"}, {"timeout", "1"}})), "");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(tab.eval("location.search"), "?cross");
}

TEST(Frames, ASecondSwitchReplacesTheFirst) {
  Tab tab;
  tab.load(pages().url("/frame-top.html"));
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#same"}})), "");
  // The search starts from the top-level document again, not from the current iframe.
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#cross"}})), "");
  EXPECT_EQ(tab.eval("location.search"), "?cross");
}

TEST(Frames, AGoneIframeFailsAndNeverFallsBackToTheTopPage) {
  for (const auto& frame : kFrames) {
    // Removed from its page, or its page navigated away.
    for (const char* message : {frame.removal, "leave"}) {
      SCOPED_TRACE(std::string(frame.selector) + " " + message);
      Tab tab;
      openInFrame(tab, frame);
      tab.eval(std::string("parent.postMessage('") + message + "', '*')");
      EXPECT_TRUE(eventually([&] {
        return errorOf(tab.run("eval-js", {{"code", "location.href"}})).find("no longer exists") !=
               std::string::npos;
      }));
      for (const char* action : {"get-source", "eval-js", "screenshot"}) {
        std::string error =
            errorOf(tab.run(action, {{"code", "location.href"}, {"output", "/dev/null"}}));
        EXPECT_NE(error.find("no longer exists"), std::string::npos) << action << ": " << error;
      }
      std::string error = errorOf(tab.run("click-element", {{"selector", "#top"}}));
      EXPECT_NE(error.find("no longer exists"), std::string::npos) << error;

      EXPECT_EQ(errorOf(tab.run("switch-main")), "");
      EXPECT_NE(tab.eval("location.pathname"), "");
    }
  }
}

TEST(Frames, SwitchFailures) {
  Tab tab;
  tab.load(pages().url("/frame-top.html"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#none"}, {"timeout", "1"}})),
            "failed to find iframe element (timeout after 1s): #none");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(tab.eval("location.pathname"), "/frame-top.html");  // no context was stored

  std::string error = errorOf(tab.run("switch-iframe", {{"selector", "iframe["}}));
  EXPECT_TRUE(error.starts_with("failed to find iframe element: SyntaxError: ")) << error;

  // An element that shows no frame: the switch succeeds, and the commands after it fail.
  EXPECT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#plain"}})), "");
  EXPECT_EQ(errorOf(tab.run("eval-js", {{"code", "1"}})),
            "failed to execute JavaScript: the iframe context names no frame: the element "
            "matched by \"#plain\" is not an iframe");
  EXPECT_EQ(errorOf(tab.run("switch-main")), "");
  EXPECT_EQ(tab.eval("1"), "1");

  // switch-main without a context, and for a tab ID nobody knows, succeeds.
  EXPECT_EQ(errorOf(tab.run("switch-main")), "");
  EXPECT_EQ(errorOf(command("switch-main", {{"tab", "no-such-tab"}})), "");
}

}  // namespace
}  // namespace brovik::e2e
