// The baseline for the command-frame benchmark: the least an HTTP/1.1 server on Beast can do
// per request (one thread per connection, keep-alive, a fixed JSON reply), so the daemon's
// cost per command can be read as a ratio against it.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 8999;
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::printf("hello server on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(ioc);
    acceptor.accept(socket);
    std::thread([socket = std::move(socket)]() mutable {
      beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> request;
        beast::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = "{\"success\":true,\"data\":\"2.0.0\"}\n";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec || !request.keep_alive()) return;
      }
    }).detach();
  }
}
