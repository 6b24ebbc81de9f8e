// Cache and site data against a real browser: cookies and local storage really gone after
// their clear, and the cache switch seen at the fixture server as requests that come again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <boost/json.hpp>
#include <memory>
#include <string>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

void serveSitePage() {
  pages().handle("/site-data.html", [](const std::string&) {
    return FixtureReply{200, "text/html; charset=utf-8", "<!DOCTYPE html><p>site data</p>", {}};
  });
}

// A cacheable resource at `path` whose body is the number of times the server was asked.
std::shared_ptr<std::atomic<int>> serveCounted(const std::string& path) {
  auto served = std::make_shared<std::atomic<int>>(0);
  pages().handle(path, [served](const std::string&) {
    return FixtureReply{
        200, "text/plain", std::to_string(++*served), {{"Cache-Control", "max-age=3600"}}};
  });
  return served;
}

// A synchronous XMLHttpRequest, which goes through the HTTP cache as a page load does.
std::string fetchIn(const Tab& tab, const std::string& path) {
  return tab.eval("(() => { const x = new XMLHttpRequest(); x.open('GET', '" + path +
                  "', false); x.send(); return x.responseText; })()");
}

TEST(SiteData, CookiesAndStorageAreGoneAfterTheirClear) {
  serveSitePage();
  Tab tab;
  tab.load(pages().url("/site-data.html"));
  auto store = [&] {
    tab.eval("document.cookie = 'flavour=oat; max-age=3600'; localStorage.setItem('k', 'v')");
  };
  auto cookie = [&] { return tab.eval("document.cookie"); };
  auto stored = [&] { return tab.eval("String(localStorage.getItem('k'))"); };

  store();
  ASSERT_EQ(cookie(), "flavour=oat");
  ASSERT_EQ(stored(), "v");
  ASSERT_EQ(errorOf(tab.run("clear-cookies")), "");
  EXPECT_EQ(cookie(), "");
  EXPECT_EQ(stored(), "v");

  store();
  ASSERT_EQ(errorOf(tab.run("clear-storage")), "");
  EXPECT_EQ(stored(), "null");
  EXPECT_EQ(cookie(), "flavour=oat");

  store();
  ASSERT_EQ(errorOf(tab.run("clear-all-site-data")), "");
  EXPECT_EQ(cookie(), "");
  EXPECT_EQ(stored(), "null");
}

TEST(SiteData, TheCacheSwitchDecidesWhetherTheServerIsAskedAgain) {
  serveSitePage();
  auto served = serveCounted("/cached-resource");
  Tab tab;
  tab.load(pages().url("/site-data.html"));
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "1");
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "1");  // from the cache
  ASSERT_EQ(served->load(), 1);

  ASSERT_EQ(tab.run("disable-cache").size(), 1u);  // {"success":true}, no data
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "2");
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "3");
  EXPECT_EQ(served->load(), 3);

  ASSERT_EQ(errorOf(tab.run("enable-cache")), "");
  fetchIn(tab, "/cached-resource");
  fetchIn(tab, "/cached-resource");
  EXPECT_EQ(served->load(), 3);  // from the cache again

  ASSERT_EQ(errorOf(tab.run("clear-cache")), "");
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "4");
  EXPECT_EQ(fetchIn(tab, "/cached-resource"), "4");
}

// In an iframe of another site (a frame with a session of its own) the switch goes to that
// frame's session: its loads are the ones the iframe context stands for.
TEST(SiteData, InACrossOriginIframeTheSwitchActsOnTheIframesLoads) {
  auto served = serveCounted("/cached-in-frame");
  Tab tab;
  tab.load(pages().url("/frame-top.html"));
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "#cross"}})), "");
  ASSERT_EQ(tab.eval("location.hostname"), "localhost");
  EXPECT_EQ(fetchIn(tab, "/cached-in-frame"), "1");
  EXPECT_EQ(fetchIn(tab, "/cached-in-frame"), "1");

  ASSERT_EQ(errorOf(tab.run("disable-cache")), "");
  EXPECT_EQ(fetchIn(tab, "/cached-in-frame"), "2");
  ASSERT_EQ(errorOf(tab.run("enable-cache")), "");
  fetchIn(tab, "/cached-in-frame");
  EXPECT_EQ(served->load(), 2);

  // The clears reach the browser from the iframe's session too.
  for (const char* action : {"clear-cookies", "clear-storage", "clear-all-site-data"})
    EXPECT_EQ(errorOf(tab.run(action)), "") << action;
  ASSERT_EQ(errorOf(tab.run("clear-cache")), "");
  EXPECT_EQ(fetchIn(tab, "/cached-in-frame"), "3");
}

// With -debug each action writes its first line with the tab argument as received (here
// empty: the current tab) and its success line with the resolved tab.
TEST(SiteData, DebugLines) {
  DaemonProcess daemon = startDaemon({"-debug"});
  ASSERT_GT(daemon.pid, 0);
  ASSERT_TRUE(eventually([&] { return http("GET", "/status", "", {}, daemon.port).status == 200; }))
      << daemon.err();
  auto run = [&](const std::string& action, const std::string& timeout) {
    auto body = brovik::writeJson(boost::json::object{
        {"action", action}, {"params", boost::json::object{{"timeout", timeout}}}});
    return boost::json::parse(http("POST", "/command", body, {}, daemon.port).body).as_object();
  };
  std::string id = dataString(run("open-tab", "5"));
  struct Case {
    const char* action;
    std::string first;
    std::string success;
  };
  const Case cases[] = {
      {"disable-cache", "Setting cache disabled=true for tab:  with timeout: 7",
       "Successfully set cache disabled=true for tab: " + id},
      {"enable-cache", "Setting cache disabled=false for tab:  with timeout: 7",
       "Successfully set cache disabled=false for tab: " + id},
      {"clear-cache", "Clearing browser cache for tab:  with timeout: 7",
       "Successfully cleared browser cache for tab: " + id},
      {"clear-all-site-data", "Clearing all site data for tab:  with timeout: 7",
       "Successfully cleared all site data for tab: " + id},
      {"clear-cookies", "Clearing cookies for tab:  with timeout: 7",
       "Successfully cleared cookies for tab: " + id},
      {"clear-storage", "Clearing storage for tab:  with timeout: 7",
       "Successfully cleared storage for tab: " + id},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(run(c.action, "7")), "") << c.action;
  run("close-tab", "5");
  kill(daemon.pid, SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  std::string err = daemon.err();
  for (const auto& c : cases) {
    EXPECT_NE(err.find("[DEBUG] " + c.first + "\n"), std::string::npos) << c.first;
    EXPECT_NE(err.find("[DEBUG] " + c.success + "\n"), std::string::npos) << c.success;
  }
}

}  // namespace
}  // namespace brovik::e2e
