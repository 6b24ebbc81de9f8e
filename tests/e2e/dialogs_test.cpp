// JavaScript dialogs on a real browser: a dialog never stalls a tab unseen. Commands fail at
// once while one waits, handle-dialog and the policies answer them, in the top document and in
// same- and cross-origin iframes, and leave-page prompts hold close-tab and load-url only as the
// policy says.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"
#include "support/declared_errors.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ParamMap = std::map<std::string, std::string>;

// A command's reply with its error kind and how long it took.
struct Timed {
  json::object body;
  std::string kind;
  double seconds = 0;
  std::string error() const { return errorOf(body); }
};

Timed timed(const std::string& action, const ParamMap& params) {
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  auto start = std::chrono::steady_clock::now();
  HttpResult result =
      http("POST", "/command", writeJson(json::object{{"action", action}, {"params", values}}),
           {{"Content-Type", "application/json"}});
  Timed out;
  out.seconds = secondsSince(start);
  out.body = json::parse(result.body).as_object();
  auto it = result.headers.find("x-brovik-error-kind");
  out.kind = it == result.headers.end() ? "<none>" : it->second;
  return out;
}

std::string text(const json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : writeJson(value);
}

json::object dialogs(const Tab& tab) {
  auto reply = tab.run("get-dialogs");
  EXPECT_EQ(errorOf(reply), "");
  return reply.at("data").as_object();
}

// Generous next to the 5 s every one of these would take without the dialog check.
constexpr double kFast = 1.0;

TEST(Dialogs, AnAlertUnderEvalFailsAtOnceAndHoldsTheTabUntilAnswered) {
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  Timed eval = timed("eval-js", {{"tab", tab.id()}, {"code", "alert('hello')"}});
  EXPECT_EQ(eval.kind, "dialog-open");
  EXPECT_EQ(eval.error(),
            "an alert dialog is open on the tab: \"hello\" (answer it with handle-dialog)");
  EXPECT_LT(eval.seconds, kFast);

  // Every command that needs the page fails as fast, naming the dialog, and changes nothing.
  std::pair<std::string, ParamMap> later[] = {
      {"eval-js", {{"code", "1 + 1"}}},
      {"get-source", {}},
      {"click-element", {{"selector", "#target"}}},
      {"load-url", {{"url", pages().url("/nav-doc.html")}}},
      {"extract-text", {{"selector", "body"}}},
      {"screenshot", {{"output", "/tmp/brovik-dialog-never.png"}}},
      {"close-tab", {}},
  };
  for (auto [action, params] : later) {
    params["tab"] = tab.id();
    Timed result = timed(action, params);
    EXPECT_EQ(result.kind, "dialog-open") << action << ": " << result.error();
    EXPECT_EQ(result.error(),
              "an alert dialog is open on the tab: \"hello\" (answer it with handle-dialog)")
        << action;
    EXPECT_LT(result.seconds, kFast) << action;
  }
  auto open = dialogs(tab);
  ASSERT_TRUE(open.contains("open")) << writeJson(open);
  EXPECT_EQ(open.at("open").at("type"), "alert");
  EXPECT_EQ(open.at("open").at("message"), "hello");
  EXPECT_EQ(text(open.at("open").at("frame")), tab.id());

  auto answered = tab.run("handle-dialog");
  ASSERT_EQ(errorOf(answered), "");
  EXPECT_EQ(answered.at("data").at("handled_by"), "client");
  EXPECT_EQ(tab.eval("location.pathname"), "/click-target.html");  // the load never ran
  EXPECT_EQ(tab.eval("1 + 1"), "2");
  auto after = dialogs(tab);
  EXPECT_FALSE(after.contains("open"));
  ASSERT_EQ(after.at("closed").as_array().size(), 1u);

  Timed none = timed("handle-dialog", {{"tab", tab.id()}});
  EXPECT_EQ(none.kind, "no-dialog");
  EXPECT_EQ(none.error(), "no dialog is open on the tab");
}

// A click whose handler opens a dialog: the click's own wait ends with it.
TEST(Dialogs, AClickThatOpensADialogSaysSo) {
  pages().handle("/dialog-click.html", [](const std::string&) {
    return FixtureReply{
        200, "text/html", "<button id=b onclick=\"window.r = confirm('Sure?')\">go</button>", {}};
  });
  Tab tab;
  tab.load(pages().url("/dialog-click.html"));
  Timed click = timed("click-element", {{"tab", tab.id()}, {"selector", "#b"}});
  EXPECT_EQ(click.kind, "dialog-open") << click.error();
  EXPECT_EQ(click.error(),
            "a confirm dialog is open on the tab: \"Sure?\" (answer it with handle-dialog)");
  EXPECT_LT(click.seconds, kFast);
  ASSERT_EQ(errorOf(tab.run("handle-dialog")), "");
  EXPECT_EQ(tab.eval("String(window.r)"), "true");
}

