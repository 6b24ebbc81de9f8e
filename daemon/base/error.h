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
  invalidArgument,   // a parameter is missing or does not parse
  unknownAction,     // no action has the command's name
  noSuchTab,         // the tab parameter names no tab, or there is no current tab
  noSuchElement,     // the selector matched nothing before the search gave up
  staleRef,          // a ref names no element of the page any more (or never did)
  javascriptError,   // a script threw
  unsupported,       // the action exists but is not implemented
  internal,          // a fault in the daemon (an exception in a handler)
  forbidden,         // the request came from a foreign origin or host
  serverClosed,      // the HTTP server was stopped: the end of serving, not a fault
  dialogOpen,        // a JavaScript dialog of the tab waits for an answer (handle-dialog)
  noDialog,          // handle-dialog on a tab that shows no dialog
  leaveCancelled,    // a leave-page prompt was dismissed: the tab stays or the page stays
  sessionLimit,      // a new client session would pass the daemon's bound on sessions
  draining,          // the daemon is shutting down and takes no new requests
  unauthorized,      // a TCP request without the access token of -token-file
};

// The header that names the kind of a failed reply, so a program need not read its text.
inline constexpr std::string_view kErrorKindHeader = "X-Brovik-Error-Kind";

// The name of a kind as failed replies carry it (header X-Brovik-Error-Kind).
inline std::string_view errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::deadline:
    case ErrorKind::timedOut:
      return "timeout";
    case ErrorKind::connectionClosed:
      return "browser-gone";
    case ErrorKind::clientGone:
      return "client-gone";
    case ErrorKind::contextLost:
    case ErrorKind::notAttached:
    case ErrorKind::noLayout:
    case ErrorKind::protocol:
      return "browser-error";
    case ErrorKind::invalidArgument:
      return "invalid-argument";
    case ErrorKind::unknownAction:
      return "unknown-action";
    case ErrorKind::noSuchTab:
      return "no-such-tab";
    case ErrorKind::noSuchElement:
      return "no-such-element";
    case ErrorKind::staleRef:
      return "stale-ref";
    case ErrorKind::javascriptError:
      return "javascript-error";
    case ErrorKind::unsupported:
      return "unsupported";
    case ErrorKind::internal:
      return "internal";
    case ErrorKind::forbidden:
      return "forbidden";
    case ErrorKind::dialogOpen:
      return "dialog-open";
    case ErrorKind::noDialog:
      return "no-dialog";
    case ErrorKind::leaveCancelled:
      return "leave-cancelled";
    case ErrorKind::sessionLimit:
      return "session-limit";
    case ErrorKind::draining:
      return "draining";
    case ErrorKind::unauthorized:
      return "unauthorized";
    case ErrorKind::serverClosed:
    case ErrorKind::other:
      break;
  }
  return "failed";
}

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

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
std::unexpected<Error> failf(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return fail(kind, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace brovik
