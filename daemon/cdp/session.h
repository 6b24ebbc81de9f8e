#pragma once

// One flatten session of the connection: a page's, an out-of-process iframe's, or the browser's
// own (empty ID). The one place that builds Runtime.callFunctionOn, reads a script's answer and
// gives remote objects back to the page.
//
//   Session s(connection, sessionId);
//   auto reply = s.call("DOM.getDocument", {}, deadline);
//   auto answer = s.callFunctionOn(CallTarget::context(uniqueId), {"(a) => a + 1"}, {41},
//                                  true, deadline);
//   s.release(objectId);   // in the background, never blocks
//
// Errors say their kind (ErrorKind), set where the browser's reply is read: a deadline that
// passed, a context lost to a navigation, a page not attached yet, the connection gone.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <initializer_list>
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

// A script's text in pieces, sent as their concatenation without ever joining them: a large
// client script goes from the request straight into the outgoing message.
struct ScriptText {
  std::vector<std::string_view> parts;
  ScriptText(std::string_view text) : parts{text} {}  // NOLINT: a plain text is one piece
  ScriptText(std::initializer_list<std::string_view> pieces) : parts(pieces) {}
  explicit ScriptText(std::vector<std::string_view> pieces) : parts(std::move(pieces)) {}
  size_t size() const;
};

// Where a function runs: a frame's global object (its context) or a remote object.
struct CallTarget {
  std::string sessionId;
  std::string uniqueContextId;  // set for a global object
  std::string objectId;         // set for an object
};

class Session {
 public:
  Session() = default;
  Session(std::shared_ptr<Connection> connection, std::string id)
      : connection_(std::move(connection)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  Connection& connection() const { return *connection_; }
  const std::shared_ptr<Connection>& connectionPtr() const { return connection_; }

  // A call in the session. Right after a tab is made, and while a navigation swaps its
  // document, the browser briefly refuses calls ("Not attached to an active page") without
  // running them; those are retried until `deadline`.
  Result<boost::json::object> call(std::string_view method, const boost::json::object& params,
                                   const Deadline& deadline) const;
  Result<boost::json::object> callWriting(std::string_view method,
                                          const Connection::ParamsWriter& writeParams,
                                          const Deadline& deadline) const;
  // The same with the answer's `result` handed over as unparsed text.
  Result<ResultText> callForText(std::string_view method, const boost::json::object& params,
                                 const Deadline& deadline) const;
  // `before` and then a call for text, without a round trip in between (see
  // Connection::callForTextAfter).
  Connection::TextAfterCall callForTextAfter(std::string_view beforeMethod,
                                             const boost::json::object& beforeParams,
                                             std::string_view method,
                                             const boost::json::object& params,
                                             const Deadline& deadline) const;

  // The session's events: pulled from a queue, or handed to `handler` on the reader thread.
  std::shared_ptr<EventQueue> listen() const { return connection_->listen(id_); }
  std::shared_ptr<Subscription> subscribe(EventHandler handler,
                                          std::function<void(const Error&)> onClosed = {}) const {
    return connection_->subscribe(id_, std::move(handler), std::move(onClosed));
  }

  // Runs `function` (any JavaScript function text, arrow functions included: `this` is the
  // target either way) with `args`, awaiting a returned promise. Gives the answer's
  // RemoteObject; with `byValue` its value is in "value". A thrown exception fails with the
  // browser's text. `target.sessionId` is ignored: the call goes to this session.
  Result<boost::json::object> callFunctionOn(const CallTarget& target, const ScriptText& function,
                                             const std::vector<Arg>& args, bool byValue,
                                             const Deadline& deadline) const;
  // Calls sent ahead of their replies (see Connection::Pending): `start` for any method,
  // `startFunctionOn` for callFunctionOn's message, whose reply `answer` reads as
  // callFunctionOn does. A call the browser refuses for a page not attached yet is not
  // retried here (its error says notAttached): the caller redoes it the ordinary way.
  Connection::Pending start(std::string_view method, const boost::json::object& params,
                            const Deadline& deadline) const {
    return connection_->start(id_, method, params, deadline);
  }
  Connection::Pending startFunctionOn(const CallTarget& target, const ScriptText& function,
                                      const std::vector<Arg>& args, bool byValue,
                                      const Deadline& deadline) const;
  Result<boost::json::object> answer(Connection::Pending& pending) const {
    return answerOf(pending.wait());
  }

  // Evaluates `expression` in the context `uniqueContextId`, awaiting a promise; the answer's
  // RemoteObject (by value), or the exception as an error.
  Result<boost::json::object> evaluate(const std::string& uniqueContextId,
                                       std::string_view expression, const Deadline& deadline) const;
  // Asks the page, in the background, to drop a remote object; never blocks the caller.
  void release(std::string objectId) const;

 private:
  Result<boost::json::object> answerOf(Result<boost::json::object> reply) const;

  std::shared_ptr<Connection> connection_;
  std::string id_;
};

// The value of a RemoteObject returned by value: undefined reads as null, and a value JSON
// cannot hold (NaN, Infinity, -0, a BigInt) as its text.
boost::json::value remoteValue(const boost::json::object& remote);

// A remote object owned by the handles that share it: released when the last one goes.
class RemoteRef {
 public:
  RemoteRef(std::shared_ptr<Connection> connection, std::string sessionId, std::string objectId)
      : session_(std::move(connection), std::move(sessionId)), objectId_(std::move(objectId)) {}
  ~RemoteRef() { session_.release(objectId_); }
  RemoteRef(const RemoteRef&) = delete;
  RemoteRef& operator=(const RemoteRef&) = delete;
  const std::string& sessionId() const { return session_.id(); }
  const std::string& objectId() const { return objectId_; }

 private:
  Session session_;
  std::string objectId_;
};

}  // namespace brovik::cdp
