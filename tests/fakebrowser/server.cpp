// FakeBrowser's networking: one server thread serving HTTP and WebSocket upgrades on one port.

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <deque>
#include <exception>
#include <future>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser_impl.h"

namespace brovik::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Errors are ignored because the socket may already be disconnected or closed: an abrupt shutdown
// closes it, and closed() closes it again when the pending read fails. Closing also cancels the
// pending operations, whose handlers hold the references that keep a connection alive.
void closeSocket(tcp::socket& socket) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Never fails. Text that is not a JSON object keeps only `raw`, and a field of the wrong type
// keeps its default, so an id sent as "7" is not taken over. onMessage relies on this to record
// malformed input as well.
Message parseMessage(std::string text) {
  Message message;
  message.raw = std::move(text);
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(message.raw, ec);
  if (ec || !value.is_object()) return message;
  const boost::json::object& object = value.as_object();
  if (const auto* id = object.if_contains("id"); id && id->is_int64()) message.id = id->as_int64();
  if (const auto* method = object.if_contains("method"); method && method->is_string()) {
    message.method = method->as_string();
  }
  if (const auto* params = object.if_contains("params"); params && params->is_object()) {
    message.params = params->as_object();
  }
  if (const auto* session = object.if_contains("sessionId"); session && session->is_string()) {
    message.sessionId = session->as_string();
  }
  return message;
}

}  // namespace

// Kept alive by the handlers of its pending operations, since the server's lists hold only weak
// pointers. The outstanding read is the one that notices the end of the connection and does the
// bookkeeping in closed().
class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(FakeBrowser::Impl& impl, beast::tcp_stream stream)
      : impl_(impl), ws_(std::move(stream)) {}

  void start(http::request<http::string_body> request) {
    request_ = std::move(request);
    // 64 << 20 is 67108864 bytes (64 MiB). A longer message fails the read, which ends the
    // session.
    ws_.read_message_max(64u << 20);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      // `open_` is still false here, so the client was never counted and closed() must not uncount
      // it.
      if (ec) return self->shutdown(CloseMode::abrupt);
      // Set before clientOpened() announces the client, because send() drops text while the
      // session is not open.
      self->open_ = true;
      self->ws_.text(true);
      self->impl_.clientOpened(self);
      self->read();
    });
  }

  void send(std::string text) {
    if (!open_) return;
    queue_.push_back(std::move(text));
    // Beast allows one write at a time. The text being written stays at the front of the queue, so
    // a size of 1 means that nothing was in progress. With A being written, sending B makes the
    // size 2, and B waits until A's completion handler calls writeNext().
    if (queue_.size() == 1) writeNext();
  }

  // Leaves `open_` and the client count alone: either way of closing makes the pending read fail,
  // and closed() then updates both. A closeFrame request before the handshake is done has no
  // WebSocket to close, so it falls through to closing the socket.
  void shutdown(CloseMode mode) override {
    if (mode == CloseMode::closeFrame && open_) {
      if (closing_) return;
      closing_ = true;
      ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](auto) {});
      return;
    }
    closeSocket(beast::get_lowest_layer(ws_).socket());
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->closed();
      std::string text = beast::buffers_to_string(self->buffer_.data());
      // Beast appends to the buffer, so without this the next message would begin with the text of
      // this one.
      self->buffer_.consume(self->buffer_.size());
      self->impl_.onMessage(self, std::move(text));
      // The next read starts only after onMessage() returns, so messages of one client are handled
      // one by one in arrival order.
      self->read();
    });
  }

  void writeNext() {
    // The buffer only points at the string, which must stay in place until the write completes.
    // Adding to the end of a deque does not move its elements, so send() may queue more meanwhile.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->queue_.clear();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->writeNext();
                    });
  }

  void closed() {
    closeSocket(beast::get_lowest_layer(ws_).socket());
    // Lets clientClosed() run once at most, and only for a session that clientOpened() has
    // counted.
    if (!open_) return;
    open_ = false;
    queue_.clear();
    impl_.clientClosed();
  }

  FakeBrowser::Impl& impl_;
  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool open_ = false;
  bool closing_ = false;  // Beast allows one close at a time
};

namespace {

// Loops through read(), onRequest() and write() while the connection is kept alive. Like
// WsSession, it lives only as long as a pending handler refers to it.
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(FakeBrowser::Impl& impl, tcp::socket socket)
      : impl_(impl), stream_(std::move(socket)) {}

