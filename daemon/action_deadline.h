#pragma once

// The action deadline every operation with a `timeout` runs under:
//
//   return runAction(timeout, fmt::format("loading URL timed out after {} seconds", timeout),
//                    [&](const cdp::Deadline& deadline) -> Status {
//                      return navigateThenWait(page.withDeadline(deadline));
//                    });
//
// `work` gets the one deadline of the action and returns a Result. When the deadline passes
// first the operation fails with `timedOut`, the operation's own message. A timeout below 1
// means no deadline: the work runs without one.

#include <string>
#include <utility>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"
#include "daemon/cdp/page.h"

namespace brovik {

template <class Work>
auto runAction(int seconds, std::string timedOut, Work work) -> decltype(work(cdp::Deadline())) {
  if (seconds < 1) return work(cdp::Deadline::never());
  auto outcome = cdp::raceFor(seconds, std::move(work));
  if (!outcome) return fail(std::move(timedOut));
  return std::move(*outcome);
}

}  // namespace brovik
