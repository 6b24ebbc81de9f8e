#pragma once

// The one clock of an operation. A deadline is handed down from the action to every call and
// wait under it; nothing below starts a second clock.
//
//   Deadline d = Deadline::seconds(5);
//   page.withDeadline(d).find("#go");         // stops at d with "context deadline exceeded"
//   if (auto slept = sleepWithin(100ms, d); !slept) return slept;
//   for (size_t tries = 0; !ready(); ++tries)    // a check retried until the deadline
//     if (auto slept = backoffPause(tries, d); !slept) return slept;
//
// Deadlines nest: `sooner` keeps the earlier of two. A call made without any deadline is still
// bounded, by kDefaultCallLimit (`bounded()`), so nothing waits forever.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <thread>

#include "daemon/base/error.h"

namespace brovik::cdp {

using Clock = std::chrono::steady_clock;

// What bounds one browser call or wait made without a deadline of its own.
inline constexpr auto kDefaultCallLimit = std::chrono::minutes(2);

// A point in time after which work started under it stops. An empty deadline never passes.
class Deadline {
 public:
  Deadline() = default;
  explicit Deadline(Clock::time_point at) : at_(at) {}

  static Deadline never() { return Deadline(); }
  static Deadline in(Clock::duration span) { return Deadline(Clock::now() + span); }
  static Deadline seconds(int s) { return in(std::chrono::seconds(s)); }

  bool isSet() const { return at_.has_value(); }
  bool passed() const { return at_ && Clock::now() >= *at_; }
  std::optional<Clock::time_point> at() const { return at_; }

  // Time left, or `cap` when there is no deadline (or more than `cap` is left).
  Clock::duration remaining(Clock::duration cap = std::chrono::hours(24 * 365)) const {
    if (!at_) return cap;
    auto left = *at_ - Clock::now();
    if (left < Clock::duration::zero()) return Clock::duration::zero();
    return left < cap ? left : cap;
  }

  // Deadlines nest: the sooner of the two wins.
  Deadline sooner(const Deadline& other) const {
    if (!at_) return other;
    if (!other.at_) return *this;
    return *at_ <= *other.at_ ? *this : other;
  }

  // This deadline, or kDefaultCallLimit from now when there is none.
  Deadline bounded() const { return at_ ? *this : in(kDefaultCallLimit); }
  // The point to wait until: the deadline, or kDefaultCallLimit from now.
  Clock::time_point until() const { return at_.value_or(Clock::now() + kDefaultCallLimit); }

 private:
  std::optional<Clock::time_point> at_;
};

inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

inline Error deadlineExceeded() { return Error{kDeadlineExceeded, ErrorKind::deadline}; }

// Sleeps `span`, unless the deadline comes first: then sleeps until it and fails with
// "context deadline exceeded", so a retry loop never overshoots its deadline.
inline Status sleepWithin(Clock::duration span, const Deadline& deadline) {
  if (deadline.remaining() < span) {
    std::this_thread::sleep_for(deadline.remaining());
    return std::unexpected(deadlineExceeded());
  }
  std::this_thread::sleep_for(span);
  return {};
}

// The pause before try number `tries` + 1 of a check retried until a deadline (20, 50, then
// every 100 ms), cut short by the deadline as in sleepWithin. The one backoff of the retries.
inline Status backoffPause(size_t tries, const Deadline& deadline) {
  using std::chrono::milliseconds;
  constexpr milliseconds kPauses[] = {milliseconds(20), milliseconds(50), milliseconds(100)};
  return sleepWithin(kPauses[std::min(tries, std::size(kPauses) - 1)], deadline);
}

}  // namespace brovik::cdp
