// The backoff every retried check in cdp/ sleeps on: growing pauses up to a cap, never past
// the deadline.
#include "daemon/cdp/deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brovik::cdp {
namespace {

using namespace std::chrono_literals;

Clock::duration timed(size_t tries, const Deadline& deadline, Status* outcome) {
  auto start = Clock::now();
  *outcome = backoffPause(tries, deadline);
  return Clock::now() - start;
}

TEST(BackoffPause, PausesGrowThenStayAtTheCap) {
  // Lower bounds only: a loaded machine may sleep longer, never shorter.
  struct Case {
    size_t tries;
    Clock::duration atLeast;
  };
  for (Case c : {Case{0, 20ms}, Case{1, 50ms}, Case{2, 100ms}, Case{7, 100ms}}) {
    Status outcome;
    EXPECT_GE(timed(c.tries, Deadline::never(), &outcome), c.atLeast) << "try " << c.tries;
    EXPECT_TRUE(outcome) << "try " << c.tries;
  }
  // However many tries came before, a pause fits in a deadline a few caps away.
  Status outcome;
  timed(1'000'000, Deadline::in(2s), &outcome);
  EXPECT_TRUE(outcome);
}

TEST(BackoffPause, ADeadlineSoonerThanThePauseEndsTheRetry) {
  Deadline deadline = Deadline::in(30ms);
  Status outcome;
  timed(5, deadline, &outcome);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kDeadlineExceeded);
  EXPECT_TRUE(outcome.error().is(ErrorKind::deadline));
  // It sleeps out the time left, so the caller's next look is not early.
  EXPECT_TRUE(deadline.passed());
}

}  // namespace
}  // namespace brovik::cdp
