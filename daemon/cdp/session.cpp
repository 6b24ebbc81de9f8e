/*
 * Sends protocol commands for one session and reads what scripts answer. Ordinary calls pass
 * through a loop that sends them again while the browser reports the page as not attached. Script
 * calls are written directly into the outgoing message, and their replies go through one reader
 * that separates a thrown exception from a result. That reader also gives back the remote objects
 * that arrive with an exception, while those in a successful answer are left to the caller.
 */
#include "daemon/cdp/session.h"

#include <boost/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/base/json_writer.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

constexpr auto kNotAttachedPause = std::chrono::milliseconds(10);

// Called through a plain function, so that an arrow function's `this` is the target too.
constexpr std::string_view kApplyHead = "function() { return (";
// The newline ends a `//` comment on the script's last line, which would otherwise swallow the
// closing parenthesis. The text "(a) => a + 1" is thus called inside an ordinary function, whose
// `this` the arrow function inherits.
constexpr std::string_view kApplyTail = "\n).apply(this, arguments); }";

// The exception's own line ("TypeError: x is not a function"), without the stack the browser
// appends; for a thrown non-error, its value.
Error exceptionError(const json::object& details) {
  if (auto* thrown = objectAt(details, "exception")) {
    std::string description = stringAt(*thrown, "description");
    if (!description.empty()) {
      // A description such as "TypeError: x is not a function", followed by a line starting with
      // four spaces and "at", is cut before that line break. A message of several lines stays
      // whole.
      if (auto stack = description.find("\n    at "); stack != std::string::npos)
        description.resize(stack);
      return Error{description, ErrorKind::javascriptError};
    }
    if (auto* value = thrown->if_contains("value")) {
      // A thrown string is used bare; going through writeJson would put JSON quotes around it.
      if (value->is_string())
        return Error{std::string(value->get_string()), ErrorKind::javascriptError};
      return Error{writeJson(*value), ErrorKind::javascriptError};
    }
  }
  std::string message = stringAt(details, "text");
  return Error{message.empty() ? "the script threw an exception" : message,
               ErrorKind::javascriptError};
}

// Sends `call` again while the browser refuses it as not attached, until `deadline`.
template <class Call>
auto retriedWhileNotAttached(const Deadline& deadline, Call call) {
  for (;;) {
    auto reply = call();
    // Success and every other error return at once. When the pause no longer fits the deadline,
    // the last refusal is returned, so the caller sees notAttached. `call` may run many times and
    // must be repeatable.
    if (reply || !reply.error().is(ErrorKind::notAttached) ||
        !sleepWithin(kNotAttachedPause, deadline))
      return reply;
  }
}

}  // namespace

Arg Arg::object(const std::string& objectId) {
  Arg arg;
  // Replaces the whole object, as a call argument carries either "objectId" or "value".
  arg.callArgument_ = {{"objectId", objectId}};
  return arg;
}

size_t ScriptText::size() const {
  size_t total = 0;
  for (auto part : parts) total += part.size();
  return total;
}

Result<json::object> Session::call(std::string_view method, const json::object& params,
                                   const Deadline& deadline) const {
  return callWriting(
      method, [&](std::string& out) { appendJson(out, params); }, deadline);
}

Result<json::object> Session::callWriting(std::string_view method,
                                          const Connection::ParamsWriter& writeParams,
                                          const Deadline& deadline) const {
  return retriedWhileNotAttached(
      deadline, [&] { return connection_->callWriting(id_, method, writeParams, deadline); });
}

Result<ResultText> Session::callForText(std::string_view method, const json::object& params,
                                        const Deadline& deadline) const {
  return retriedWhileNotAttached(
      deadline, [&] { return connection_->callForText(id_, method, params, deadline); });
}

Connection::TextAfterCall Session::callForTextAfter(std::string_view beforeMethod,
                                                    const json::object& beforeParams,
                                                    std::string_view method,
                                                    const json::object& params,
                                                    const Deadline& deadline) const {
  // Generic because the two replies have different types.
  auto refused = [](const auto& reply) {
    return !reply && reply.error().is(ErrorKind::notAttached);
  };
  for (;;) {
    auto replies =
        connection_->callForTextAfter(id_, beforeMethod, beforeParams, method, params, deadline);
    // A refusal of either call sends both again, so the first one may run more than once and has
    // to tolerate that.
    if ((!refused(replies.before) && !refused(replies.text)) ||
        !sleepWithin(kNotAttachedPause, deadline))
      return replies;
  }
}