  void read() {
    // Each request needs a fresh message to be parsed into. `buffer_` is kept, since it may
    // already hold the start of the next request.
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->shutdown(CloseMode::abrupt);
                       self->onRequest();
                     });
  }

  void shutdown(CloseMode) override { closeSocket(stream_.socket()); }

 private:
  void onRequest() {
    HttpRequest request{std::string(request_.method_string()), std::string(request_.target()),
                        std::string(request_[http::field::host]), websocket::is_upgrade(request_)};
    std::optional<HttpReply> reply = impl_.httpReply(request);
    // No reply means an accepted upgrade: the stream moves to a WsSession, which is tracked
    // separately so that stop() can cut it. Nothing new is started on this object, so it goes away
    // after the handler returns.
    if (!reply) {
      auto client = std::make_shared<WsSession>(impl_, std::move(stream_));
      impl_.track(client);
      client->start(std::move(request_));
      return;
    }
    switch (reply->kind) {
      case HttpReply::Kind::hang:
        return drain();
      case HttpReply::Kind::close:
        return shutdown(CloseMode::abrupt);
      case HttpReply::Kind::answer:
        // A refused upgrade is answered and then closed, even if the client asked for keep-alive.
        return write(*reply, !request.upgrade && request_.keep_alive());
    }
  }

  void write(const HttpReply& reply, bool keepAlive) {
    // Shared with the completion handler, because the response must outlive the asynchronous
    // write.
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request_.version());
    response->result(reply.status);
    response->set(http::field::content_type, reply.contentType);
    response->body() = reply.body;
    response->keep_alive(keepAlive);
    // Derives Content-Length from the body, so it has to follow the body assignment.
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) return self->shutdown(CloseMode::abrupt);
                        self->read();
                      });
  }

  // Holds the connection open, unanswered, until the peer or the server closes it.
  void drain() {
    // Some operation must stay pending: it holds the reference that keeps this object alive, and
    // it fails when the connection closes. Bytes that arrive are thrown away.
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->drain();
                            });
  }

  FakeBrowser::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::array<char, 1024> scratch_{};
};

}  // namespace

// On failure only `status` tells: the thread is never started, and runOnServer() and stop() return
// early because it is not joinable.
FakeBrowser::Impl::Impl(std::uint16_t requestedPort)
    : work(asio::make_work_guard(io)), acceptor(io), rng(std::random_device{}()) {
  {
    // No other thread exists yet, but randomHex() requires the lock.
    std::lock_guard lock(mu);
    std::string hex = randomHex(32);
    browserId = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                            hex.substr(16, 4), hex.substr(20, 12));
  }
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), requestedPort);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Read back from the socket, because a requested port of 0 lets the system choose one.
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) {
    status = failf("fake browser cannot listen on 127.0.0.1:{}: {}", requestedPort, ec.message());
    return;
  }
  // Started before the thread exists, so nothing else can touch the acceptor at the same time.
  accept();
  thread = std::thread([this] {
    try {
      io.run();
    } catch (const std::exception& e) {
      fmt::print(stderr, "fake browser server thread: {}\n", e.what());
    }
  });
}

FakeBrowser::Impl::~Impl() { stop(); }

void FakeBrowser::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Ends the loop once stop() has closed the acceptor. While it is open, a failed accept only
    // skips that connection.
    if (!acceptor.is_open()) return;
    if (!ec) {
      // Small replies must not sit behind Nagle's algorithm.
      socket.set_option(tcp::no_delay(true), ec);
      auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
      track(connection);
      connection->read();
    }
    accept();
  });
}

void FakeBrowser::Impl::track(const std::shared_ptr<Connection>& connection) {
  // Pruning on each insertion keeps finished connections from piling up in the list.
  std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
  connections.push_back(connection);
}

void FakeBrowser::Impl::clientOpened(const std::shared_ptr<WsSession>& client) {
  std::erase_if(clients, [](const auto& weak) { return weak.expired(); });
  clients.push_back(client);
  std::lock_guard lock(mu);
  ++clientCount;
  changed.notify_all();
}

void FakeBrowser::Impl::clientClosed() {
  std::lock_guard lock(mu);
  --clientCount;
  changed.notify_all();
}

std::optional<HttpReply> FakeBrowser::Impl::httpReply(const HttpRequest& request) {
  HttpHandler handler;
  {
    std::lock_guard lock(mu);
    httpRequests.push_back(request);
    // Copied so that it runs without `mu`, which is not recursive: a handler that calls back into
    // something taking the lock would otherwise deadlock.
    handler = httpHandler;
  }
  if (handler) {
    try {
      if (std::optional<HttpReply> reply = handler(request)) return reply;
    } catch (const std::exception& e) {
      return HttpReply::answer(500, e.what());
    }
  }
  if (request.upgrade) {
    // The target is compared whole, so a wrong browser id or an added query string gets the 404
    // below.
    if (request.method == "GET" && request.target == webSocketPath()) return std::nullopt;
    return HttpReply::answer(404, "");
  }
  if (request.method == "GET" && request.target == "/json/version") {
    return HttpReply::answer(200, fake::versionBody(port, browserId));
  }
  return HttpReply::answer(404, "");
}

void FakeBrowser::Impl::onMessage(const std::shared_ptr<WsSession>& from, std::string text) {
  Message message = parseMessage(std::move(text));
  Handler handler;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, session] : sessions) {
      if (id == message.sessionId) message.targetId = session.targetId;
    }
    // Recorded before the handler runs, so a message is already visible by the time its reply
    // arrives.
    messages.push_back(message);
    changed.notify_all();
    // A handler for this very session wins over one registered for the method with an empty
    // session id.
    auto found = handlers.find({message.method, message.sessionId});
    if (found == handlers.end()) found = handlers.find({message.method, ""});
    if (found != handlers.end()) handler = found->second;
  }
  // Only calls are answered; anything else is recorded and ignored.
  if (message.method.empty() || message.id < 0) return;
  Reply reply = Reply::builtin();
  if (handler) {
    try {
      reply = handler(message);
    } catch (const std::exception& e) {
      // Turned into a reply because an exception leaving io.run() would end the server thread.
      reply = Reply::error(-32603, fmt::format("fake browser handler threw: {}", e.what()));
    }
  }
  deliver(from, message, std::move(reply));
}

