#pragma once

// An in-process daemon attached to the fake browser, and plain HTTP requests to it.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/actions/catalog.h"
#include "daemon/core/daemon.h"
#include "fakebrowser/fake_browser.h"

namespace brovik::protocol {

// A POST of `body` to 127.0.0.1:port`target` (a GET when `body` is empty); the whole reply,
// or nullopt when none came.
inline std::optional<boost::beast::http::response<boost::beast::http::string_body>> exchange(
    int port, const std::string& target, const std::string& body) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return std::nullopt;
  http::request<http::string_body> request{body.empty() ? http::verb::get : http::verb::post,
                                           target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.body() = body;
  request.prepare_payload();
  http::write(stream, request, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec) http::read(stream, buffer, response, ec);
  if (ec) return std::nullopt;
  return response;
}

// The same, the reply body only ("" when none came).
inline std::string post(int port, const std::string& target, const std::string& body) {
  auto reply = exchange(port, target, body);
  return reply ? reply->body() : "";
}

// Makes every page's Runtime.enable announce its default context, id 1 and unique id
// "context-1", the way the browser does for a loaded page.
inline void announceDefaultContext(fake::FakeBrowser& browser) {
  browser.on("Runtime.enable", [&browser](const fake::Message& m) {
    browser.emit(
        "Runtime.executionContextCreated",
        {{"context",
          {{"id", 1},
           {"uniqueId", "context-1"},
           {"auxData", {{"frameId", m.targetId}, {"isDefault", true}, {"type", "default"}}}}}},
        m.sessionId);
    return fake::Reply::ok();
  });
}

// A daemon attached to a fake browser and serving on a free port, stopped at the end.
struct Running {
  std::unique_ptr<Daemon> daemon;
  std::thread serving;
  int port = 0;

  // `configure` sets the daemon up (as main does from the flags) before it serves.
  explicit Running(fake::FakeBrowser& browser,
                   const std::function<void(Daemon&)>& configure = nullptr)
      : Running(Daemon::create(actionCatalog(), "127.0.0.1", 0, false, browser.port()),
                configure) {}
  // With the browser the options name (-browser-url, -browser-profile, -on-browser-loss).
  Running(const BrowserOptions& options)
      : Running(Daemon::create(actionCatalog(), "127.0.0.1", 0, false, options)) {}
  explicit Running(Result<std::unique_ptr<Daemon>> made,
                   const std::function<void(Daemon&)>& configure = nullptr) {
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    daemon = std::move(*made);
    if (configure) configure(*daemon);
    serving = std::thread([d = daemon.get()] { d->start(); });
    for (int i = 0; i < 200 && daemon->boundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = daemon->boundPort();
  }
  ~Running() {
    if (!daemon) return;
    daemon->stop();
    serving.join();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  std::string command(const std::string& body) { return post(port, "/command", body); }
};

}  // namespace brovik::protocol