// The wait for the load event ends when the page's own script opens a dialog while loading.
TEST(Dialogs, ALoadTimeAlertFailsTheLoadAtOnce) {
  pages().handle("/dialog-load.html", [](const std::string&) {
    return FixtureReply{200, "text/html", "<p>x</p><script>alert('loading')</script>", {}};
  });
  Tab tab;
  Timed load = timed("load-url", {{"tab", tab.id()}, {"url", pages().url("/dialog-load.html")}});
  EXPECT_EQ(load.kind, "dialog-open");
  EXPECT_EQ(load.error(),
            "an alert dialog is open on the tab: \"loading\" (answer it with handle-dialog)");
  EXPECT_LT(load.seconds, kFast);
  ASSERT_EQ(errorOf(tab.run("handle-dialog")), "");
  EXPECT_EQ(errorOf(tab.run("wait-navigation")), "");
  EXPECT_EQ(tab.eval("document.querySelector('p').textContent"), "x");
}

// Each kind of dialog under each policy, opened by the top document and by a same- and a
// cross-origin iframe (the last in a process of its own).
TEST(Dialogs, EveryKindUnderEveryPolicyInEveryFrame) {
  struct Kind {
    std::string type, code, accepted, dismissed, article;
  } kinds[] = {
      {"alert", "window.r = alert('A'); String(window.r)", "undefined", "undefined", "an"},
      {"confirm", "window.r = confirm('C'); String(window.r)", "true", "false", "a"},
      {"prompt", "window.r = prompt('P', 'dflt'); String(window.r)", "Ada", "null", "a"},
  };
  const char* frames[] = {"", "#same", "#cross"};
  for (const char* frame : frames) {
    SCOPED_TRACE(*frame ? frame : "top");
    Tab tab;
    tab.load(pages().url("/frame-top.html"));
    if (*frame) {
      ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", frame}})), "");
    }
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind.type);
      std::string message = kind.type == "alert" ? "A" : kind.type == "confirm" ? "C" : "P";
      // keep: the eval fails at once; the client answers.
      Timed held = timed("eval-js", {{"tab", tab.id()}, {"code", kind.code}});
      EXPECT_EQ(held.kind, "dialog-open");
      EXPECT_EQ(held.error(), kind.article + " " + kind.type + " dialog is open on the tab: \"" +
                                  message + "\" (answer it with handle-dialog)");
      EXPECT_LT(held.seconds, kFast);
      auto open = dialogs(tab);
      ASSERT_TRUE(open.contains("open"));
      if (*frame)
        EXPECT_NE(text(open.at("open").at("frame")), tab.id());
      else
        EXPECT_EQ(text(open.at("open").at("frame")), tab.id());
      ASSERT_EQ(errorOf(tab.run("handle-dialog", {{"prompt-text", "Ada"}})), "");
      EXPECT_EQ(tab.eval("String(window.r)"), kind.accepted);
      ASSERT_EQ(errorOf(tab.run("handle-dialog", {{"accept", "false"}})),
                "no dialog is open on the tab");

      // accept and dismiss: answered as they open, the eval gives the dialog's result.
      ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}, {"prompt-text", "Ada"}})),
                "");
      EXPECT_EQ(tab.eval(kind.code), kind.accepted);
      ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "dismiss"}})), "");
      EXPECT_EQ(tab.eval(kind.code), kind.dismissed);
      ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "keep"}})), "");

      auto closed = dialogs(tab).at("closed").as_array();
      ASSERT_GE(closed.size(), 3u);
      auto at = [&](size_t back) { return closed[closed.size() - back].as_object(); };
      EXPECT_EQ(at(3).at("handled_by"), "client");
      EXPECT_EQ(at(2).at("handled_by"), "policy");
      EXPECT_EQ(at(2).at("accepted"), true);
      EXPECT_EQ(at(1).at("handled_by"), "policy");
      EXPECT_EQ(at(1).at("accepted"), false);
      for (size_t back : {1, 2, 3}) {
        EXPECT_EQ(text(at(back).at("type")), kind.type);
        EXPECT_EQ(text(at(back).at("message")), message);
      }
    }
  }
}

// A page that asks before it is left, once it has had a click.
constexpr const char* kLeavePage =
    "<body style='height:600px'><p id=p>stay</p><script>window.onbeforeunload = e => { "
    "e.preventDefault(); e.returnValue = ''; };</script></body>";

