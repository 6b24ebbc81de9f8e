// Which route a request's path reaches: exact paths before templates, a template's "{name}"
// taking exactly one non-empty segment, its value percent-decoded, and everything else no
// route at all (the server's 404).
#include "daemon/http/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/http/query.h"

namespace brovik {
namespace {

// The handler stands for the route's path, so a match says which route it reached.
Routes<std::string> sessionRoutes() {
  Routes<std::string> routes;
  for (std::string path :
       {"/sessions", "/sessions/{name}", "/sessions/all", "/status", "/tabs/{tab}/frames/{frame}"})
    routes.add(path, path);
  return routes;
}

TEST(Routes, PathsReachTheirRouteWithTheSegmentsTaken) {
  const auto routes = sessionRoutes();
  struct Case {
    std::string path;
    std::string route;  // "" for none
    PathValues values;
  } cases[] = {
      {"/sessions", "/sessions", {}},
      {"/status", "/status", {}},
      {"/sessions/agent-1", "/sessions/{name}", {{"name", "agent-1"}}},
      // An exact path beats a template that would take it too, whatever the order of adding.
      {"/sessions/all", "/sessions/all", {}},
      {"/sessions/alls", "/sessions/{name}", {{"name", "alls"}}},
      {"/tabs/T1/frames/F2", "/tabs/{tab}/frames/{frame}", {{"tab", "T1"}, {"frame", "F2"}}},
      // Percent escapes are decoded after the path is cut into segments: an encoded slash stays
      // inside its segment, and '+' is not a blank in a path.
      {"/sessions/agent%2D1", "/sessions/{name}", {{"name", "agent-1"}}},
      {"/sessions/a%2Fb", "/sessions/{name}", {{"name", "a/b"}}},
      {"/sessions/a%20b", "/sessions/{name}", {{"name", "a b"}}},
      {"/sessions/a+b", "/sessions/{name}", {{"name", "a+b"}}},
      // A broken escape is kept as sent, for the handler's check to refuse.
      {"/sessions/a%zz", "/sessions/{name}", {{"name", "a%zz"}}},
      {"/sessions/a%2", "/sessions/{name}", {{"name", "a%2"}}},
      // No route: nothing for the segment, a trailing slash, one segment too many or too few,
      // a literal segment that differs, an exact path with a trailing slash.
      {"/sessions/", "", {}},
      {"/sessions/agent-1/", "", {}},
      {"/sessions/agent-1/tabs", "", {}},
      {"/sessions//", "", {}},
      {"/tabs/T1/frames", "", {}},
      {"/tabs/T1/frame/F2", "", {}},
      {"/tabs//frames/F2", "", {}},
      {"/status/", "", {}},
      {"/Sessions/agent-1", "", {}},
      {"/", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    auto match = routes.find(c.path);
    if (c.route.empty()) {
      EXPECT_FALSE(match) << c.path << " reached " << *match->handler;
      continue;
    }
    ASSERT_TRUE(match) << c.path;
    EXPECT_EQ(*match->handler, c.route) << c.path;
    EXPECT_EQ(match->values, c.values) << c.path;
  }
}

TEST(Routes, AddingAPathAgainReplacesItsHandler) {
  Routes<std::string> routes;
  routes.add("/sessions/{name}", "first");
  routes.add("/sessions/{name}", "second");
  routes.add("/status", "first");
  routes.add("/status", "second");
  EXPECT_EQ(*routes.find("/sessions/x")->handler, "second");
  EXPECT_EQ(*routes.find("/status")->handler, "second");
}

TEST(Routes, OnlyWholeBracedSegmentsAreVariables) {
  struct Case {
    std::string path;
    std::vector<std::string_view> names;
  } cases[] = {
      {"/sessions", {}},
      {"/sessions/{name}", {"name"}},
      {"/tabs/{tab}/frames/{frame}", {"tab", "frame"}},
      {"/a{b}", {}},
      {"/{b}c", {}},
      {"/{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathVariables(c.path), c.names) << c.path;
}

TEST(Routes, QueriesStillReadPlusAsABlank) {
  // The path's decoding shares the query's escapes but not its '+'.
  EXPECT_EQ(queryValue("name=a+b%2Dc", "name"), "a b-c");
  EXPECT_EQ(percentDecoded("a+b%2Dc"), "a+b-c");
  EXPECT_EQ(percentDecoded("%4"), std::nullopt);
}

}  // namespace
}  // namespace brovik
