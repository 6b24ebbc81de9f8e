/*
 * Wraps a connection and a session ID in a short-lived Session for each call and forwards to the
 * member that does the work, so retries, exception reading and error kinds are those of Session.
 */
#pragma once

// The session's script calls as free functions, for code written against them; new code uses
// cdp::Session (session.h) directly.

#include "daemon/cdp/session.h"

namespace brovik::cdp {

// shared_from_this needs a Connection already owned by a shared_ptr; for one on the stack it
// throws std::bad_weak_ptr.
inline Result<boost::json::object> sessionCall(Connection& connection, const std::string& sessionId,
                                               std::string_view method,
                                               const boost::json::object& params,
                                               const Deadline& deadline) {
  return Session(connection.shared_from_this(), sessionId).call(method, params, deadline);
}

inline Result<boost::json::object> callFunctionOn(Connection& connection, const CallTarget& target,
                                                  std::string_view function,
                                                  const std::vector<Arg>& args, bool byValue,
                                                  const Deadline& deadline) {
  // The session must be taken from the target here, since Session::callFunctionOn ignores
  // target.sessionId.
  return Session(connection.shared_from_this(), target.sessionId)
      .callFunctionOn(target, function, args, byValue, deadline);
}

inline Result<boost::json::object> evaluateIn(Connection& connection, const std::string& sessionId,
                                              const std::string& uniqueContextId,
                                              std::string_view expression,
                                              const Deadline& deadline) {
  return Session(connection.shared_from_this(), sessionId)
      .evaluate(uniqueContextId, expression, deadline);
}

// Tests the error's kind, not its wording, so the kind must survive any wrapping of the error.
inline bool contextLost(const Error& error) { return error.is(ErrorKind::contextLost); }

inline void releaseLater(const std::shared_ptr<Connection>& connection, std::string sessionId,
                         std::string objectId) {
  // A null connection is skipped here, and an empty object ID is skipped by Session::release.
  if (connection) Session(connection, std::move(sessionId)).release(std::move(objectId));
}

}  // namespace brovik::cdp
