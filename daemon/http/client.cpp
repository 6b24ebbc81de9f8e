/*
 * Makes small blocking network calls out of asynchronous ones, so that one absolute deadline
 * covers every step. Each function runs a private io_context on the calling thread: the handlers
 * start one another in turn, record the outcome in local variables, and the function reads those
 * once the loop returns. The handlers capture the locals by reference, so the loop must not run
 * after they are gone.
 */
#include "daemon/http/client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace brovik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Result<HttpReply> httpGet(const std::string& host, int port, const std::string& path,
                          std::chrono::milliseconds limit) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  // 11 is Beast's notation for HTTP/1.1, which requires the Host header set below.
  http::request<http::empty_body> request{http::verb::get, path, 11};
  request.set(http::field::host, fmt::format("{}:{}", host, port));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code failure;
  bool answered = false;

  auto deadline = std::chrono::steady_clock::now() + limit;
  resolver.async_resolve(
      host, std::to_string(port), [&](beast::error_code ec, tcp::resolver::results_type found) {
        // An error ends the chain because no further step is started, so failure holds the first
        // error.
        if (ec) return void(failure = ec);
        // The expiry is a point in time, so connect, write and read share what the lookup left
        // over: with a limit of 1000 ms and a 300 ms lookup, they get 700 ms together.
        stream.expires_at(deadline);
        stream.async_connect(found, [&](beast::error_code ec, const tcp::endpoint&) {
          if (ec) return void(failure = ec);
          http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec) return void(failure = ec);
            http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) {
              if (ec) return void(failure = ec);
              answered = true;
            });
          });
        });
      });
  // The resolver has no expiry of its own; run_until bounds it too.
  ioc.run_until(deadline);
  // The context counts as stopped once it runs out of work; if it has not, the deadline came
  // first.
  if (!ioc.stopped()) {
    resolver.cancel();
    beast::error_code ignored;
    stream.socket().close(ignored);
    // Gives the cancelled handlers up to 100 ms to finish while the locals they refer to still
    // exist.
    ioc.run_for(std::chrono::milliseconds(100));
    return fail(fmt::format("GET http://{}:{}{}: timed out", host, port, path));
  }
  // Any complete response counts as an answer, whatever its status, so a 404 is returned as a
  // reply and not as an error.
  if (!answered)
    return fail(fmt::format("GET http://{}:{}{}: {}", host, port, path,
                            failure ? failure.message() : "no reply"));
  return HttpReply{response.result_int(), std::move(response.body())};
}

bool tcpReachable(const std::string& host, int port, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  bool connected = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  resolver.async_resolve(
      host, std::to_string(port), [&](beast::error_code ec, tcp::resolver::results_type found) {
        if (ec) return;
        stream.expires_at(deadline);
        // The connect tries the resolved addresses in turn, so one that accepts is enough.
        stream.async_connect(found,
                             [&](beast::error_code ec, const tcp::endpoint&) { connected = !ec; });
      });
  ioc.run_until(deadline);
  if (!ioc.stopped()) {
    // Only the lookup needs cancelling, since a pending connect ends through the stream's own
    // expiry at the same deadline.
    resolver.cancel();
    ioc.run_for(std::chrono::milliseconds(100));
  }
  return connected;
}

}  // namespace brovik
