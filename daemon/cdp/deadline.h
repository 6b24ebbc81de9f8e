#pragma once

#include <chrono>
#include <optional>

#include "daemon/base/error.h"

namespace brovik::cdp {

using Clock = std::chrono::steady_clock;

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

 private:
  std::optional<Clock::time_point> at_;
};

inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

inline Error deadlineExceeded() { return Error{kDeadlineExceeded}; }

}  // namespace brovik::cdp
