#pragma once

// The action deadline every operation with a `timeout` runs under:
//
//   return runAction(timeout, "loading URL", [&](const cdp::Deadline& deadline) -> Status {
//                      return navigateThenWait(page.withDeadline(deadline));
//                    });
//
// `work` gets the one deadline of the action and returns a Result. It runs on the caller's
// thread: every call and wait below it honours the deadline it is handed, so it returns at
// the deadline by itself, and a failure once the deadline has passed is the timeout: it
// becomes "<activity> timed out after <n> seconds" (kind ErrorKind::timedOut). What must go on
// after the reply is handed to the WorkPool by the code that knows it, never to a new thread.
// A timeout below 1 means no deadline: the work runs without one.
//
// An exception escaping the work fails the operation instead of the daemon: with the
// operation's "panicked" text when it has one ("navigation wait panicked: <what>").

#include <exception>
#include <string>
#include <utility>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"
#include "daemon/cdp/page.h"

namespace brovik {

// The deadline of an action's `timeout`: none below 1.
inline cdp::Deadline actionDeadline(int seconds) {
  return seconds < 1 ? cdp::Deadline::never() : cdp::Deadline::seconds(seconds);
}

// "<activity> timed out after <n> seconds": how an action says its deadline passed.
inline std::string timedOutText(std::string_view activity, int seconds) {
  return fmt::format("{} timed out after {} seconds", activity, seconds);
}

// runAction with a timeout text of the action's own instead of the usual form.
template <class Work>
auto runActionWithTimeoutText(int seconds, std::string timedOut, std::string_view panicked,
                              Work work) -> decltype(work(cdp::Deadline())) {
  cdp::Deadline deadline = actionDeadline(seconds);
  auto thrown = [&](std::string_view what) {
    return fail(panicked.empty() ? Error{std::string(what)}
                                 : Error{fmt::format("{}: {}", panicked, what)});
  };
  try {
    auto outcome = work(deadline);
    if (!outcome && deadline.passed()) return fail(Error{std::move(timedOut), ErrorKind::timedOut});
    return outcome;
  } catch (const std::exception& fault) {
    return thrown(fault.what());
  } catch (...) {
    return thrown("unknown exception");
  }
}

template <class Work>
auto runAction(int seconds, std::string_view activity, std::string_view panicked, Work work)
    -> decltype(work(cdp::Deadline())) {
  return runActionWithTimeoutText(seconds, timedOutText(activity, seconds), panicked,
                                  std::move(work));
}

template <class Work>
auto runAction(int seconds, std::string_view activity, Work work)
    -> decltype(work(cdp::Deadline())) {
  return runAction(seconds, activity, std::string_view(), std::move(work));
}

}  // namespace brovik