void FakeBrowser::Impl::deliver(const std::shared_ptr<WsSession>& to, const Message& call,
                                Reply reply) {
  if (reply.kind == Reply::Kind::builtin) reply = simulate(call);
  if (reply.kind == Reply::Kind::hang) return;
  std::weak_ptr<WsSession> target = to;
  // Kept apart from `target`, because an expired weak pointer looks the same as a null one: a
  // delayed reply to a client that has gone must not turn into a broadcast.
  bool everyone = !to;
  std::function<void()> act;
  if (reply.kind == Reply::Kind::close) {
    act = [this, target, everyone] {
      if (everyone) return closeClients(CloseMode::abrupt);
      if (auto client = target.lock()) client->shutdown(CloseMode::abrupt);
    };
  } else {
    act = [this, target, everyone, text = replyText(call, reply)] {
      if (everyone) return broadcast(text);
      if (auto client = target.lock()) client->send(text);
    };
  }
  if (reply.delay.count() > 0) return later(reply.delay, std::move(act));
  act();
}

void FakeBrowser::Impl::broadcast(const std::string& text) {
  // Sending only starts or queues a write; completion handlers run later, so `clients` cannot
  // change during the loop.
  for (const auto& weak : clients) {
    if (auto client = weak.lock()) client->send(text);
  }
}

void FakeBrowser::Impl::closeClients(CloseMode mode) {
  for (const auto& weak : clients) {
    if (auto client = weak.lock()) client->shutdown(mode);
  }
}

void FakeBrowser::Impl::later(std::chrono::milliseconds wait, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(io, wait);
  // The handler owns its timer. Otherwise the timer would be destroyed on return, which cancels
  // the wait.
  timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
    if (!ec) fn();
  });
}

void FakeBrowser::Impl::runOnServer(const std::function<void()>& fn) {
  {
    std::lock_guard lock(mu);
    if (stopped || !thread.joinable()) return;
  }
  // Waiting here for a task queued on this same thread would never end.
  if (thread.get_id() == std::this_thread::get_id()) return fn();
  // Shared because the caller may leave early when `io` stops while the queued task still holds
  // the promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  asio::post(io, [fn, done] {
    fn();
    done->set_value();
  });
  // `fn` refers to the caller's locals, so return only once it has run or never will: after
  // stop() the server thread runs nothing more.
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (io.stopped()) return;
  }
}

// May be called repeatedly and from any thread. Only the first call closes things; later ones just
// join if the thread is still joinable.
void FakeBrowser::Impl::stop() {
  bool first = false;
  {
    std::lock_guard lock(mu);
    first = !stopped;
    stopped = true;
  }
  if (!thread.joinable()) return;
  bool onServer = thread.get_id() == std::this_thread::get_id();
  if (first) {
    // Runs on the server thread, which alone may touch the acceptor and `connections`. io.stop()
    // is needed because the work guard would keep run() from returning.
    auto closeAll = [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      for (const auto& weak : connections) {
        if (auto connection = weak.lock()) connection->shutdown(CloseMode::abrupt);
      }
      io.stop();
    };
    if (onServer) {
      closeAll();
    } else {
      asio::post(io, closeAll);
    }
  }
  // From a handler the join waits for the destructor.
  if (!onServer) thread.join();
}

// Wire texts.

std::string versionBody(std::uint16_t port, std::string_view browserId) {
  boost::json::object body;
  body["Browser"] = "Chrome/156.0.0.0";
  body["Protocol-Version"] = "1.3";
  body["webSocketDebuggerUrl"] = webSocketUrl(port, browserId);
  return writeJson(body);
}

std::string webSocketUrl(std::uint16_t port, std::string_view browserId) {
  return fmt::format("ws://127.0.0.1:{}/devtools/browser/{}", port, browserId);
}

std::string replyText(const Message& call, const Reply& reply) {
  boost::json::object out;
  out["id"] = call.id;
  if (reply.kind == Reply::Kind::error) {
    out["error"] = boost::json::object{{"code", reply.code}, {"message", reply.message}};
  } else {
    out["result"] = reply.result;
  }
  // Echoes the caller's session, so a call with id 7 in session "S" is answered with both; a call
  // without a session gets no such field.
  if (!call.sessionId.empty()) out["sessionId"] = call.sessionId;
  return writeJson(out);
}

std::string eventText(std::string_view method, boost::json::object params,
                      std::string_view sessionId) {
  boost::json::object out;
  // An event carries no id, which is how a client tells it from a reply.
  out["method"] = method;
  out["params"] = std::move(params);
  if (!sessionId.empty()) out["sessionId"] = sessionId;
  return writeJson(out);
}

}  // namespace brovik::fake