Result<json::object> Session::answerOf(Result<json::object> reply) const {
  if (!reply) return fail(reply.error());
  // Checked before "result", because a reply to a script that threw can carry both, and its result
  // must not pass for an answer.
  if (auto* details = objectAt(*reply, "exceptionDetails")) {
    Error error = exceptionError(*details);
    // Remote objects that came back with the exception; nobody holds them.
    if (auto* result = objectAt(*reply, "result")) release(stringAt(*result, "objectId"));
    if (auto* thrown = objectAt(*details, "exception")) release(stringAt(*thrown, "objectId"));
    return fail(std::move(error));
  }
  auto* result = reply->if_contains("result");
  if (!result || !result->is_object()) return fail("the browser sent no result");
  // `reply` is this function's own copy, so the result can be moved out without touching the
  // caller's.
  return std::move(result->get_object());
}

namespace {

// callFunctionOn's parameters, written straight into the message: the function text, however
// large, is copied once, into the bytes that go to the socket.
Connection::ParamsWriter functionOnParams(const CallTarget& target, const ScriptText& function,
                                          const std::vector<Arg>& args, bool byValue) {
  // The writer holds references, so it must not outlive the target, function and arguments. It
  // only reads them, since a retried call runs it again to write the same message.
  return [&target, &function, &args, byValue](std::string& out) {
    // Only a size hint: escaping and long arguments can exceed it, and the string then grows by
    // itself.
    out.reserve(out.size() + function.size() + 256);
    std::vector<std::string_view> declaration;
    declaration.reserve(function.parts.size() + 2);
    declaration.push_back(kApplyHead);
    declaration.insert(declaration.end(), function.parts.begin(), function.parts.end());
    declaration.push_back(kApplyTail);
    out += "{\"functionDeclaration\":";
    // The head, the script's pieces and the tail come out as one JSON string, with no joined copy
    // made first.
    appendJsonString(out, declaration);
    out += ",\"arguments\":[";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) out += ',';
      appendJson(out, args[i].callArgument());
    }
    out += "],\"returnByValue\":";
    out += byValue ? "true" : "false";
    out += ",\"awaitPromise\":true,";
    // The browser takes one target, so just one of the two is written. An object ID wins if both
    // are set.
    if (!target.objectId.empty()) {
      out += "\"objectId\":";
      appendJsonString(out, target.objectId);
    } else {
      out += "\"uniqueContextId\":";
      appendJsonString(out, target.uniqueContextId);
    }
    out += '}';
  };
}

}  // namespace

Result<json::object> Session::callFunctionOn(const CallTarget& target, const ScriptText& function,
                                             const std::vector<Arg>& args, bool byValue,
                                             const Deadline& deadline) const {
  return answerOf(callWriting("Runtime.callFunctionOn",
                              functionOnParams(target, function, args, byValue), deadline));
}

Connection::Pending Session::startFunctionOn(const CallTarget& target, const ScriptText& function,
                                             const std::vector<Arg>& args, bool byValue,
                                             const Deadline& deadline) const {
  return connection_->startWriting(id_, "Runtime.callFunctionOn",
                                   functionOnParams(target, function, args, byValue), deadline);
}

Result<json::object> Session::evaluate(const std::string& uniqueContextId,
                                       std::string_view expression,
                                       const Deadline& deadline) const {
  // The result always comes by value, so a successful answer leaves no remote object for the
  // caller to release.
  json::object params{{"expression", expression},
                      {"uniqueContextId", uniqueContextId},
                      {"returnByValue", true},
                      {"awaitPromise", true}};
  return answerOf(call("Runtime.evaluate", params, deadline));
}

void Session::release(std::string objectId) const {
  // Accepting an empty ID lets callers pass whatever stringAt found, and a default-made session
  // has no connection to send on.
  if (!connection_ || objectId.empty()) return;
  connection_->send(id_, "Runtime.releaseObject", {{"objectId", std::move(objectId)}});
}

json::value remoteValue(const json::object& remote) {
  // A present "value" comes first, even when it is null. With "unserializableValue" set to "NaN"
  // the result is the string "NaN", and with neither field, as for undefined, it is null.
  if (auto* value = remote.if_contains("value")) return *value;
  if (auto unserializable = stringAt(remote, "unserializableValue"); !unserializable.empty())
    return json::value(unserializable);
  return nullptr;
}

}  // namespace brovik::cdp
