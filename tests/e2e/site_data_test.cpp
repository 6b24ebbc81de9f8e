// Cache and site data against a real browser: cookies and local storage really gone after
// their clear, and the cache switch seen at the fixture server as requests that come again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace brovik::e2e
