/*
 * Runs JavaScript in a page over the browser's DevTools protocol and turns each reply into the
 * script's RemoteObject or an Error. callFunctionOn and evaluateIn build the parameters and send
 * them through sessionCall, which repeats a call refused as not attached; answerOf then separates
 * a result from a thrown exception. Remote objects to be dropped pass through releaseLater into
 * one process-wide queue, which a background thread empties one item at a time. The queue refers
 * to connections weakly, so a pending release doesn't keep one alive.
 */
#include "daemon/cdp/remote.h"

#include <boost/json.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "daemon/base/json_writer.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// The deadline given to each release: the queue has a single thread, so a page that doesn't answer
// holds up the releases behind it for this long.
constexpr auto kReleaseLimit = std::chrono::seconds(5);
// Serves as the sleep between tries and as the least time that must remain for another one: with 8
// ms left, sessionCall returns the refusal without sleeping.
constexpr auto kNotAttachedPause = std::chrono::milliseconds(10);

// A missing key and a value of another type both give an empty string, so callers need only test
// for emptiness.
std::string text(const json::object& object, std::string_view key) {
  if (auto* value = object.if_contains(key); value && value->is_string())
    return std::string(value->get_string());
  return {};
}

// The exception's own line ("TypeError: x is not a function"), without the stack the browser
// appends; for a thrown non-error, its value.
Error exceptionError(const json::object& details) {
  if (auto* exception = details.if_contains("exception"); exception && exception->is_object()) {
    const json::object& thrown = exception->get_object();
    std::string description = text(thrown, "description");
    if (!description.empty()) {
      // Cuts at the first stack line: "TypeError: x is not a function\n    at f" keeps the part
      // before the newline. A message of several lines without that marker stays whole.
      if (auto stack = description.find("\n    at "); stack != std::string::npos)
        description.resize(stack);
      return Error{description};
    }
    if (auto* value = thrown.if_contains("value")) {
      if (value->is_string()) return Error{std::string(value->get_string())};
      return Error{writeJson(*value)};
    }
  }
  // Reached when there is no exception object, or when it has neither a description nor a value,
  // as with a thrown undefined.
  std::string message = text(details, "text");
  return Error{message.empty() ? "the script threw an exception" : message};
}

// Remote objects that came back with an exception; nobody holds them.
void releaseThrown(Connection& connection, const std::string& session, const json::object& reply) {
  // Accepts null so that if_contains can be passed in directly. Primitives carry no objectId and
  // are skipped.
  auto drop = [&](const json::value* remote) {
    if (!remote || !remote->is_object()) return;
    std::string id = text(remote->get_object(), "objectId");
    if (!id.empty()) releaseLater(connection.shared_from_this(), session, id);
  };
  drop(reply.if_contains("result"));
  if (auto* details = reply.if_contains("exceptionDetails"); details && details->is_object())
    drop(details->get_object().if_contains("exception"));
}

// The RemoteObject of a script call's answer, or its exception as an error.
Result<json::object> answerOf(Connection& connection, const std::string& session,
                              Result<json::object> reply) {
  // A failed call keeps its error unchanged, because contextLost recognises a lost context by the
  // message.
  if (!reply) return fail(reply.error());
  if (auto* details = reply->if_contains("exceptionDetails"); details && details->is_object()) {
    Error error = exceptionError(details->get_object());
    releaseThrown(connection, session, *reply);
    return fail(std::move(error));
  }
  auto* result = reply->if_contains("result");
  if (!result || !result->is_object()) return fail("the browser sent no result");
  return std::move(result->get_object());
}

// One thread drops released objects for every page, so a handle's destructor never waits on
// the browser.
class Releaser {
 public:
  // The instance is never deleted: the detached thread uses its mutex and queue for as long as the
  // process runs, so destroying them at exit would pull them from under it.
  static Releaser& instance() {
    static Releaser* releaser = new Releaser();  // lives until the process ends
    return *releaser;
  }

  void add(std::weak_ptr<Connection> connection, std::string session, std::string objectId) {
    std::lock_guard lock(mu_);
    queue_.push_back(Item{std::move(connection), std::move(session), std::move(objectId)});
    ready_.notify_one();
  }

 private:
  struct Item {
    std::weak_ptr<Connection> connection;
    std::string session;
    std::string objectId;
  };

