// JavaScript dialogs against the fake browser: the traffic of answering one (by the client and
// by a policy), and a call waiting on the page failing the moment one opens.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/dialog.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Plays the part of a page that can open dialogs. SetUp installs the handlers, open() announces a
// dialog, and the handler for the answer reports it closed, so the daemon sees the events in the
// order a browser gives them.
class DialogTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    // Scripts need an execution context, so enabling the runtime announces the default one of the
    // page's main frame, before the reply.
    browser.on("Runtime.enable", [this](const fake::Message& m) {
      browser.emit("Runtime.executionContextCreated",
                   {{"context",
                     {{"id", 1},
                      {"uniqueId", "context-1"},
                      {"auxData", {{"frameId", m.targetId}, {"isDefault", true}}}}}},
                   m.sessionId);
      return fake::Reply::ok();
    });
    // A script opens a dialog and, like the real renderer under one, never answers.
    browser.on("Runtime.callFunctionOn", [this](const fake::Message& m) {
      // The value is "2" whatever the code was, so that result in a reply shows only that the call
      // reached the page.
      if (!opensDialog) return fake::Reply::ok({{"result", {{"type", "string"}, {"value", "2"}}}});
      open(m.sessionId, "confirm", "Leave?");
      return fake::Reply::hang();
    });
    browser.on("Page.handleJavaScriptDialog", [this](const fake::Message& m) {
      // An answer without accept counts as a dismissal, and one without promptText reports an
      // empty input.
      auto* accept = m.params.if_contains("accept");
      browser.emit("Page.javascriptDialogClosed",
                   {{"frameId", tab},
                    {"result", accept && accept->as_bool()},
                    {"userInput", m.params.contains("promptText") ? m.params.at("promptText")
                                                                  : json::value("")}},
                   m.sessionId);
      return fake::Reply::ok();
    });
    // The daemon starts last, so that its first calls already meet the handlers above.
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // The default prompt text is sent for each type of dialog, so leaving it out of the answer to an
  // alert is the daemon's doing.
  void open(const std::string& session, const std::string& type, const std::string& message) {
    browser.emit("Page.javascriptDialogOpening",
                 {{"url", "https://example.test/"},
                  {"frameId", tab},
                  {"message", message},
                  {"type", type},
                  {"hasBrowserHandler", true},
                  {"defaultPrompt", "dflt"}},
                 session);
  }

  json::object run(const std::string& action, std::map<std::string, std::string> params = {}) {
    params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    std::string reply =
        running->command(writeJson(json::object{{"action", action}, {"params", values}}));
    return json::parse(reply).as_object();
  }

  fake::FakeBrowser browser;
  std::string tab;
  // Decides whether the next script call opens a dialog or returns a value. Tests change it
  // between commands, not while one is waiting.
  bool opensDialog = false;
  std::optional<protocol::Running> running;
};

// The raw string needs its own delimiter, because the text contains a closing parenthesis followed
// by a quote.
constexpr const char* kConfirmOpen =
    R"x({"success":false,"error":"a confirm dialog is open on the tab: \"Leave?\" (answer it with handle-dialog)"})x";

