// Loading pages, waiting for them and reading their markup, against a real browser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

void serveSlowly(const std::string& path, std::chrono::milliseconds delay, FixtureReply reply) {
  pages().handle(path, [delay, reply](const std::string&) {
    std::this_thread::sleep_for(delay);
    return reply;
  });
}

TEST(Navigation, LoadUrlOutcomes) {
  Tab tab;
  // An empty URL means about:blank.
  EXPECT_EQ(errorOf(tab.run("load-url", {{"url", pages().url("/nav-doc.html")}})), "");
  EXPECT_EQ(tab.eval("document.title"), "nav doc");
  EXPECT_EQ(errorOf(tab.run("load-url", {{"url", ""}})), "");
  EXPECT_EQ(tab.eval("location.href"), "about:blank");

  // A name under the reserved .invalid domain never resolves.
  std::string error = errorOf(tab.run("load-url", {{"url", "http://brovik-e2e.invalid/"}}));
  EXPECT_TRUE(error.starts_with("failed to navigate to URL: navigation failed: net::ERR_"))
      << error;
}

TEST(Navigation, LoadEventAfterTheTimeoutTimesOutAndThePageLoadsOn) {
  serveSlowly("/nav-slow-image", 3s, FixtureReply{200, "image/png", "", {}});
  Tab tab;
  auto start = Clock::now();
  EXPECT_EQ(
      errorOf(tab.run("load-url", {{"url", pages().url("/nav-slow-load.html")}, {"timeout", "1"}})),
      "loading URL timed out after 1 seconds");
  EXPECT_LT(secondsSince(start), 2.5);
  EXPECT_TRUE(eventually([&] { return tab.eval("document.readyState") == "complete"; }, 10s));
}

TEST(Navigation, WaitOnAQuietPageTakesOneStabilitySpan) {
  Tab tab;
  tab.load(pages().url("/nav-doc.html"));
  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("wait-navigation")), "");
  double took = secondsSince(start);
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 2.0);

  // stable-ms sets the span, never past the whole wait.
  struct Case {
    std::map<std::string, std::string> params;
    double atLeast, below;
  };
  const Case cases[] = {
      {{{"stable-ms", "50"}}, 0.04, 0.45},
      {{{"stable-ms", "1200"}}, 1.15, 3.0},
      {{{"stable-ms", "600000"}, {"timeout", "1"}}, 0.9, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.at("stable-ms"));
    start = Clock::now();
    EXPECT_EQ(errorOf(tab.run("wait-navigation", c.params)), "");
    took = secondsSince(start);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

TEST(Navigation, AShortStableSpanStillWaitsForTheClickedNavigation) {
  serveSlowly("/nav-target", 300ms, FixtureReply{200, "text/html", "<p id=arrived>arrived</p>", {}});
  Tab tab;
  tab.load(pages().url("/nav-link.html"));
  EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#go"}, {"skip-wait", "true"}})), "");
  EXPECT_EQ(errorOf(tab.run("wait-navigation", {{"stable-ms", "100"}})), "");
  EXPECT_EQ(tab.eval("location.pathname + ' ' + document.readyState"), "/nav-target complete");
}

TEST(Navigation, WaitAfterAClickThatNavigates) {
  serveSlowly("/nav-target", 1s, FixtureReply{200, "text/html", "<p id=arrived>arrived</p>", {}});
  Tab tab;
  tab.load(pages().url("/nav-link.html"));
  EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#go"}})), "");
  EXPECT_EQ(errorOf(tab.run("wait-navigation", {{"timeout", "10"}})), "");
  EXPECT_EQ(tab.eval("location.pathname + ' ' + document.readyState"), "/nav-target complete");
  EXPECT_EQ(tab.eval("document.getElementById('arrived').textContent"), "arrived");
}

TEST(Navigation, TheLoadWaitHasTheWholeTimeoutAfterTheWatch) {
  // The load event comes about 7 s after the navigation starts; load-url gives up after 1 s,
  // so wait-navigation starts on a page that is still loading.
  serveSlowly("/nav-slow-image", 7s, FixtureReply{200, "image/png", "", {}});
  Tab tab;
  auto loading = [&] {
    EXPECT_EQ(errorOf(tab.run("load-url",
                              {{"url", pages().url("/nav-slow-load.html")}, {"timeout", "1"}})),
              "loading URL timed out after 1 seconds");
  };
  // With the default 5 s: 2 s of watching, then up to 5 s more for the load, which comes.
  loading();
  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("wait-navigation")), "");
  EXPECT_GT(secondsSince(start), 4.5);
  EXPECT_EQ(tab.eval("document.readyState"), "complete");

  // With 2 s: 2 s of watching and 2 s of waiting before it gives up.
  loading();
  start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("wait-navigation", {{"timeout", "2"}})),
            "navigation wait timed out after 2 seconds");
  double took = secondsSince(start);
  EXPECT_GT(took, 3.5);
  EXPECT_LT(took, 6.0);
}

