#include "daemon/cdp/front_turn.h"

#include <algorithm>

namespace brovik::cdp {

Result<FrontTurns::Turn> FrontTurns::take(const Deadline& deadline) {
  std::unique_lock lock(mu_);
  uint64_t ticket = next_++;
  // Nobody ahead: the turn is free, and its lease starts now.
  if (serving_ == ticket) serve(ticket);
  while (serving_ != ticket) {
    if (deadline.passed()) {
      abandoned_.insert(ticket);
      changed_.notify_all();  // the asker behind may now be next in line
      return fail(deadlineExceeded());
    }
    bool next = nextInLine() == ticket;
    if (next && Clock::now() >= leaseEnd_) {
      serve(ticket);  // the holder has had its lease; it goes on without the turn
      break;
    }
    // Whoever is next in line also wakes when the holder's lease runs out.
    auto wake = deadline.at();
    if (next) wake = wake ? std::min(*wake, leaseEnd_) : leaseEnd_;
    if (wake)
      changed_.wait_until(lock, *wake);
    else
      changed_.wait(lock);
  }
  return Turn(this, ticket);
}

void FrontTurns::release(uint64_t ticket) {
  std::lock_guard lock(mu_);
  if (serving_ != ticket) return;  // taken over after its lease
  serve(nextInLine());
}

void FrontTurns::serve(uint64_t ticket) {
  abandoned_.erase(abandoned_.begin(), abandoned_.lower_bound(ticket));
  serving_ = ticket;
  leaseEnd_ = Clock::now() + kFrontLease;
  changed_.notify_all();
}

uint64_t FrontTurns::nextInLine() const {
  uint64_t ticket = serving_ + 1;
  while (abandoned_.contains(ticket)) ++ticket;
  return ticket;
}

FrontTurns& frontTurns() {
  static FrontTurns* turns = new FrontTurns();  // outlives every thread that may hold a turn
  return *turns;
}

}  // namespace brovik::cdp
