/*
 * Exercises the bookkeeping for named client sessions and for the browser tabs each of them sees.
 * The session tests pass their own time points to the store, so idle times of many minutes are
 * checked without waiting. The registry test takes one lock and hands it to each call, then builds
 * up tabs, views and an iframe step by step. Its later expectations depend on the earlier steps,
 * so those steps cannot be reordered.
 */
#include "daemon/core/client_sessions.h"

#include <gtest/gtest.h>

#include "daemon/core/tab_registry.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;

TEST(SessionNames, OnlyLettersDigitsDashAndUnderscoreUpTo64) {
  // The rows at 64 and 65 characters pin both sides of the length limit. The accented letter is
  // refused, so letters means ASCII letters here.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},           {"agent-1", true},
      {"Agent_2-x", true},   {std::string(64, 'z'), true},
      {"", false},           {std::string(65, 'z'), false},
      {"with space", false}, {"dot.ted", false},
      {"slash/", false},     {"colon:", false},
      {"é", false},          {"tab\t", false},
      {"semi;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSessionName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(SessionNames, TheRefusalNamesShortNamesOnly) {
  EXPECT_EQ(invalidSessionNameText("a b"),
            "invalid session name \"a b\": use 1 to 64 letters, digits, '-' or '_'");
  // A name of 100 characters is left out of the message, so an overlong name cannot swell the
  // reply.
  EXPECT_EQ(invalidSessionNameText(std::string(100, 'x')),
            "invalid session name: use 1 to 64 letters, digits, '-' or '_'");
}

TEST(ClientSessionStore, UseOpensPlainSessionsUpToTheBound) {
  ClientSessions store;
  store.setLimits({.idle = 30min, .max = 2});
  auto t0 = ClientSession::Clock::now();
  auto first = store.use("a", t0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->isolated);
  EXPECT_EQ(first->created, t0);
  // Using it again opens nothing new and moves its last use.
  auto again = store.use("a", t0 + 1min);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->created, t0);
  EXPECT_EQ(again->lastUsed, t0 + 1min);
  ASSERT_TRUE(store.use("b", t0));

  // Sessions a and b fill both places, so a third name is refused by use() and by open() alike,
  // with the same error kind.
  auto third = store.use("c", t0);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, ErrorKind::sessionLimit);
  EXPECT_EQ(third.error().message,
            "too many sessions: at most 2 may be open; close one (DELETE /sessions?name=...)");
  EXPECT_FALSE(store.roomForOne());
  auto opened = store.open({.name = "d"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::sessionLimit);
  // A session already open is still served at the bound.
  EXPECT_TRUE(store.use("a", t0));

  // The first close frees a place and the second finds nothing to close. The freed place is what
  // lets c open on the next line.
  ASSERT_TRUE(store.close("b"));
  EXPECT_FALSE(store.close("b"));
  EXPECT_TRUE(store.use("c", t0));
}

TEST(ClientSessionStore, OpenRefusesANameInUse) {
  ClientSessions store;
  ASSERT_TRUE(store.open({.name = "x", .isolated = true, .browserContext = "CTX"}));
  auto twice = store.open({.name = "x"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, ErrorKind::invalidArgument);
  EXPECT_EQ(twice.error().message, "session x already exists");
  // The refused second open must leave the first session as it was, still isolated and with its
  // context.
  auto found = store.find("x");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->isolated);
  EXPECT_EQ(found->browserContext, "CTX");
}