void openLeavePage(const Tab& tab) {
  pages().handle("/dialog-leave.html", [](const std::string&) {
    return FixtureReply{200, "text/html", kLeavePage, {}};
  });
  tab.load(pages().url("/dialog-leave.html"));
  // A leave-page prompt needs the page to have had a user gesture.
  ASSERT_EQ(errorOf(tab.run("click-element", {{"selector", "#p"}})), "");
}

// Asked of the browser itself: a daemon command would register the tab again.
bool tabExists(const std::string& id) {
  return http("GET", "/json/list", "", {}, 9222).body.find(id) != std::string::npos;
}

TEST(Dialogs, LeavePagePromptsFollowThePolicy) {
  const std::string leaveText =
      "a beforeunload dialog is open on the tab: the page asks to confirm leaving it (answer it "
      "with handle-dialog)";
  {
    SCOPED_TRACE("keep");
    Tab tab;
    openLeavePage(tab);
    Timed load = timed("load-url", {{"tab", tab.id()}, {"url", pages().url("/nav-doc.html")}});
    EXPECT_EQ(load.kind, "dialog-open");
    EXPECT_EQ(load.error(), leaveText);
    EXPECT_LT(load.seconds, kFast);
    ASSERT_EQ(errorOf(tab.run("handle-dialog", {{"accept", "false"}})), "");
    EXPECT_EQ(tab.eval("location.pathname"), "/dialog-leave.html");

    Timed close = timed("close-tab", {{"tab", tab.id()}});
    EXPECT_EQ(close.kind, "dialog-open");
    EXPECT_EQ(close.error(), leaveText);
    EXPECT_LT(close.seconds, kFast);
    EXPECT_TRUE(tabExists(tab.id()));
    ASSERT_EQ(errorOf(tab.run("handle-dialog", {{"accept", "true"}})), "");
    EXPECT_TRUE(eventually([&] { return !tabExists(tab.id()); }, 5s));
  }
  {
    SCOPED_TRACE("accept");
    Tab tab;
    openLeavePage(tab);
    ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}})), "");
    EXPECT_EQ(errorOf(tab.run("load-url", {{"url", pages().url("/nav-doc.html")}})), "");
    EXPECT_EQ(tab.eval("location.pathname"), "/nav-doc.html");
    openLeavePage(tab);
    Timed close = timed("close-tab", {{"tab", tab.id()}});
    EXPECT_EQ(close.error(), "");
    EXPECT_FALSE(tabExists(tab.id()));
  }
  {
    SCOPED_TRACE("dismiss");
    Tab tab;
    openLeavePage(tab);
    ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "dismiss"}})), "");
    Timed load = timed("load-url", {{"tab", tab.id()}, {"url", pages().url("/nav-doc.html")}});
    EXPECT_EQ(load.kind, "leave-cancelled") << load.error();
    EXPECT_EQ(load.error(),
              "failed to navigate to URL: the page's leave-page (beforeunload) prompt was "
              "dismissed by the tab's dialog policy, so the page stays");
    EXPECT_LT(load.seconds, kFast);
    EXPECT_EQ(tab.eval("location.pathname"), "/dialog-leave.html");
    Timed close = timed("close-tab", {{"tab", tab.id()}});
    EXPECT_EQ(close.kind, "leave-cancelled") << close.error();
    EXPECT_EQ(close.error(),
              "the tab " + tab.id() +
                  " was not closed: the page's leave-page (beforeunload) prompt was dismissed by "
                  "the tab's dialog policy, so the page stays");
    EXPECT_LT(close.seconds, kFast);
    // The reference declares both texts with the kind they carry.
    EXPECT_EQ(test_support::declaredKind("load-url", load.error()), "leave-cancelled");
    EXPECT_EQ(test_support::declaredKind("close-tab", close.error()), "leave-cancelled");
    EXPECT_TRUE(tabExists(tab.id()));
    auto closed = dialogs(tab).at("closed").as_array();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1].at("type"), "beforeunload");
    EXPECT_EQ(closed[1].at("accepted"), false);
    ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}})), "");
  }
}

