#pragma once

// Turns at the front of the browser window, handed out in the order they were asked for.
//
//   auto turn = frontTurns().take(deadline);   // waits behind earlier askers, up to deadline
//   if (!turn) return fail(turn.error());
//   ...                                        // send the events; the turn ends with `turn`
//
// A first-come order matters under load: with a plain mutex a steady stream of captures can
// keep a click waiting until its deadline, however short each capture is.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

class FrontTurns {
 public:
  // Held while a tab is in front; movable, ends when destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (owner_) owner_->release();
    }

   private:
    friend class FrontTurns;
    explicit Turn(FrontTurns* owner) : owner_(owner) {}
    FrontTurns* owner_;
  };

  // The caller's turn once every earlier asker has had theirs (or gave up), or "context
  // deadline exceeded" when `deadline` passes first.
  Result<Turn> take(const Deadline& deadline);

 private:
  void release();
  void skipAbandoned();  // with mu_ held

  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t next_ = 0;             // the ticket the next asker gets
  uint64_t serving_ = 0;          // the ticket whose turn it is
  std::set<uint64_t> abandoned_;  // tickets whose askers stopped waiting
};

// The one queue of the process: there is one window front per browser.
FrontTurns& frontTurns();

}  // namespace brovik::cdp
