// GET /openapi.json: the document docs/openapi.json holds, served under the rules of every route.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "daemon/actions/catalog.h"
#include "daemon/core/reference.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Checks the route from outside: a blocking HTTP client on loopback fetches the document, and the
// test compares its body byte for byte with openApiJson(actionCatalog()) computed in the test
// process. The same helper then sends a POST and a request with a foreign Origin, which must be
// turned away. It opens a new connection for each call, and a failed connect, write or read
// throws, which ends the test as a failure.
http::response<http::string_body> fetch(int port, http::verb verb, std::string origin = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request{verb, "/openapi.json", 11};
  request.set(http::field::host, "127.0.0.1");
  if (!origin.empty()) request.set(http::field::origin, origin);
  // Gives the bodiless POST a Content-Length of 0; a GET gets no length header.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

TEST(OpenApiRoute, ServesTheGeneratedDocumentUnderTheRouteRules) {
  fake::FakeBrowser browser;
  protocol::Running running(browser);
  ASSERT_TRUE(running.daemon);
  const std::string expected = openApiJson(actionCatalog());
  for (int i = 0; i < 2; ++i) {  // the second answer comes from the cache
    auto reply = fetch(running.port, http::verb::get);
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_EQ(reply[http::field::content_type], "application/json");
    EXPECT_EQ(reply.body(), expected);
  }
  // No Origin is sent here, so the 405 is due to the method alone.
  EXPECT_EQ(fetch(running.port, http::verb::post).result_int(), 405u);
  EXPECT_EQ(fetch(running.port, http::verb::get, "https://attacker.example").result_int(), 403u);
}

}  // namespace
}  // namespace brovik