// An iframe's leave-page prompt holds the top document's navigation the same way, whichever
// process the iframe runs in.
TEST(Dialogs, AnIframesLeavePagePromptFollowsThePolicy) {
  pages().handle("/dialog-leave.html", [](const std::string&) {
    return FixtureReply{200, "text/html", kLeavePage, {}};
  });
  std::string top = "<iframe id=same src='" + pages().url("/dialog-leave.html") +
                    "'></iframe><iframe id=cross src='" +
                    pages().crossOriginUrl("/dialog-leave.html") + "'></iframe>";
  pages().handle("/dialog-leave-top.html", [top](const std::string&) {
    return FixtureReply{200, "text/html", top, {}};
  });
  for (const char* frame : {"#same", "#cross"}) {
    for (const char* policy : {"keep", "accept", "dismiss"}) {
      SCOPED_TRACE(std::string(frame) + " " + policy);
      Tab tab;
      tab.load(pages().url("/dialog-leave-top.html"));
      ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", frame}})), "");
      ASSERT_EQ(errorOf(tab.run("click-element", {{"selector", "#p"}})), "");
      ASSERT_EQ(errorOf(tab.run("switch-main")), "");
      ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", policy}})), "");
      Timed load = timed("load-url", {{"tab", tab.id()}, {"url", pages().url("/nav-doc.html")}});
      EXPECT_LT(load.seconds, kFast);
      if (std::string(policy) == "keep") {
        EXPECT_EQ(load.kind, "dialog-open") << load.error();
        auto open = dialogs(tab);
        ASSERT_TRUE(open.contains("open"));
        EXPECT_EQ(text(open.at("open").at("type")), "beforeunload");
        EXPECT_NE(text(open.at("open").at("frame")), tab.id());
        ASSERT_EQ(errorOf(tab.run("handle-dialog", {{"accept", "false"}})), "");
        EXPECT_EQ(tab.eval("location.pathname"), "/dialog-leave-top.html");
        ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}})), "");
      } else if (std::string(policy) == "accept") {
        EXPECT_EQ(load.error(), "");
        EXPECT_EQ(tab.eval("location.pathname"), "/nav-doc.html");
      } else {
        EXPECT_EQ(load.kind, "leave-cancelled") << load.error();
        EXPECT_EQ(tab.eval("location.pathname"), "/dialog-leave-top.html");
        ASSERT_EQ(errorOf(tab.run("dialog-policy", {{"policy", "accept"}})), "");
      }
      // Closed under accept: a prompt left open would hold the iframe's renderer, which the
      // next tab's cross-origin iframe shares.
    }
  }
}

// A policy for every tab reaches the tabs the daemon follows and the ones it opens later.
TEST(Dialogs, APolicyForAllTabsCoversLaterTabsToo) {
  Tab before;
  ASSERT_EQ(errorOf(command("dialog-policy", {{"all", "true"}, {"policy", "dismiss"}})), "");
  Tab after;
  EXPECT_EQ(before.eval("String(confirm('x'))"), "false");
  EXPECT_EQ(after.eval("String(confirm('x'))"), "false");
  EXPECT_EQ(dialogs(after).at("policy"), "dismiss");
  EXPECT_EQ(errorOf(command("dialog-policy", {{"all", "true"}, {"tab", after.id()}})),
            "give tab or all, not both");
  ASSERT_EQ(errorOf(command("dialog-policy", {{"all", "true"}})), "");
  EXPECT_EQ(dialogs(before).at("policy"), "keep");
}

// A dialog that opened before the daemon attached its tab is not announced by the browser, and
// the tab's page answers nothing until it is answered: naming another tab is not held up by it,
// and a command on it fails within its bound saying why, never claiming the tab closed.
TEST(Dialogs, ADialogOpenedBeforeTheDaemonAttachedHoldsOnlyItsOwnTab) {
  // The other tab first: a tab opened later would take the front and dismiss the dialog.
  auto other = http("PUT", "/json/new?about:blank", "", {}, 9222);
  ASSERT_EQ(other.status, 200u) << other.body;
  std::string free(json::parse(other.body).as_object().at("id").as_string());
  auto made = http("PUT", "/json/new?data:text/html,%3Cscript%3Ealert('before')%3C/script%3E", "",
                   {}, 9222);
  ASSERT_EQ(made.status, 200u) << made.body;
  std::string held(json::parse(made.body).as_object().at("id").as_string());
  std::this_thread::sleep_for(500ms);

  Timed found = timed("eval-js", {{"tab", free}, {"code", "1 + 1"}});
  EXPECT_EQ(found.error(), "");
  EXPECT_LT(found.seconds, 5);

  Timed close = timed("close-tab", {{"tab", held}});
  EXPECT_EQ(close.kind, "timeout");
  EXPECT_NE(close.error().find("tab " + held + " does not answer: it may show a dialog"),
            std::string::npos)
      << close.error();
  EXPECT_LT(close.seconds, 20);
  auto listed = http("GET", "/json/list", "", {}, 9222);
  EXPECT_NE(listed.body.find(held), std::string::npos);

  EXPECT_EQ(errorOf(command("close-tab", {{"tab", free}})), "");
  // Closed from the browser's side, which the dialog does not hold.
  http("GET", "/json/close/" + held, "", {}, 9222);
  EXPECT_TRUE(eventually([&] {
    return http("GET", "/json/list", "", {}, 9222).body.find(held) == std::string::npos;
  }));
}

}  // namespace
}  // namespace brovik::e2e
