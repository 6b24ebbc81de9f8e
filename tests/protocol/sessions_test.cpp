// What client sessions ask of the browser: an isolated session's context is made once, its tabs
// are created in it, and closing it disposes of that context; plain sessions and the shared view
// ask for no context at all.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

namespace json = boost::json;
using protocol::RawClient;
using protocol::Running;

struct Answer {
  unsigned status = 0;
  std::string body;
};

// One request with an optional session header; the reply's status and body.
Answer request(int port, const std::string& method, const std::string& target,
               const std::string& body = "", const std::string& session = "") {
  RawClient client(port);
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!session.empty()) text += "X-Brovik-Session: " + session + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_TRUE(client.send(text));
  std::string reply = client.readReply();
  auto end = reply.find("\r\n\r\n");
  return {RawClient::status(reply), end == std::string::npos ? "" : reply.substr(end + 4)};
}

std::string openTabIn(int port, const std::string& session) {
  auto answer = request(port, "POST", "/command", R"({"action":"open-tab"})", session);
  auto reply = json::parse(answer.body).as_object();
  EXPECT_TRUE(reply.at("success").as_bool()) << answer.body;
  return std::string(reply.at("data").as_string());
}

// The browserContextId of the createTarget call that made `tab`'s target ("" when none).
std::string contextOfCreation(fake::FakeBrowser& browser, size_t index) {
  auto calls = browser.messages("Target.createTarget");
  if (index >= calls.size()) return "missing";
  const auto* context = calls[index].params.if_contains("browserContextId");
  return context ? std::string(context->as_string()) : "";
}

TEST(Sessions, AnIsolatedSessionsTabsLiveInItsOwnContextUntilItCloses) {
  fake::FakeBrowser browser;
  browser.on("Target.createBrowserContext", [](const fake::Message&) {
    return fake::Reply::ok({{"browserContextId", "CTX-1"}});
  });
  browser.on("Target.disposeBrowserContext",
             [](const fake::Message&) { return fake::Reply::ok(); });
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  const int port = running.port;

  auto opened = request(port, "POST", "/sessions", R"({"name":"iso","isolated":"true"})");
  EXPECT_EQ(opened.status, 200u) << opened.body;
  EXPECT_EQ(request(port, "POST", "/sessions", R"({"name":"plain"})").status, 200u);
  ASSERT_EQ(browser.messages("Target.createBrowserContext").size(), 1u);

  openTabIn(port, "iso");
  openTabIn(port, "plain");
  openTabIn(port, "");
  openTabIn(port, "iso");
  EXPECT_EQ(contextOfCreation(browser, 0), "CTX-1");
  EXPECT_EQ(contextOfCreation(browser, 1), "");
  EXPECT_EQ(contextOfCreation(browser, 2), "");
  EXPECT_EQ(contextOfCreation(browser, 3), "CTX-1");

  // A plain session closes without a word to the browser; the isolated one disposes of its own.
  EXPECT_EQ(request(port, "DELETE", "/sessions?name=plain").status, 200u);
  EXPECT_TRUE(browser.messages("Target.disposeBrowserContext").empty());
  EXPECT_EQ(request(port, "DELETE", "/sessions?name=iso").status, 200u);
  auto disposed = browser.messages("Target.disposeBrowserContext");
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(disposed[0].params.at("browserContextId").as_string(), "CTX-1");

  // The name is free again: used by a header, it opens a plain session.
  openTabIn(port, "iso");
  EXPECT_EQ(contextOfCreation(browser, 4), "");
  EXPECT_EQ(browser.messages("Target.createBrowserContext").size(), 1u);
}

TEST(Sessions, AContextTheBrowserRefusesOpensNoSession) {
  fake::FakeBrowser browser;
  browser.on("Target.createBrowserContext",
             [](const fake::Message&) { return fake::Reply::error(-32000, "no contexts here"); });
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  auto opened = request(running.port, "POST", "/sessions", R"({"name":"iso","isolated":"true"})");
  EXPECT_EQ(opened.status, 500u);
  EXPECT_EQ(opened.body, "failed to create a browser context: no contexts here\n");
  auto listed = request(running.port, "GET", "/sessions");
  EXPECT_EQ(listed.body, "{\"success\":true,\"data\":[]}\n");
}

}  // namespace
}  // namespace brovik
