// The form actions' traffic against the fake browser: which scripts and input calls reach the
// field, in which order.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "protocol/raw_client.h"

namespace brovik {
namespace {

namespace json = boost::json;

// A missing key and a value that is not a string both come back as an empty string, so callers can
// search or compare the result without checking first. The two cases cannot be told apart from a
// real empty string.
std::string text(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The page function as the daemon wrote it (arrow functions travel wrapped, to get `this`).
std::string script(const fake::Message& m) {
  std::string function = text(m.params, "functionDeclaration");
  const std::string head = "function() { return (", tail = "\n).apply(this, arguments); }";
  // The wrapper is cut off only when both ends match, so a plain function passes through
  // unchanged. For example "function() { return (() => 1\n).apply(this, arguments); }" becomes "()
  // => 1".
  if (function.starts_with(head) && function.ends_with(tail))
    return function.substr(head.size(), function.size() - head.size() - tail.size());
  return function;
}

// One field: every search finds node "field", whose tag and type the test sets.
class FormTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    protocol::announceDefaultContext(browser);
    browser.on("Runtime.callFunctionOn", [this](const fake::Message& m) {
      std::string function = text(m.params, "functionDeclaration");
      if (function.find("querySelector") != std::string::npos)
        return fake::Reply::ok(
            {{"result", {{"type", "object"}, {"subtype", "node"}, {"objectId", "field"}}}});
      if (function.find("this.tagName") != std::string::npos)
        return fake::Reply::ok({{"result", {{"type", "string"}, {"value", "input"}}}});
      if (function.find("this.type") != std::string::npos)
        return fake::Reply::ok({{"result", {{"type", "string"}, {"value", type}}}});
      if (function.find("focus();\n  return") != std::string::npos)
        return fake::Reply::ok({{"result", {{"type", "boolean"}, {"value", true}}}});
      if (function.find("element.innerText") != std::string::npos)  // what the field holds
        return fake::Reply::ok(
            {{"result", {{"type", "object"}, {"value", {{"text", typed}, {"focused", true}}}}}});
      return fake::Reply::ok({{"result", {{"type", "undefined"}}}});
    });
    browser.on("Input.insertText", [this](const fake::Message& m) {
      typed = text(m.params, "text");  // the field was cleared first: it holds the last text
      return fake::Reply::ok();
    });
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // params is a copy, so the fixture's tab can be added to it, replacing any "tab" the caller
  // gave. A reply that is not a JSON object throws and fails the test.
  json::object run(const std::string& action, std::map<std::string, std::string> params) {
    params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    return json::parse(
               running->command(writeJson(json::object{{"action", action}, {"params", values}})))
        .as_object();
  }

  // What reached the field after the search: each script's first line, or the input call.
  std::vector<std::string> fieldTraffic() {
    std::vector<std::string> seen;
    for (const auto& m : browser.messages()) {
      if (m.method == "Input.insertText") {
        seen.push_back("insertText " + text(m.params, "text"));
      } else if (m.method == "Runtime.callFunctionOn" && text(m.params, "objectId") == "field") {
        std::string function = script(m);
        seen.push_back(function.substr(0, function.find('\n')));
      }
    }
    return seen;
  }

  fake::FakeBrowser browser;
  std::string tab;
  std::string type = "text";
  std::string typed;  // written on the fake's thread, read there too
  std::optional<protocol::Running> running;
};

TEST_F(FormTraffic, TextFieldIsClearedThenTyped) {
  EXPECT_EQ(writeJson(run("fill-form", {{"selector", "#f"}, {"value", "abc"}})),
            R"({"success":true})");
  const std::vector<std::string> expected = {
      "() => this.tagName.toLowerCase()",
      "() => this.type ? this.type.toLowerCase() : ''",
      "() => { this.focus(); this.select(); }",  // select all
      "() => {",                                 // scroll, focus, enabled?
      "insertText ",
      "() => {",  // input and change events
      "() => {",
      "insertText abc",
      "() => {",
      "() => {",  // what the field holds now
  };
  EXPECT_EQ(fieldTraffic(), expected);
}

TEST_F(FormTraffic, CheckboxGetsExactlyTheTwoScripts) {
  type = "checkbox";
  EXPECT_EQ(writeJson(run("fill-form", {{"selector", "#f"}, {"value", "on"}})),
            R"({"success":true})");
  std::vector<std::string> scripts;
  for (const auto& m : browser.messages("Runtime.callFunctionOn"))
    if (text(m.params, "objectId") == "field") scripts.push_back(script(m));
  // This has to be an assertion that stops the test, since the lines below index entries 2 and 3.
  // The first two scripts count towards the four but their text is not compared.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[2], "() => { this.checked = true; return true; }");
  EXPECT_EQ(scripts[3],
            "() => {\n\t\t\t\t\tconst event = new Event('change', { bubbles: true });\n"
            "\t\t\t\t\tthis.dispatchEvent(event);\n\t\t\t\t\treturn true;\n\t\t\t\t}");
  EXPECT_TRUE(browser.messages("Input.insertText").empty());
}

TEST_F(FormTraffic, SubmitFailsCleanlyWhenTheURLCannotBeRead) {
  // The failing reply is set up after SetUp has started the daemon, so startup does not meet it.
  // The browser's own message must reappear behind the daemon's prefix in the error.
  browser.on("Target.getTargetInfo", [](const fake::Message&) {
    return fake::Reply::error(-32000, "No target with given id found");
  });
  EXPECT_EQ(
      writeJson(run("submit-form", {{"selector", "form"}})),
      R"({"success":false,"error":"failed to read the page's URL before submitting: No target with given id found"})");
  // Nothing was submitted.
  for (const auto& m : browser.messages("Runtime.callFunctionOn"))
    EXPECT_EQ(text(m.params, "functionDeclaration").find("submit()"), std::string::npos);
}

// A submission whose browser goes away fails as soon as the loss is seen, long before its
// navigation wait would have run out.
class SubmitLosingTheBrowser : public FormTraffic {
 protected:
  // Runs "submit-form" with a 20-second wait; `loseBrowser` ends the connection once the
  // submission is under way. The error, and how long after the loss it came.
  std::pair<std::string, double> submit(const std::function<void()>& loseBrowser) {
    std::string reply;
    std::thread client([&] {
      reply = writeJson(run("submit-form", {{"selector", "form"}, {"action-timeout", "20"}}));
    });
    EXPECT_TRUE(browser.waitFor([](const fake::Message& m) {
      return text(m.params, "functionDeclaration").find("submit()") != std::string::npos;
    }));
    loseBrowser();
    auto lost = std::chrono::steady_clock::now();
    client.join();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
    auto parsed = json::parse(reply).as_object();
    EXPECT_FALSE(parsed.at("success").as_bool()) << reply;
    return {parsed.contains("error") ? std::string(parsed.at("error").as_string()) : "", took};
  }
};

TEST_F(SubmitLosingTheBrowser, DuringTheNavigationWait) {
  auto [error, took] = submit([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few polls go by
    browser.closeClients(fake::CloseMode::abrupt);
  });
  EXPECT_TRUE(
      error.starts_with("navigation after form submission failed: browser connection closed"))
      << error;
  EXPECT_LT(took, 3.0);
}

TEST_F(SubmitLosingTheBrowser, DuringTheSubmission) {
  // The submission's own call is never answered: the browser is gone before it replies.
  browser.on("Runtime.callFunctionOn", [](const fake::Message& m) {
    std::string function = text(m.params, "functionDeclaration");
    if (function.find("submit()") != std::string::npos)
      return fake::Reply::close().after(std::chrono::milliseconds(200));
    return fake::Reply::ok(
        {{"result", {{"type", "object"}, {"subtype", "node"}, {"objectId", "field"}}}});
  });
  auto [error, took] = submit([] {});
  EXPECT_TRUE(error.starts_with("error during form submission: browser connection closed"))
      << error;
  EXPECT_LT(took, 3.0);
}

// JSON parameters that do not read as what the batch actions take are invalid arguments.
TEST_F(FormTraffic, UnreadableBatchParametersAreInvalidArguments) {
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
      {"interact-multiple", {}},
      {"interact-multiple", {{"interactions", "[{"}}},
      {"interact-multiple", {{"interactions", R"([{"selector":5}])"}}},
      {"fill-form-bulk", {}},
      {"fill-form-bulk", {{"fields", "[]"}}},
      {"fill-form-bulk", {{"fields", R"({"a":1})"}}},
  };
  for (auto [action, params] : cases) {
    params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    auto reply = protocol::exchange(
        running->port, "/command", writeJson(json::object{{"action", action}, {"params", values}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string((*reply)["X-Brovik-Error-Kind"]), "invalid-argument")
        << action << ": " << reply->body();
    EXPECT_TRUE(json::parse(reply->body()).at("error").as_string().starts_with("failed to parse "))
        << reply->body();
  }
}

// A command whose client hangs up stops at its next browser call: a batch of searches that
// never match sends nothing more once the client has closed its socket.
TEST(ClientGone, NoDevToolsCallAfterTheClientHangsUp) {
  fake::FakeBrowser browser;
  std::string tab = browser.addTarget("https://example.test/");
  protocol::announceDefaultContext(browser);
  browser.on("Runtime.callFunctionOn", [](const fake::Message&) {
    return fake::Reply::ok(
        {{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}});
  });
  protocol::Running running(browser);
  ASSERT_TRUE(running.daemon);
  json::array items;
  for (int i = 0; i < 3; ++i) items.push_back({{"selector", "#never"}, {"action", "click"}});
  items.push_back({{"selector", "#field"}, {"action", "fill"}, {"value", "late"}});
  std::string body = writeJson(json::object{
      {"action", "interact-multiple"},
      {"params", {{"tab", tab}, {"interactions", writeJson(items)}, {"timeout", "5"}}}});
  {
    protocol::RawClient client(running.port);
    ASSERT_TRUE(client.send("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(browser.waitFor(
        [](const fake::Message& m) { return m.method == "Runtime.callFunctionOn"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The search under way may still have one call in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t seen = browser.messages().size();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(browser.messages().size(), seen);
  EXPECT_NE(running.command(R"({"action":"version"})").find("2.0.0"), std::string::npos);
}

}  // namespace
}  // namespace brovik
