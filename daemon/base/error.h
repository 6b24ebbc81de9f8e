#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace brovik {

// Why an operation failed, as far as code that reacts to a failure needs to know. Set once
// where the failure is first seen (the browser's reply is read, a deadline passes, the
// connection drops) and carried through every wrapping, so nothing has to match message text.
enum class ErrorKind {
  other,
  deadline,          // the caller's deadline passed
  timedOut,          // an action's deadline passed: the message is the action's timeout text
  contextLost,       // the script context went away under the call (a navigation)
  notAttached,       // the page briefly refuses calls ("Not attached to an active page")
  noLayout,          // the node has no layout object (display:none, detached)
  connectionClosed,  // the WebSocket to the browser is gone
  clientGone,        // the client of the command went away: nobody reads the answer
  protocol,          // any other error the browser answered with
};

// An operation's failure: the text that reaches the client's `error`, and its kind.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;

  bool is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// "prefix: cause", the form every wrapping message takes; the cause's kind stays.
inline Error wrap(std::string_view prefix, const Error& cause) {
  return Error{fmt::format("{}: {}", prefix, cause.message), cause.kind};
}

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace brovik
