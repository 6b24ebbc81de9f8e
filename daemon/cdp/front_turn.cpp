/*
 * Serves waiters in ticket order: take() draws a number and sleeps until serving_ reaches it, and
 * the end of a Turn calls release(), which moves serving_ on.
 */
#include "daemon/cdp/front_turn.h"

namespace brovik::cdp {

Result<FrontTurns::Turn> FrontTurns::take(const Deadline& deadline) {
  std::unique_lock lock(mu_);
  uint64_t ticket = next_++;
  auto mine = [&] { return serving_ == ticket; };
  if (auto at = deadline.at()) {
    if (!changed_.wait_until(lock, *at, mine)) {
      // Left in line, this ticket would stall every later one; skipAbandoned() steps over it.
      abandoned_.insert(ticket);
      return fail(deadlineExceeded());
    }
  } else {
    changed_.wait(lock, mine);
  }
  return Turn(this);
}

void FrontTurns::release() {
  std::lock_guard lock(mu_);
  ++serving_;
  skipAbandoned();
  // All waiters share changed_, so waking just one could pick the wrong ticket.
  changed_.notify_all();
}

void FrontTurns::skipAbandoned() {
  for (auto it = abandoned_.find(serving_); it != abandoned_.end();
       it = abandoned_.find(serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

FrontTurns& frontTurns() {
  static FrontTurns* turns = new FrontTurns();  // outlives every thread that may hold a turn
  return *turns;
}

}  // namespace brovik::cdp