TEST(ClientSessionStore, OnlySessionsIdleLongerThanTheLimitExpire) {
  ClientSessions store;
  store.setLimits({.idle = 10min, .max = 8});
  auto t0 = ClientSession::Clock::now();
  ASSERT_TRUE(store.use("old", t0));
  ASSERT_TRUE(store.use("used", t0));
  ASSERT_TRUE(store.use("new", t0 + 9min));
  // The last uses are now t0 for old, t0 + 5min for used and t0 + 9min for new. Ten minutes and
  // one second after t0, only old has been idle for more than 10 minutes.
  ASSERT_TRUE(store.use("used", t0 + 5min));

  EXPECT_TRUE(store.takeExpired(t0 + 10min).empty());  // exactly the limit: not yet
  auto expired = store.takeExpired(t0 + 10min + 1s);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].name, "old");
  EXPECT_TRUE(store.takeExpired(t0 + 10min + 1s).empty());  // taken once
  // At t0 + 30min, new has been idle for 21 minutes and used for 25, so both are past the limit.
  // They come back with new first, so the order is not longest idle first.
  auto later = store.takeExpired(t0 + 30min);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].name, "new");
  EXPECT_EQ(later[1].name, "used");
  EXPECT_TRUE(store.list().empty());
}

// A page handle no browser serves: the registry only keeps handles and IDs.
cdp::Page pageOf(const std::string& id) {
  auto state = std::make_shared<cdp::PageState>();
  state->targetId = id;
  return cdp::Page(state);
}

TEST(TabRegistryViews, EachViewKeepsItsOwnCurrentTabHistoryAndIframes) {
  TabRegistry registry;
  auto lock = registry.lock();
  // The lookup given to resolve() fails for every ID, so a resolve that succeeds must have found
  // its tab in the registry.
  auto none = [](const std::string& id) -> Result<cdp::Page> {
    return fail(ErrorKind::noSuchTab, "tab not found: " + id);
  };
  registry.add(lock, kSharedView, pageOf("S1"));
  registry.add(lock, "a", pageOf("A1"));
  registry.add(lock, "b", pageOf("B1"));
  // Adding a tab makes it current in the view it is added to, so A2 replaces A1 there and the
  // other views keep theirs.
  registry.add(lock, "a", pageOf("A2"));

  EXPECT_EQ(registry.current(lock, kSharedView), "S1");
  EXPECT_EQ(registry.current(lock, "a"), "A2");
  EXPECT_EQ(registry.current(lock, "b"), "B1");
  EXPECT_EQ(registry.current(lock, "unused"), "");
  EXPECT_TRUE(registry.history(lock, "unused").empty());
  EXPECT_EQ(registry.tabs(lock).size(), 4u);  // tabs are shared by every view

  // Resolving another view's tab makes it current in this view only.
  ASSERT_TRUE(registry.resolve(lock, "b", "A1", none));
  EXPECT_EQ(registry.current(lock, "b"), "A1");
  EXPECT_EQ(registry.history(lock, "b"), (std::vector<std::string>{"B1", "A1"}));
  EXPECT_EQ(registry.current(lock, "a"), "A2");
  EXPECT_EQ(registry.history(lock, "a"), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(registry.history(lock, kSharedView), (std::vector<std::string>{"S1"}));

  // An iframe context belongs to the view that set it.
  registry.setIframe(lock, "a", "A1", pageOf("A1-frame"));
  EXPECT_EQ(registry.registered(lock, "a", "A1")->targetId(), "A1-frame");
  EXPECT_EQ(registry.registered(lock, "b", "A1")->targetId(), "A1");
  EXPECT_EQ(registry.resolve(lock, "b", "A1", none)->targetId(), "A1");
  EXPECT_FALSE(registry.clearIframe(lock, "b", "A1"));
  EXPECT_TRUE(registry.clearIframe(lock, "a", "A1"));

  // A closed tab leaves every view; each falls back to its own last tab.
  registry.remove(lock, "A1");
  EXPECT_EQ(registry.current(lock, "b"), "B1");
  EXPECT_EQ(registry.history(lock, "a"), (std::vector<std::string>{"A2"}));

  // Dropping a session's view keeps its tabs; the shared view is never dropped.
  registry.dropView(lock, "a");
  EXPECT_EQ(registry.current(lock, "a"), "");
  EXPECT_TRUE(registry.tabs(lock).count("A2"));
  registry.dropView(lock, kSharedView);
  EXPECT_EQ(registry.current(lock, kSharedView), "S1");
}

}  // namespace
}  // namespace brovik
