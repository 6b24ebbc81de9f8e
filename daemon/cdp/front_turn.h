#pragma once

// Turns at the front of the browser window, handed out in the order they were asked for.
//
//   auto turn = frontTurns().take(deadline);   // waits behind earlier askers, up to deadline
//   if (!turn) return fail(turn.error());
//   ...                                        // send the events; the turn ends with `turn`
//
// A first-come order matters under load: with a plain mutex a steady stream of captures can
// keep a click waiting until its deadline, however short each capture is.
//
// A turn protects the events of one gesture (or one capture) going to the tab in front: while
// it is held no other tab is brought forward. Its holder waits on its page, though, and a page
// that never answers (a script in an endless loop) would keep every other tab from the front
// until the holder's own deadline, seconds later. So a turn is its holder's alone for a lease
// (kFrontLease) only: once the lease has run out, the next asker takes the turn over at once
// and the old holder goes on without it, to its own deadline. A healthy holder gives its turn
// back long before: a viewport capture or a click holds it for well under 100 ms, a drag
// (thirteen paced events) for under 200 ms. One that is merely slow (a full-page capture of a
// long page) loses only the front, and only to a tab that asks. A hung tab thus keeps each
// asker behind it waiting one lease at most.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

// How long a turn at the front is its holder's alone while others ask for it.
inline constexpr auto kFrontLease = std::chrono::milliseconds(500);

class FrontTurns {
 public:
  // Held while a tab is in front; movable, ends when destroyed (or when taken over after its
  // lease: then destroying it changes nothing).
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(other.owner_), ticket_(other.ticket_) {
      other.owner_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (owner_) owner_->release(ticket_);
    }

   private:
    friend class FrontTurns;
    Turn(FrontTurns* owner, uint64_t ticket) : owner_(owner), ticket_(ticket) {}
    FrontTurns* owner_;
    uint64_t ticket_;
  };

  // The caller's turn once every earlier asker has had theirs (or gave up, or held theirs past
  // its lease), or "context deadline exceeded" when `deadline` passes first.
  Result<Turn> take(const Deadline& deadline);

 private:
  void release(uint64_t ticket);
  // With mu_ held: hands the turn to `ticket`, dropping the askers before it who gave up.
  void serve(uint64_t ticket);
  // With mu_ held: the first ticket after the one served whose asker still waits.
  uint64_t nextInLine() const;

  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t next_ = 0;             // the ticket the next asker gets
  uint64_t serving_ = 0;          // the ticket whose turn it is
  std::set<uint64_t> abandoned_;  // tickets whose askers stopped waiting
  Clock::time_point leaseEnd_;    // when the served ticket's lease runs out
};

// The one queue of the process: there is one window front per browser.
FrontTurns& frontTurns();

}  // namespace brovik::cdp
