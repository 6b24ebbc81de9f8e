#pragma once

#include <expected>
#include <string>

namespace brovik::client {

// Where a failed call went wrong; classified once, where the reply is read.
enum class ErrorKind {
  transport,   // no exchange with the daemon: resolve, connect, write, read, or the request timeout
  httpStatus,  // the daemon answered with a status other than 200
  daemon,      // the daemon ran the command and reported a failure
  decoding,    // the reply (or its `data`) is not what the call expects
  localFile,   // a file on this side of an upload or download could not be read or written
};

// A failed call: the text says what went wrong, ending in the cause's own text.
struct Error {
  std::string message = {};
  ErrorKind kind = ErrorKind::transport;
  // ErrorKind::httpStatus: the reply's status; 0 otherwise.
  int httpStatus = 0;
  // The daemon's own words, exactly as it sent them: the reply's `error` (ErrorKind::daemon) or
  // the body of a reply with another status (ErrorKind::httpStatus); empty otherwise.
  std::string daemonError = {};
  // ErrorKind::daemon from a command, or ErrorKind::httpStatus: the daemon's name for the kind
  // of failure (its reply's X-Brovik-Error-Kind header: "no-such-element", "timeout",
  // "browser-gone", "invalid-argument" for a 400, "forbidden" for a 403, ...); empty otherwise,
  // and when the daemon named none.
  std::string daemonKind = {};
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

}  // namespace brovik::client
