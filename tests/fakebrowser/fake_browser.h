#pragma once

// A scripted DevTools peer for tests: answers /json/version and one WebSocket endpoint on
// 127.0.0.1, simulates the target and session bookkeeping the daemon relies on, lets a test
// script any method, and records every message it receives.

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik::fake {

// One WebSocket message received from the client, in arrival order.
struct Message {
  std::int64_t id = -1;        // -1 when the message has no integer "id"
  std::string method;          // "" when absent or when the text is not a JSON object
  boost::json::object params;  // empty when absent
  std::string sessionId;       // "" for browser-level messages
  std::string targetId;        // the target of `sessionId` when the fake knows the session
  std::string raw;             // the text exactly as received
};

// What the fake does with a call.
struct Reply {
  enum class Kind { builtin, result, error, hang, close };
  Kind kind = Kind::builtin;
  boost::json::object result;          // for `result`
  int code = 0;                        // for `error`
  std::string message;                 // for `error`
  std::chrono::milliseconds delay{0};  // for `result`, `error` and `close`

  static Reply builtin();                             // the built-in simulation answers
  static Reply ok(boost::json::object result = {});   // {"id":..,"result":{..}}
  static Reply error(int code, std::string message);  // {"id":..,"error":{code,message}}
  static Reply hang();                                // never answer
  static Reply close();                               // drop the connection, no answer
  Reply after(std::chrono::milliseconds wait) const;  // the same reply, sent `wait` later
};

// Runs on the fake's server thread. It may call any FakeBrowser method; events it emits are sent
// before its reply, as the browser does. It must not block for long: it holds up all traffic.
using Handler = std::function<Reply(const Message&)>;

struct TargetInfo {
  std::string targetId;
  std::string type;
  std::string title;
  std::string url;
  bool attached = false;
};

// One HTTP request received (WebSocket upgrades included).
struct HttpRequest {
  std::string method;
  std::string target;  // path and query, e.g. "/json/version"
  std::string host;    // the Host header
  bool upgrade = false;
};

struct HttpReply {
  enum class Kind { answer, hang, close };
  Kind kind = Kind::answer;
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json; charset=UTF-8";

  static HttpReply answer(unsigned status, std::string body = "");
  static HttpReply hang();   // keep the connection open and never answer
  static HttpReply close();  // close the connection without answering
};

// Returns std::nullopt to keep the built-in behaviour for that request (answer /json/version,
// accept the upgrade on the WebSocket path, 404 otherwise). Runs on the server thread.
using HttpHandler = std::function<std::optional<HttpReply>(const HttpRequest&)>;

enum class CloseMode {
  abrupt,      // the TCP connection just goes away, as when the browser dies
  closeFrame,  // a WebSocket close frame first
};

class FakeBrowser {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port chosen by the system) and serves on its own
  // thread until stop() or destruction.
  explicit FakeBrowser(std::uint16_t port = 0);
  ~FakeBrowser();
  FakeBrowser(FakeBrowser&&) noexcept;
  FakeBrowser& operator=(FakeBrowser&&) noexcept;

  const Status& started() const;  // the listen failure, if any
  std::uint16_t port() const;
  std::string browserId() const;
  std::string webSocketUrl() const;  // ws://127.0.0.1:<port>/devtools/browser/<id>
  std::string versionBody() const;   // the default /json/version body

  // HTTP side.
  void onHttp(HttpHandler handler);  // nullptr restores the built-in behaviour
  std::vector<HttpRequest> httpRequests() const;

  // Targets. New targets get a random 32-digit hex ID and their URL as title; a connected
  // client receives Target.targetCreated.
  std::string addTarget(std::string url = "about:blank", std::string type = "page");
  // As if the user closed the tab: Target.detachedFromTarget for each of its sessions, then
  // Target.targetDestroyed. False when there is no such target.
  bool removeTarget(const std::string& targetId);
  std::vector<TargetInfo> targets() const;
  std::string sessionFor(const std::string& targetId) const;  // latest session, or ""

  // Scripting. A handler for (method, sessionId) wins over one for (method, ""), which applies
  // to every session and to browser-level calls. Registering again replaces; nullptr removes.
  void on(std::string method, Handler handler);
  void on(std::string method, std::string sessionId, Handler handler);
  // Sends `reply` for `call` now, e.g. for a call that was left hanging.
  void answer(const Message& call, Reply reply);
  // These return false when no client is connected. Sent in call order to every client.
  bool emit(std::string method, boost::json::object params = {}, std::string sessionId = "");
  bool sendRaw(std::string text);

  // Connections.
  int clientCount() const;  // open WebSocket connections
  // True once exactly `count` WebSocket connections are open (0: all have gone).
  bool waitForClients(int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void closeClients(CloseMode mode = CloseMode::abrupt);  // the server keeps listening
  void stop();  // closes the listener and every connection; idempotent

  // Recording of WebSocket messages. Predicates run under the recorder's lock: keep them pure.
  std::vector<Message> messages() const;
  std::vector<Message> messages(std::string_view method) const;
  // The first recorded message (earlier ones included) matching `pred`, or nullopt at timeout.
  std::optional<Message> waitFor(std::function<bool(const Message&)> pred,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::optional<Message> waitForMethod(
      std::string_view method, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clearMessages();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Answers every HTTP request, WebSocket upgrades included, with one status and body: something
// on the port that is not a DevTools endpoint.
class StatusServer {
 public:
  explicit StatusServer(unsigned status, std::string body = "", std::uint16_t port = 0);
  const Status& started() const { return server_.started(); }
  std::uint16_t port() const { return server_.port(); }
  std::vector<HttpRequest> requests() const { return server_.httpRequests(); }

 private:
  FakeBrowser server_;
};

// Accepts TCP connections and reads the requests that arrive, but never answers.
class SilentServer {
 public:
  explicit SilentServer(std::uint16_t port = 0);
  const Status& started() const { return server_.started(); }
  std::uint16_t port() const { return server_.port(); }
  std::vector<HttpRequest> requests() const { return server_.httpRequests(); }

 private:
  FakeBrowser server_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago (0 if none could be found).
std::uint16_t unusedPort();

}  // namespace brovik::fake
