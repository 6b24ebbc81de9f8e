// Turns at the front: given back in time they keep their first-come order; held past the lease
// they go to the next asker, and their late end changes nothing.
#include "daemon/cdp/front_turn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace brovik::cdp {
namespace {

using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr double kLeaseSeconds = std::chrono::duration<double>(kFrontLease).count();

TEST(FrontTurns, ATurnGivenBackWithinItsLeaseIsNotTakenOver) {
  FrontTurns turns;
  std::optional<FrontTurns::Turn> holder(*turns.take(Deadline::seconds(5)));
  auto asker = std::async(std::launch::async, [&] {
    auto turn = turns.take(Deadline::seconds(5));
    return turn.has_value();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(asker.wait_for(0s), std::future_status::timeout);
  holder.reset();
  EXPECT_TRUE(asker.get());
}

TEST(FrontTurns, AHolderPastItsLeaseLosesTheTurnToTheNextAsker) {
  FrontTurns turns;
  auto start = Clock::now();
  std::optional<FrontTurns::Turn> stuck(*turns.take(Deadline::seconds(5)));

  // The next asker gets the turn once the holder's lease has run out, and holds it until told.
  std::promise<double> granted;
  std::promise<void> release;
  auto next = std::async(std::launch::async, [&] {
    auto turn = turns.take(Deadline::seconds(5));
    granted.set_value(turn ? secondsSince(start) : -1.0);
    release.get_future().wait();
  });
  auto grant = granted.get_future();
  ASSERT_EQ(grant.wait_for(5s), std::future_status::ready);
  double at = grant.get();
  EXPECT_GE(at, kLeaseSeconds * 0.9);
  EXPECT_LT(at, kLeaseSeconds + 2);

  // The first holder's turn ends late: it is no longer its to give, so the asker behind still
  // waits for the one who has it.
  auto third =
      std::async(std::launch::async, [&] { return turns.take(Deadline::seconds(5)).has_value(); });
  std::this_thread::sleep_for(50ms);
  stuck.reset();
  EXPECT_EQ(third.wait_for(150ms), std::future_status::timeout);
  release.set_value();
  next.get();
  EXPECT_TRUE(third.get());
}

TEST(FrontTurns, AnAskerWhoGivesUpLeavesTheTakeOverToTheOneBehind) {
  FrontTurns turns;
  auto start = Clock::now();
  FrontTurns::Turn stuck = *turns.take(Deadline::seconds(5));
  auto quitter = std::async(std::launch::async, [&] {
    auto turn = turns.take(Deadline::in(100ms));
    return turn ? std::string("got the turn") : turn.error().message;
  });
  std::this_thread::sleep_for(50ms);
  auto patient = std::async(std::launch::async, [&] {
    auto turn = turns.take(Deadline::seconds(5));
    return turn ? secondsSince(start) : -1.0;
  });
  EXPECT_EQ(quitter.get(), "context deadline exceeded");
  double at = patient.get();
  EXPECT_GE(at, kLeaseSeconds * 0.9);
  EXPECT_LT(at, kLeaseSeconds + 2);
}

}  // namespace
}  // namespace brovik::cdp
