// The reserved actions check their parameters in order and then always fail, without a tab.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using ParamMap = std::map<std::string, std::string>;

// Flattens a reply to one string so that each table row needs a single comparison. An empty error
// text becomes "success", which no row expects, so an action that stops failing shows up as a
// mismatch instead of passing unnoticed.
std::string run(const std::string& action, const ParamMap& params) {
  auto reply = command(action, params);
  return errorOf(reply).empty() ? "success" : errorOf(reply);
}

TEST(ReservedActions, ChecksInOrderThenFail) {
  // Rows with two bad values pin the order of the checks: touch-swipe with start-y "q" and end-x
  // "z" must report start-y. Rows that reach "not yet implemented" show what is accepted: a y of
  // "-2" passes, and so does a touch-long-press duration of "x". "1.5" is valid as a scale but not
  // as delta-x.
  struct Case {
    std::string action;
    // The map sorts its keys, so the order in which a row lists its parameters has no effect on
    // which error comes first.
    ParamMap params;
    // Compared in full, so any change to an action's wording must be repeated here.
    std::string error;
  } cases[] = {
      {"touch-tap", {{"x", "1"}}, "x and y coordinates are required"},
      {"touch-tap", {{"x", "a"}, {"y", "b"}}, "invalid x coordinate"},
      {"touch-tap", {{"x", "1"}, {"y", "b"}}, "invalid y coordinate"},
      {"touch-tap", {{"x", "1"}, {"y", "-2"}}, "touch-tap not yet implemented"},
      {"touch-long-press",
       {{"x", "1"}, {"y", "2"}, {"duration", "x"}},
       "touch-long-press not yet implemented"},
      {"touch-long-press", {{"y", "2"}}, "x and y coordinates are required"},
      {"touch-swipe",
       {{"start-x", "1"}, {"start-y", "1"}, {"end-x", "1"}},
       "start-x, start-y, end-x, and end-y are required"},
      {"touch-swipe",
       {{"start-x", "1"}, {"start-y", "q"}, {"end-x", "z"}, {"end-y", "1"}},
       "invalid start-y coordinate"},
      {"touch-swipe",
       {{"start-x", "1"}, {"start-y", "1"}, {"end-x", "1"}, {"end-y", "w"}},
       "invalid end-y coordinate"},
      {"touch-swipe",
       {{"start-x", "1"}, {"start-y", "1"}, {"end-x", "1"}, {"end-y", "1"}},
       "touch-swipe not yet implemented"},
      {"pinch-zoom",
       {{"center-x", "1"}, {"center-y", "1"}},
       "center-x, center-y, and scale are required"},
      {"pinch-zoom",
       {{"center-x", "1"}, {"center-y", "1"}, {"scale", "big"}},
       "invalid scale value"},
      {"pinch-zoom",
       {{"center-x", "1"}, {"center-y", "1"}, {"scale", "1.5"}},
       "pinch-zoom not yet implemented"},
      {"scroll-element",
       {{"selector", "#a"}, {"delta-x", "1"}},
       "selector, delta-x, and delta-y are required"},
      {"scroll-element",
       {{"selector", "#a"}, {"delta-x", "1.5"}, {"delta-y", "1"}},
       "invalid delta-x value"},
      {"scroll-element",
       {{"selector", "#a"}, {"delta-x", "1"}, {"delta-y", "1"}},
       "scroll-element not yet implemented"},
      {"scroll-to-coordinates", {}, "x and y coordinates are required"},
      {"scroll-to-coordinates",
       {{"x", "0"}, {"y", "0"}},
       "scroll-to-coordinates not yet implemented"},
      {"select-text", {{"selector", "p"}, {"start", "0"}}, "selector, start, and end are required"},
      {"select-text", {{"selector", "p"}, {"start", "0"}, {"end", "e"}}, "invalid end index"},
      {"select-text",
       {{"selector", "p"}, {"start", "0"}, {"end", "3"}},
       "select-text not yet implemented"},
      {"select-all-text", {}, "select-all-text not yet implemented"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch. Several rows share an action, so the
  // expected text is needed alongside the printed name to find the failing one.
  for (const auto& c : cases) EXPECT_EQ(run(c.action, c.params), c.error) << c.action;
}

}  // namespace
}  // namespace brovik::e2e
