#pragma once

// Internals of FakeBrowser, shared by its networking (server.cpp) and its DevTools simulation
// (devtools.cpp). Everything under "server thread only" is touched by that thread alone; the
// rest is guarded by `mu`.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakebrowser/fake_browser.h"

namespace brovik::fake {

class WsSession;

// An open connection the server can cut (server thread only).
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void shutdown(CloseMode mode) = 0;
};

class FakeBrowser::Impl {
 public:
  explicit Impl(std::uint16_t port);
  ~Impl();

  // Networking (server.cpp).
  void accept();
  void track(const std::shared_ptr<Connection>& connection);
  void clientOpened(const std::shared_ptr<WsSession>& client);
  void clientClosed();
  std::optional<HttpReply> httpReply(const HttpRequest& request);
  void onMessage(const std::shared_ptr<WsSession>& from, std::string text);
  // Sends `reply` for `call` to `to`, or to every client when `to` is null.
  void deliver(const std::shared_ptr<WsSession>& to, const Message& call, Reply reply);
  void broadcast(const std::string& text);
  void closeClients(CloseMode mode);
  void later(std::chrono::milliseconds wait, std::function<void()> fn);
  // Runs `fn` on the server thread and waits for it (directly when already there).
  void runOnServer(const std::function<void()>& fn);
  void stop();

  // DevTools simulation (devtools.cpp). Called on the server thread.
  Reply simulate(const Message& call);
  void destroyTarget(const std::string& targetId);
  std::string newTarget(std::string url, std::string type);  // needs `mu` held

  std::string randomHex(std::size_t digits);  // needs `mu` held
  std::string webSocketPath() const { return "/devtools/browser/" + browserId; }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  boost::asio::ip::tcp::acceptor acceptor;
  Status status;
  std::uint16_t port = 0;
  std::string browserId;

  // Server thread only.
  std::vector<std::weak_ptr<Connection>> connections;
  std::vector<std::weak_ptr<WsSession>> clients;

  struct Session {
    std::string targetId;
    bool pageEnabled = false;
  };

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::mt19937_64 rng;
  std::vector<Message> messages;
  std::vector<HttpRequest> httpRequests;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  HttpHandler httpHandler;
  std::vector<TargetInfo> targets;
  std::vector<std::pair<std::string, Session>> sessions;  // in attach order
  int clientCount = 0;
  int isolatedWorlds = 0;  // made by Page.createIsolatedWorld, numbering their contexts
  bool stopped = false;

  std::thread thread;  // last: joined before anything above goes away
};

// Wire texts, written through the daemon's JSON writer.
std::string versionBody(std::uint16_t port, std::string_view browserId);
std::string webSocketUrl(std::uint16_t port, std::string_view browserId);
std::string replyText(const Message& call, const Reply& reply);
std::string eventText(std::string_view method, boost::json::object params,
                      std::string_view sessionId);
boost::json::object targetInfoJson(const TargetInfo& info);

}  // namespace brovik::fake
