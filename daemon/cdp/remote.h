#pragma once

// Function calls into a page and the remote objects they make: the one place that builds
// Runtime.callFunctionOn, reads its answer and gives objects back to the page.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

// An argument of a page function: JSON data, or a remote object (an element) by its ID.
class Arg {
 public:
  template <class T>
  requires std::constructible_from<boost::json::value, T> Arg(T&& value)
      : callArgument_{{"value", boost::json::value(std::forward<T>(value))}} {}
  static Arg object(const std::string& objectId);
  const boost::json::object& callArgument() const { return callArgument_; }

 private:
  Arg() = default;
  boost::json::object callArgument_;
};

// Where a function runs: a frame's global object (its context) or a remote object.
struct CallTarget {
  std::string sessionId;
  std::string uniqueContextId;  // set for a global object
  std::string objectId;         // set for an object
};

// A call in a page's session. Right after a tab is made, and while a navigation swaps its
// document, the browser briefly refuses calls ("Not attached to an active page") without
// running them; those are retried until `deadline`.
Result<boost::json::object> sessionCall(Connection& connection, const std::string& sessionId,
                                        std::string_view method, const boost::json::object& params,
                                        const Deadline& deadline);

// Runs `function` (any JavaScript function text, arrow functions included: `this` is the
// target either way) with `args`, awaiting a returned promise. Gives the answer's RemoteObject;
// with `byValue` its value is in "value". A thrown exception fails with the browser's text.
Result<boost::json::object> callFunctionOn(Connection& connection, const CallTarget& target,
                                           std::string_view function, const std::vector<Arg>& args,
                                           bool byValue, const Deadline& deadline);

// Evaluates `expression` in the context `uniqueContextId` of `sessionId`, awaiting a promise;
// the answer's RemoteObject (by value), or the exception as an error.
Result<boost::json::object> evaluateIn(Connection& connection, const std::string& sessionId,
                                       const std::string& uniqueContextId,
                                       std::string_view expression, const Deadline& deadline);

// The value of a RemoteObject returned by value: undefined reads as null, and a value JSON
// cannot hold (NaN, Infinity, -0, a BigInt) as its text.
boost::json::value remoteValue(const boost::json::object& remote);

// Whether a call failed because its context went away with a navigation.
bool contextLost(const Error& error);

// Asks the page, in the background, to drop a remote object; never blocks the caller.
void releaseLater(const std::shared_ptr<Connection>& connection, std::string sessionId,
                  std::string objectId);

// A remote object owned by the handles that share it: released when the last one goes.
class RemoteRef {
 public:
  RemoteRef(std::shared_ptr<Connection> connection, std::string sessionId, std::string objectId)
      : connection_(std::move(connection)),
        sessionId_(std::move(sessionId)),
        objectId_(std::move(objectId)) {}
  ~RemoteRef() { releaseLater(connection_, sessionId_, objectId_); }
  RemoteRef(const RemoteRef&) = delete;
  RemoteRef& operator=(const RemoteRef&) = delete;
  const std::string& sessionId() const { return sessionId_; }
  const std::string& objectId() const { return objectId_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sessionId_;
  std::string objectId_;
};

}  // namespace brovik::cdp