  Releaser() {
    std::thread([this] {
      for (;;) {
        Item item;
        {
          // The lock ends with this block, before the browser call, so add() never waits for a
          // release in progress.
          std::unique_lock lock(mu_);
          // The predicate covers spurious wakeups and items queued before the thread started
          // waiting.
          ready_.wait(lock, [&] { return !queue_.empty(); });
          item = std::move(queue_.front());
          queue_.pop_front();
        }
        // If the connection is gone or closed, the item is simply dropped. Otherwise the shared
        // pointer keeps the connection alive during the call, and if it turns out to be the last
        // owner, the connection is destroyed on this thread. The reply is ignored.
        if (auto connection = item.connection.lock(); connection && !connection->isClosed())
          (void)connection->call(item.session, "Runtime.releaseObject",
                                 {{"objectId", item.objectId}}, Deadline::in(kReleaseLimit));
      }
    }).detach();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
};

}  // namespace

// Sends {"objectId": ...} instead of {"value": ...}. Passing the ID to the converting constructor
// would hand the function a plain string, not the object.
Arg Arg::object(const std::string& objectId) {
  Arg arg;
  arg.callArgument_ = {{"objectId", objectId}};
  return arg;
}

Result<json::object> sessionCall(Connection& connection, const std::string& sessionId,
                                 std::string_view method, const json::object& params,
                                 const Deadline& deadline) {
  for (;;) {
    auto reply = connection.call(sessionId, method, params, deadline);
    // Only this refusal is repeated; a success or any other error returns at once. When time runs
    // short, the caller gets the refusal itself rather than a timeout error.
    if (reply ||
        reply.error().message.find("Not attached to an active page") == std::string::npos ||
        deadline.remaining() < kNotAttachedPause)
      return reply;
    std::this_thread::sleep_for(kNotAttachedPause);
  }
}

// The text "(a) => a + 1" is sent as "function() { return ((a) => a + 1\n).apply(this, arguments);
// }". The newline matters: without it, a function text ending in a // comment would swallow the
// closing parenthesis.
Result<json::object> callFunctionOn(Connection& connection, const CallTarget& target,
                                    std::string_view function, const std::vector<Arg>& args,
                                    bool byValue, const Deadline& deadline) {
  // Called through a plain function, so that an arrow function's `this` is the target too.
  std::string declaration =
      fmt::format("function() {{ return ({}\n).apply(this, arguments); }}", function);
  json::array arguments;
  for (const auto& arg : args) arguments.push_back(arg.callArgument());
  json::object params{{"functionDeclaration", declaration},
                      {"arguments", std::move(arguments)},
                      {"returnByValue", byValue},
                      {"awaitPromise", true}};
  // Only one of the two is sent, and the object wins if both are set.
  if (!target.objectId.empty())
    params["objectId"] = target.objectId;
  else
    params["uniqueContextId"] = target.uniqueContextId;

  return answerOf(
      connection, target.sessionId,
      sessionCall(connection, target.sessionId, "Runtime.callFunctionOn", params, deadline));
}

Result<json::object> evaluateIn(Connection& connection, const std::string& sessionId,
                                const std::string& uniqueContextId, std::string_view expression,
                                const Deadline& deadline) {
  json::object params{{"expression", expression},
                      {"uniqueContextId", uniqueContextId},
                      {"returnByValue", true},
                      {"awaitPromise", true}};
  return answerOf(connection, sessionId,
                  sessionCall(connection, sessionId, "Runtime.evaluate", params, deadline));
}

// NaN comes back as the string "NaN", so a caller can't tell it from a script that returned that
// text. Undefined has neither field and gives null.
json::value remoteValue(const json::object& remote) {
  if (auto* value = remote.if_contains("value")) return *value;
  if (auto unserializable = text(remote, "unserializableValue"); !unserializable.empty())
    return json::value(unserializable);
  return nullptr;
}

// Matches on the message text, so code that rewrites an error before this check must keep these
// phrases.
bool contextLost(const Error& error) {
  const std::string& m = error.message;
  return m.find("uniqueContextId not found") != std::string::npos ||
         m.find("Cannot find context with specified id") != std::string::npos ||
         m.find("Execution context was destroyed") != std::string::npos ||
         m.find("Inspected target navigated or closed") != std::string::npos;
}

void releaseLater(const std::shared_ptr<Connection>& connection, std::string sessionId,
                  std::string objectId) {
  if (!connection || objectId.empty()) return;
  Releaser::instance().add(connection, std::move(sessionId), std::move(objectId));
}

}  // namespace brovik::cdp
