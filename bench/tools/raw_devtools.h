#pragma once

// The least a DevTools client can be, for the raw side of a measurement: one blocking WebSocket
// to the browser, numbered calls, each reply handed back as the text the browser wrote. No
// threads, no queues, no value trees: a caller that needs a value parses the reply itself, as
// far as the daemon does for the action it is compared with. Events read while a reply is
// awaited go to the handler set with onEvent, or nowhere.
//
// The browser writes its messages in one layout ({"id":N,"result":...,"sessionId":"..."} and
// {"method":"...","params":...,"sessionId":"..."}), which the text readers below rely on.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <boost/url.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

class RawDevTools {
 public:
  using EventHandler = std::function<void(std::string_view message)>;

  // Connects to the browser's own endpoint on 127.0.0.1:port, as /json/version names it.
  explicit RawDevTools(int port) : socket_(ioc_), ws_(socket_) {
    std::string path = endpointPath(port);
    boost::beast::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    if (ec) fail("cannot reach the browser's WebSocket: " + ec.message());
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    ws_.read_message_max(std::size_t(1) << 30);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path, ec);
    if (ec) fail("the browser refused the WebSocket: " + ec.message());
    ws_.text(true);
  }
  RawDevTools(const RawDevTools&) = delete;
  RawDevTools& operator=(const RawDevTools&) = delete;

  // Every event read from now on, while a reply is awaited or by nextEvent; none: dropped.
  // The handler may send but not call: a call inside would read on, past the reply the outer
  // call waits for.
  void onEvent(EventHandler handler) { onEvent_ = std::move(handler); }

  // Sends `method` to `session` ("" for the browser) with `params` as JSON text, without
  // waiting; its reply is skipped when it comes. Returns the call's id.
  int64_t sendJson(std::string_view session, std::string_view method, std::string_view params) {
    int64_t id = ++lastId_;
    out_.clear();
    out_ += "{\"id\":";
    out_ += std::to_string(id);
    out_ += ",\"method\":\"";
    out_ += method;
    out_ += '"';
    if (!session.empty()) {
      out_ += ",\"sessionId\":\"";
      out_ += session;
      out_ += '"';
    }
    out_ += ",\"params\":";
    out_ += params;
    out_ += '}';
    boost::beast::error_code ec;
    ws_.write(boost::asio::buffer(out_), ec);
    if (ec) fail(std::string(method) + ": the browser's WebSocket failed: " + ec.message());
    return id;
  }
  int64_t send(std::string_view session, std::string_view method,
               const boost::json::object& params = {}) {
    return sendJson(session, method, boost::json::serialize(params));
  }

  // The reply to a call, whatever it says. The text lives until the next read.
  std::string_view attempt(std::string_view session, std::string_view method,
                           const boost::json::object& params = {}) {
    return replyTo(send(session, method, params));
  }
  // The same, but a failed call ends the process.
  std::string_view call(std::string_view session, std::string_view method,
                        const boost::json::object& params = {}) {
    std::string_view reply = attempt(session, method, params);
    if (auto error = errorOf(reply)) fail(std::string(method) + " failed: " + *error);
    return reply;
  }
  // The reply's `result` as a value, from a parse of the whole reply: for the calls whose reply
  // the daemon parses whole too, which is all but the accessibility trees.
  boost::json::object callParsed(std::string_view session, std::string_view method,
                                 const boost::json::object& params = {}) {
    auto reply = boost::json::parse(call(session, method, params));
    auto* result = reply.as_object().if_contains("result");
    return result && result->is_object() ? std::move(result->get_object()) : boost::json::object{};
  }

  // The next message, reply or event, for a caller that keeps several calls in flight. The
  // text lives until the next read.
  std::string_view nextMessage() {
    buffer_.consume(buffer_.size());
    boost::beast::error_code ec;
    ws_.read(buffer_, ec);
    if (ec) fail("the browser's WebSocket failed: " + ec.message());
    auto data = buffer_.cdata();
    std::string_view message(static_cast<const char*>(data.data()), data.size());
    if (!idOf(message) && onEvent_) onEvent_(message);
    return message;
  }

  // The reply to call `id`, sent earlier; what comes before it is skipped.
  std::string_view replyTo(int64_t id) {
    for (;;) {
      std::string_view message = nextMessage();
      if (idOf(message) == id) return message;
    }
  }

  // A flattened session on `targetId`.
  std::string attach(std::string_view targetId) {
    auto attached =
        callParsed("", "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    return std::string(attached.at("sessionId").as_string());
  }

  // The next event (also given to the handler). The text lives until the next read.
  std::string_view nextEvent() {
    for (;;) {
      std::string_view message = nextMessage();
      if (!idOf(message)) return message;
    }
  }
  // Reads until an event `method` of `session` ("" for the browser's own).
  void waitEvent(std::string_view session, std::string_view method) {
    for (;;) {
      std::string_view event = nextEvent();
      if (methodOf(event) == method && sessionOf(event) == session) return;
    }
  }

  // ---- reading the browser's text ----

  // The id of a reply; none for an event.
  static std::optional<int64_t> idOf(std::string_view message) {
    constexpr std::string_view kId = "{\"id\":";
    if (!message.starts_with(kId)) return std::nullopt;
    int64_t id = 0;
    auto [end, ec] =
        std::from_chars(message.data() + kId.size(), message.data() + message.size(), id);
    if (ec != std::errc()) return std::nullopt;
    return id;
  }
  // The error a reply carries, as "message (data)"; none when it succeeded.
  static std::optional<std::string> errorOf(std::string_view reply) {
    auto comma = reply.find(',');
    if (comma == std::string_view::npos || !reply.substr(comma).starts_with(",\"error\":"))
      return std::nullopt;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(reply, ec);
    const boost::json::value* error = ec ? nullptr : parsed.as_object().if_contains("error");
    if (!error || !error->is_object()) return std::string(reply);
    std::string text;
    if (auto* m = error->as_object().if_contains("message"); m && m->is_string())
      text = m->get_string();
    if (auto* d = error->as_object().if_contains("data"); d && d->is_string())
      text += " (" + std::string(d->get_string()) + ")";
    return text;
  }
  // The text of a reply's `result` value, without the rest of the message.
  static std::string_view resultOf(std::string_view reply) {
    constexpr std::string_view kResult = ",\"result\":";
    auto at = reply.find(kResult);
    if (at == std::string_view::npos) fail("a reply without a result");
    return stripSession(reply).substr(at + kResult.size());
  }
  static std::string_view methodOf(std::string_view event) {
    constexpr std::string_view kMethod = "{\"method\":\"";
    if (!event.starts_with(kMethod)) return {};
    event.remove_prefix(kMethod.size());
    return event.substr(0, event.find('"'));
  }
  // The session a message came from; "" for the browser's own.
  static std::string_view sessionOf(std::string_view message) {
    constexpr std::string_view kSession = ",\"sessionId\":\"";
    if (!message.ends_with("\"}")) return {};
    auto at = message.rfind(kSession);
    if (at == std::string_view::npos) return {};
    auto id = message.substr(at + kSession.size());
    id.remove_suffix(2);
    return id.find('"') == std::string_view::npos ? id : std::string_view();
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  }

  // The path of the browser's WebSocket, from GET /json/version on 127.0.0.1:port.
  std::string endpointPath(int port) {
    namespace http = boost::beast::http;
    boost::asio::ip::tcp::socket socket(ioc_);
    boost::beast::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    if (ec) fail("no browser answers on port " + std::to_string(port) + ": " + ec.message());
    http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!ec) http::read(socket, buffer, response, ec);
    if (ec || response.result() != http::status::ok)
      fail("the browser's /json/version did not answer");
    auto version = boost::json::parse(response.body(), ec);
    auto* url = ec || !version.is_object()
                    ? nullptr
                    : version.as_object().if_contains("webSocketDebuggerUrl");
    if (!url || !url->is_string()) fail("the browser's /json/version names no WebSocket");
    auto parsed = boost::urls::parse_uri(std::string_view(url->get_string()));
    if (!parsed) fail("the browser's WebSocket URL does not parse");
    return std::string(parsed->encoded_target());
  }

  // The message without its closing brace and its trailing sessionId member.
  static std::string_view stripSession(std::string_view message) {
    auto session = sessionOf(message);
    size_t cut = 1;  // the closing brace
    if (!session.empty()) cut += std::string_view(",\"sessionId\":\"\"").size() + session.size();
    return message.substr(0, message.size() - cut);
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws_;
  boost::beast::flat_buffer buffer_;
  std::string out_;
  int64_t lastId_ = 0;
  EventHandler onEvent_;
};

}  // namespace bench