TEST(Navigation, PagesThatNeverSettleDoNotHoldTheRequest) {
  pages().handle("/nav-hanging", [](const std::string&) {
    std::this_thread::sleep_for(15s);
    return FixtureReply{200, "text/plain", "late", {}};
  });
  // A ticking clock changes the DOM for ever; a request that never ends keeps the network busy.
  for (const char* page : {"/nav-clock.html", "/nav-polling.html"}) {
    SCOPED_TRACE(page);
    Tab tab;
    tab.load(pages().url(page));
    auto start = Clock::now();
    EXPECT_EQ(errorOf(tab.run("wait-navigation", {{"timeout", "2"}})),
              "navigation wait timed out after 2 seconds");
    EXPECT_LT(secondsSince(start), 3.5);

    // After a click the stability wait runs out, which is only a warning.
    const std::string warning = "Warning: page not stable after click: ";
    size_t warned = occurrences(daemonStderr(), warning);
    start = Clock::now();
    EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#go"}, {"action-timeout", "1"}})),
              "");
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_TRUE(eventually([&] { return occurrences(daemonStderr(), warning) > warned; }, 2s));
  }
}

TEST(Navigation, SourceAndElementMarkup) {
  Tab tab;
  tab.load(pages().url("/nav-doc.html"));
  std::string source = dataString(tab.run("get-source"));
  EXPECT_TRUE(source.starts_with("<html lang=\"en\"><head>")) << source;
  EXPECT_NE(source.find("Hello <b>there</b>"), std::string::npos);

  EXPECT_EQ(dataString(tab.run("get-element", {{"selector", "#box"}})),
            "<div id=\"box\" class=\"a b\">Hello <b>there</b></div>");

  auto start = Clock::now();
  EXPECT_EQ(errorOf(tab.run("get-element", {{"selector", "#missing"}, {"selection-timeout", "1"}})),
            "failed to find element (timeout after 1s): context deadline exceeded");
  EXPECT_GE(secondsSince(start), 0.9);

  // A selector the browser rejects fails at once, with the browser's reason.
  start = Clock::now();
  std::string error = errorOf(tab.run("get-element", {{"selector", "p["}}));
  EXPECT_TRUE(error.starts_with("failed to find element (timeout after 5s): SyntaxError: "))
      << error;
  EXPECT_NE(error.find("is not a valid selector"), std::string::npos) << error;
  EXPECT_LT(secondsSince(start), 1.0);
}

TEST(Navigation, SearchesOutliveTheDocumentTheyStartedIn) {
  Tab tab;
  tab.load(pages().url("/nav-doc.html"));
  // The page replaces itself while the search waits: the search goes on in the new document.
  tab.eval("setTimeout(() => { location.href = '/frame-child.html'; }, 300)");
  EXPECT_EQ(dataString(tab.run("get-element", {{"selector", ".inner"}})),
            "<span class=\"inner\">inside the frame</span>");
  EXPECT_EQ(tab.eval("location.pathname"), "/frame-child.html");
}

}  // namespace
}  // namespace brovik::e2e