TEST_F(DialogTraffic, AWaitingCallFailsWhenTheDialogOpensAndLaterOnesAreNeverSent) {
  // Shows that scripts work before the dialog, and attaches the tab.
  ASSERT_EQ(writeJson(run("eval-js", {{"code", "1"}})), R"({"success":true,"data":"2"})");
  opensDialog = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writeJson(run("eval-js", {{"code", "confirm('Leave?')"}, {"timeout", "30"}})),
            kConfirmOpen);
  // The call allows 30 seconds and the fake never answers it, so failing within 1 second must come
  // from the dialog's event.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // From here the fake would answer a script with "2" again. The errors below therefore come from
  // the daemon, and the unchanged count confirms that no call was sent.
  opensDialog = false;

  size_t sent = browser.messages("Runtime.callFunctionOn").size();
  EXPECT_EQ(writeJson(run("eval-js", {{"code", "1"}})), kConfirmOpen);
  EXPECT_EQ(writeJson(run("get-source")), kConfirmOpen);
  EXPECT_EQ(browser.messages("Runtime.callFunctionOn").size(), sent);

  // The answer goes to the session that announced the dialog; a prompt's text only with a prompt.
  auto answered = run("handle-dialog", {{"accept", "false"}, {"prompt-text", "x"}});
  ASSERT_TRUE(answered.at("success").as_bool()) << writeJson(answered);
  auto calls = browser.messages("Page.handleJavaScriptDialog");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sessionId, browser.sessionFor(tab));
  // The prompt text was given but is left out, as the dialog is a confirm and is being dismissed.
  EXPECT_EQ(writeJson(calls[0].params), R"({"accept":false})");
  EXPECT_EQ(answered.at("data").at("handled_by"), "client");
  EXPECT_EQ(answered.at("data").at("accepted"), false);
  // Once the browser has reported the dialog closed, scripts reach the page again.
  EXPECT_EQ(writeJson(run("eval-js", {{"code", "1"}})), R"({"success":true,"data":"2"})");
}

// Under a policy the daemon answers each dialog as it opens, with no command in between.
TEST_F(DialogTraffic, APolicyAnswersAsTheDialogOpens) {
  // The sent member is the expected answer. An empty promptText under accept falls back to the
  // dialog's own default, "dflt", while "Ada" replaces it. An alert gets no text, and neither does
  // a dismissed prompt.
  struct Case {
    std::string policy, promptText, type, sent;
  } cases[] = {
      {"accept", "", "alert", R"({"accept":true})"},
      {"accept", "", "prompt", R"({"accept":true,"promptText":"dflt"})"},
      {"accept", "Ada", "prompt", R"({"accept":true,"promptText":"Ada"})"},
      {"dismiss", "Ada", "prompt", R"({"accept":false})"},
      {"dismiss", "", "beforeunload", R"({"accept":false})"},
  };
  // Attaches the tab, so that there is a session to announce the dialogs in.
  ASSERT_EQ(writeJson(run("eval-js", {{"code", "1"}})), R"({"success":true,"data":"2"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy + " " + c.type + " " + c.promptText);
    ASSERT_EQ(writeJson(run("dialog-policy", {{"policy", c.policy}, {"prompt-text", c.promptText}})),
              R"({"success":true})");
    // Without this, the answer to the previous case would satisfy the wait below.
    browser.clearMessages();
    open(browser.sessionFor(tab), c.type, "m");
    auto answer = browser.waitForMethod("Page.handleJavaScriptDialog", 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(writeJson(answer->params), c.sent);
    EXPECT_EQ(answer->sessionId, browser.sessionFor(tab));
  }
  // The policy listed is that of the last case. No dialog is left open, and the closed list has
  // one entry for each case.
  auto listed = run("get-dialogs").at("data").as_object();
  EXPECT_EQ(listed.at("policy"), "dismiss");
  EXPECT_FALSE(listed.contains("open"));
  EXPECT_EQ(listed.at("closed").as_array().size(), std::size(cases));
}

TEST(DialogText, AWrappedFailureKeepsOnlyTheDialogsText) {
  // The dialog's message contains a colon and a space itself, so the text cannot be found by
  // cutting at the last ": ".
  const std::string bare =
      R"x(a confirm dialog is open on the tab: "a: b" (answer it with handle-dialog))x";
  // One prefix, several nested prefixes and none must give the same text. A failure that is not
  // about a dialog comes back unchanged.
  std::pair<std::string, std::string> cases[] = {
      {bare, bare},
      {"failed to execute JavaScript: " + bare, bare},
      {"failed to find element (timeout after 5s): one: " + bare, bare},
      {"the page was closed", "the page was closed"},
  };
  for (const auto& [wrapped, shown] : cases) EXPECT_EQ(cdp::dialogOpenText(wrapped), shown);
}

}  // namespace
}  // namespace brovik
