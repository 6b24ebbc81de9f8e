#pragma once

// What the latency tools share: a keep-alive client of the daemon's /command, a fixture web
// server, the raw DevTools client (raw_devtools.h), percentiles and a way to give up.

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/base/json_writer.h"
#include "raw_devtools.h"

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

inline constexpr auto kCallLimit = std::chrono::seconds(60);

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// One keep-alive connection to the daemon's /command.
// A fixture web server on a free 127.0.0.1 port for the rest of the process: a thread per
// connection, keep-alive, each request answered by `answer` from its target. Returns the port.
using PageAnswer = std::function<http::response<http::string_body>(std::string_view target)>;
inline int servePages(PageAnswer answer) {
  auto ioc = std::make_shared<asio::io_context>();
  auto acceptor =
      std::make_shared<tcp::acceptor>(*ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acceptor->local_endpoint().port();
  std::thread([ioc, acceptor, answer = std::move(answer)] {
    for (;;) {
      tcp::socket socket(*ioc);
      beast::error_code ec;
      acceptor->accept(socket, ec);
      if (ec) return;
      std::thread([socket = std::move(socket), answer]() mutable {
        beast::flat_buffer buffer;
        for (;;) {
          http::request<http::string_body> request;
          beast::error_code ec;
          http::read(socket, buffer, request, ec);
          if (ec) return;
          auto response = answer(request.target());
          response.version(request.version());
          response.keep_alive(request.keep_alive());
          response.prepare_payload();
          http::write(socket, response, ec);
          if (ec || !request.keep_alive()) return;
        }
      }).detach();
    }
  }).detach();
  return port;
}

class DaemonClient {
 public:
  explicit DaemonClient(int port) : stream_(ioc_) {
    beast::error_code ec;
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) die("cannot reach the daemon on port " + std::to_string(port) + ": " + ec.message());
  }

  // The reply body, as the daemon wrote it.
  std::string post(const json::object& body) {
    http::request<http::string_body> request{http::verb::post, "/command", 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = brovik::writeJson(body);
    request.prepare_payload();
    stream_.expires_after(kCallLimit);
    beast::error_code ec;
    http::write(stream_, request, ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    if (!ec) http::read(stream_, buffer_, parser, ec);
    if (ec) die("daemon request failed: " + ec.message());
    return parser.release().body();
  }

  // The reply's data, or the process ends with the reply's error.
  json::value command(const std::string& action, const json::object& params) {
    boost::system::error_code ec;
    json::value reply = json::parse(post({{"action", action}, {"params", params}}), ec);
    if (ec || !reply.is_object()) die("the daemon sent no JSON object");
    auto& object = reply.get_object();
    if (!object.at("success").as_bool())
      die(action + " failed: " + std::string(object.at("error").as_string()));
    if (auto* data = object.if_contains("data")) return *data;
    return nullptr;
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

}  // namespace bench
