// Every action of docs/actions.json measured once, on one browser in one run: each action
// through brovikd against the DevTools calls it makes, sent back to back on a raw WebSocket
// session to the same tab and page, the two sides taking turns round by round (the order
// swapped every round) so the machine's load falls on both.
//
// The raw side makes the action's calls and no more: no HTTP, no parameter reading, no
// retries. Where the action is defined to wait (a fixed pause, a stability span, a poll
// interval: "wait", named in each row's note) the raw side sleeps the same span at the same
// point, and the span is taken off both figures before comparing:
//   ratio = (brovikd p50 - wait) / (raw p50 - wait);
//   over when brovikd p50 - wait > 1.25 (raw p50 - wait) + 0.3 ms.
// Actions that make no DevTools call get "n/a" for raw.
//
// Each action gets `rounds` rounds after 3 warm-up rounds, four times as many when a warm-up
// round took under 60 ms. BENCH_ONLY="label,label" measures just those rows. Prints a Markdown
// table on standard output.
//
//   action_latency <daemon-port> <actions.json> <upload-file> [rounds=25] [browser-port=9222]
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "daemon/actions/accessibility_model.h"
#include "daemon/base/json_writer.h"

namespace {

using namespace bench;

// ---- the page ------------------------------------------------------------------------------

// One page with something for every action. The drag source is a plain box, so a drag is
// mouse events only on both sides.
constexpr const char* kFixture = R"(<!doctype html><html><head><title>Bench fixture</title></head>
<body style="margin:0">
<h1 id=title>Bench fixture</h1>
<p id=para class=text>Order 12345 shipped on time.</p>
<button id=btn style="width:120px;height:30px" onclick="this.dataset.n=(+this.dataset.n||0)+1">Press</button>
<input id=name name=name value=old>
<input id=agree type=checkbox name=agree>
<select id=sel name=sel><option value=a>A</option><option value=b>B</option></select>
<input id=file type=file name=file>
<div id=links><a href="/a1">One</a> <a href="/a2">Two</a> <a href="/a3">Three</a></div>
<table id=tbl><tr><th>H1</th><th>H2</th></tr><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>
<form id=search action="/next" method=get><input name=q value=x><button type=submit>Go</button></form>
<form id=big action="/save" method=post><label for=f1>F1</label><input id=f1 name=f1>
<input name=f2 type=email><textarea name=f3></textarea><button type=submit>Save</button></form>
<div id=src style="width:60px;height:40px;background:red">drag</div>
<div id=dst style="width:60px;height:40px;background:blue">drop</div>
<iframe id=frame srcdoc="<p id=inner>inner</p>" style="width:100px;height:40px"></iframe>
<img alt=pixel width=1 height=1 src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
</body></html>)";

// Serves the fixture at "/" and a small page at every other path, on a free loopback port.
int serveFixture() {
  // The whole request target decides the page, so anything but a bare "/" gets the small page: the
  // links /a1 to /a3, the POST to /save, and the search form's /next?q=x, whose query is part of
  // the target.
  return servePages([](std::string_view target) {
    http::response<http::string_body> response{http::status::ok, 11};
    response.set(http::field::content_type, "text/html");
    response.body() = target == "/" ? kFixture : "<!doctype html><html><body>next</body></html>";
    return response;
  });
}

// ---- the raw side --------------------------------------------------------------------------

// Function texts for the raw calls: the same work as the daemon's scripts, written plainly.
constexpr const char* kFind = "function(s) { return document.querySelector(s); }";
// Resolves at once in a document that has finished loading, otherwise on its load event. Because
// the result is a promise, the call must be made with awaitPromise, as Raw::on does; without it
// the reply would come back before the load.
constexpr const char* kLoad =
    "function() { return new Promise((r) => { if (document.readyState === 'complete') "
    "return r(true); addEventListener('load', () => r(true), { once: true }); }); }";
// Reduces the page's HTML to a short "length:hash" text, so that two snapshots can be compared
// without sending the document over the socket. Math.imul keeps the product within 32 bits and the
// final shift by zero makes the number unsigned.
constexpr const char* kSnapshot =
    "function() { const h = document.documentElement.outerHTML; let x = 2166136261; "
    "for (let i = 0; i < h.length; i++) x = Math.imul(x ^ h.charCodeAt(i), 16777619); "
    "return h.length + ':' + (x >>> 0); }";
// Gives an empty string for an element that can be clicked, 'p' when its style turns pointer
// events off, and 'covered' when the topmost element at its centre is neither the element nor
// something inside it. A centre outside the viewport also gives 'covered', because
// elementFromPoint returns null there and contains(null) is false.
constexpr const char* kClickable =
    "function() { const s = getComputedStyle(this); if (s.pointerEvents === 'none') return 'p'; "
    "const b = this.getBoundingClientRect(); const h = document.elementFromPoint(b.left + "
    "b.width / 2, b.top + b.height / 2); return this.contains(h) ? '' : 'covered'; }";
// The :disabled selector is used instead of the element's own property because it also matches a
// control switched off by a disabled fieldset around it.
constexpr const char* kEnabled = "function() { return !this.matches(':disabled'); }";
// An element with no area counts as hidden even when its style shows it, so both sides of the box
// must be above zero as well.
constexpr const char* kVisible =
    "function() { const s = getComputedStyle(this); const b = this.getBoundingClientRect(); "
    "return s.display !== 'none' && s.visibility === 'visible' && b.width > 0 && b.height > 0; }";
// Both events bubble, so handlers placed on the form or the document hear them as they would after
// a user's edit.
constexpr const char* kEvents =
    "function() { this.dispatchEvent(new Event('input', { bubbles: true })); "
    "this.dispatchEvent(new Event('change', { bubbles: true })); }";
constexpr const char* kText = "function() { return this.innerText; }";

// The raw side waits where the action is defined to wait, so a sleep's overshoot on a busy
// machine falls on both figures.
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The zero defaults matter: Raw::centre starts from an empty Point and adds the corners to it.
struct Point {
  double x = 0, y = 0;
};

// The raw session on the daemon's tab, with what its calls need. Replies are parsed whole, as
// the daemon parses them, but for the accessibility trees, whose nodes both sides read from the
// answer's text.
class Raw {
 public:
  // Keeps a reference to the browser connection and hands it a callback that captures this object,
  // so the connection must live longer than Raw, and Raw must stay where it was built while events
  // are still read. The callback is installed before the first call, so events that arrive during
  // the set-up are counted too.
  Raw(RawDevTools& browser, const std::string& tab) : browser_(browser), tab_(tab) {
    // The events a round waits for are counted as they are read, also while a call waits for
    // its reply (a target's end can come before the reply to the call that closed it).
    browser_.onEvent([this](std::string_view message) {
      // Just the two events that a case waits for are kept, and only as a number for their session
      // and method. Another event needs its name added to the test here before await can see it;
      // otherwise await would go on reading for good.
      auto method = RawDevTools::methodOf(message);
      if (method == kLoaded || method == kDestroyed)
        ++seen_[{std::string(RawDevTools::sessionOf(message)), std::string(method)}];
    });
    // Without discovery the browser sends no Target.targetDestroyed, which the close-tab case
    // waits for. The empty session name addresses the browser itself, so the event is counted
    // under "" and not under the tab's session.
    call("", "Target.setDiscoverTargets", {{"discover", true}});
    // The order is fixed: the session must exist before Page.enable can be sent on it, Page.enable
    // must precede any wait for Page.loadEventFired, and refreshWindow needs session_ to be filled
    // in.
    session_ = attach(tab);
    call(session_, "Page.enable", {});
    refreshWindow();
  }

  // Waits for the reply and parses it whole. The other helpers that wait for an answer come
  // through here, apart from tree, which wants the text of the answer.
  json::object call(const std::string& session, std::string_view method,
                    const json::object& params) {
    return browser_.callParsed(session, method, params);
  }
  json::object page(std::string_view method, const json::object& params = {}) {
    return call(session_, method, params);
  }
  // A call whose reply nobody waits for (the daemon's enable call ahead of a tree).
  void pageSend(std::string_view method, const json::object& params = {}) {
    browser_.send(session_, method, params);
  }
  // An accessibility tree call, its nodes read from the answer's text as the daemon reads them.
  size_t tree(std::string_view method, const json::object& params = {}) {
    // The reply is left as text here and its nodes are read straight from it by the daemon's own
    // reader, so that the raw figure holds the same reading work as the daemon's. Using page()
    // would parse the whole tree into JSON first and make the raw side slower than it should be.
    auto nodes =
        brovik::readProtoAXNodes(RawDevTools::resultOf(browser_.call(session_, method, params)));
    // A tree that can't be read must end the run at this point, since the next line uses the nodes
    // without another check.
    if (!nodes) die("raw " + std::string(method) + " does not read: " + nodes.error().message);
    return nodes->size();
  }
  void release(const std::string& objectId) {
    // Sent without waiting for the reply, so a release adds no round trip to the timed part. The
    // browser still has to handle it before the next call on the session, which is why the two
    // sides must meet it alike.
    browser_.send(session_, "Runtime.releaseObject", {{"objectId", objectId}});
  }

  std::string attach(const std::string& targetId) { return browser_.attach(targetId); }

  // The window of the current document, for calls "on the page"; fetched again after a load.
  void refreshWindow() {
    // Evaluated without returnByValue, so the reply holds a handle to the window and not a copy.
    // The handle belongs to one document: after a navigation by either side it is dead, and calls
    // made with an empty objectId fail until this has run again.
    auto found = page("Runtime.evaluate", {{"expression", "window"}});
    window_ = std::string(found.at("result").at("objectId").as_string());
  }

  // Runtime.callFunctionOn on `objectId` (the window when empty); the remote result.
  json::object on(const std::string& objectId, const std::string& function,
                  const json::array& args = {}, bool byValue = true) {
    // Each argument is wrapped as a plain value, so object handles can't be passed this way. A
    // nested array stays one argument: {"#btn", ["id","style"]} calls the function with a selector
    // and a list, not with three strings.
    json::array arguments;
    for (const auto& a : args) arguments.push_back(json::object{{"value", a}});
    // awaitPromise is on for every function: it holds the reply back until kLoad's promise settles
    // and makes no difference to a function that returns an ordinary value. With byValue false the
    // reply carries an objectId, which the caller then has to release.
    auto reply =
        page("Runtime.callFunctionOn", {{"objectId", objectId.empty() ? window_ : objectId},
                                        {"functionDeclaration", function},
                                        {"arguments", arguments},
                                        {"returnByValue", byValue},
                                        {"awaitPromise", true}});
    // A function that throws still gets a normal protocol reply, with the error in this field.
    // Without the check a broken script would be timed as if it had done its work.
    if (reply.contains("exceptionDetails"))
      die("raw script failed: " + brovik::writeJson(reply.at("exceptionDetails")));
    return reply.at("result").as_object();
  }
  json::value value(const std::string& objectId, const std::string& function,
                    const json::array& args = {}) {
    // A function that returns nothing, such as kEvents, gives a result of type undefined with no
    // "value" member; that becomes null here, so callers need no test of their own.
    auto result = on(objectId, function, args);
    if (auto* v = result.if_contains("value")) return *v;
    return nullptr;
  }
  json::value evaluate(const std::string& expression) {
    auto reply = page("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    // An expression that yields undefined has no "value" in its reply, and the caller then gets a
    // null value.
    return reply.at("result").as_object().contains("value") ? reply.at("result").at("value")
                                                            : json::value();
  }

  std::string find(const std::string& selector) {
    // Asks for a handle and not a copy, since a DOM node is of use to later calls only by its
    // objectId. When nothing matches, querySelector returns null, which has no objectId, so a
    // wrong selector ends the run with its name. The caller releases the handle.
    auto result = on("", kFind, {json::string(selector)}, false);
    if (!result.contains("objectId")) die("raw find: no element " + selector);
    return std::string(result.at("objectId").as_string());
  }
  Point centre(const std::string& objectId) {
    // A quad is eight numbers, x and y for four corners in turn, and their mean is the centre:
    // 0,115, 120,115, 120,145, 0,145 gives x = 60 and y = 130. Only the first quad is used, so for
    // an inline element broken over several lines this is the middle of its first piece. The
    // coordinates are relative to the viewport, so take them after any scrolling.
    auto quads = page("DOM.getContentQuads", {{"objectId", objectId}});
    const auto& q = quads.at("quads").at(0).as_array();
    Point p;
    for (int i = 0; i < 4; ++i) {
      p.x += q[2 * i].to_number<double>() / 4;
      p.y += q[2 * i + 1].to_number<double>() / 4;
    }
    return p;
  }
  void mouse(const char* type, Point at, json::object extra = {}) {
    json::object params{{"type", type}, {"x", at.x}, {"y", at.y}};
    // The extras are copied last, so they can add fields such as button or clickCount and would
    // also replace type, x or y if they named them.
    for (auto& [k, v] : extra) params[k] = v;
    page("Input.dispatchMouseEvent", params);
  }
  void key(const char* type, const char* code, const char* name, int vk, int modifiers) {
    json::object params{{"type", type},
                        {"code", code},
                        {"key", name},
                        {"windowsVirtualKeyCode", vk},
                        {"nativeVirtualKeyCode", vk}};
    // Modifiers are a bit mask in the DevTools protocol, 2 for Control and 8 for Shift. The field
    // is left out when it is zero.
    if (modifiers) params["modifiers"] = modifiers;
    page("Input.dispatchKeyEvent", params);
  }

  // The events a round waits for: the page's load, and a target's end (on the browser's own
  // session).
  static constexpr std::string_view kLoaded = "Page.loadEventFired";
  static constexpr std::string_view kDestroyed = "Target.targetDestroyed";

  // Forgets the events `method` of `session` read so far.
  void drain(const std::string& session, std::string_view method) {
    // Only events already read from the socket are forgotten. One still waiting there is counted
    // when a later call reads it, so a drain works best after calls that have had the chance to
    // read what the previous side left behind.
    seen_.erase({session, std::string(method)});
  }
  // Waits for the next event `method` of `session`, unless one came since the last drain.
  void await(const std::string& session, std::string_view method) {
    // Each turn of the loop reads one more message, and the callback set in the constructor raises
    // the count when it is the right one. Just one event is used up: if two loads were counted,
    // the next await returns at once, which is why the cases drain first.
    auto key = std::pair{session, std::string(method)};
    while (seen_[key] == 0) browser_.nextEvent();
    --seen_[key];
  }
  void drainLoad() { drain(session_, kLoaded); }
  void awaitLoad() { await(session_, kLoaded); }
  // The count does not tell one target from another, so the end of a tab closed earlier would
  // satisfy the wait. The close-tab case therefore drains before it starts its clock.
  void drainClosed() { drain("", kDestroyed); }
  void awaitClosed() { await("", kDestroyed); }

  // Loads the fixture again, untimed, after an action that leaves it.
  void reload(const std::string& url) {
    // The drain has to come before the navigation. After it, the load event could already have
    // been read with the reply to Page.navigate, and dropping it there would leave awaitLoad
    // waiting for an event that has passed.
    drainLoad();
    page("Page.navigate", {{"url", url}});
    awaitLoad();
    refreshWindow();
  }

  const std::string& session() const { return session_; }
  const std::string& tab() const { return tab_; }

 private:
  // Borrowed, not owned: main creates the connection before Raw, so it is destroyed after it.
  RawDevTools& browser_;
  std::string tab_;
  std::string session_;
  // The objectId of the current document's window, replaced by refreshWindow; stale as soon as the
  // tab navigates.
  std::string window_;
  std::map<std::pair<std::string, std::string>, int> seen_;  // by session and method
};

// ---- the cases -----------------------------------------------------------------------------

struct Case {
  // The cases are written with designated initializers, which C++ accepts only in the order of
  // declaration. Moving a field here means reordering it in each case that sets it.
  std::string label = {};   // the table's row
  std::string action = {};  // what the daemon is sent
  // Called anew before each daemon call and after `before`, so a case can build its parameters
  // from something `before` has just prepared, as close-tab does with its fresh tab.
  std::function<json::object()> params = {};
  std::function<void()> raw = {};  // the timed raw calls; empty: the action makes none
  // Taken off both medians before they are compared, so it must equal the sum of the pauses in
  // `raw`: for click-element 100 + 1000 = 1100. Too large a value would make both sides look
  // faster than they are, and distort the ratio.
  double waitMs = 0;               // fixed spans the action is defined to wait
  std::string note = {};           // how the two sides compare
  std::string whyOver = {};        // said when the row is over the threshold
  // Turns the check of the reply round: the call must then answer with success false, and a
  // success ends the run.
  bool failureExpected = false;
  std::function<void()> before = {};  // untimed, before each daemon call
  std::function<void()> after = {};   // untimed, after each daemon call
  // The raw side has its own set-up and tidying, because what it needs (an attached session,
  // drained events, a fresh window) differs from what the daemon's call needs.
  std::function<void()> rawBefore = {};
  std::function<void()> rawAfter = {};
};

struct Row {
  std::string label;
  // NaN marks an action with no raw side. The table tests for it and prints n/a, since zero would
  // read as a measured time and would also be divided by.
  double raw = NAN, daemon = 0, wait = 0;
  std::string note;
  std::string whyOver;
  size_t rounds = 0;
};

std::string fixed(double v, int digits = 2) {
  char text[32];
  // snprintf cuts a number too long for the buffer instead of writing past its end. With digits 0
  // the wait column shows whole milliseconds, 1100 and not 1100.00.
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

}  // namespace

// Runs in four stages: read the list of actions, open one tab that both sides share, build the
// cases and check that they are complete, then measure and print. The lambdas in the cases hold
// references to locals of this function, so those locals must be declared here and outlive the
// runs.
int main(int argc, char** argv) {
  if (argc < 4)
    die("usage: action_latency <daemon-port> <actions.json> <upload-file> [rounds] "
        "[browser-port]");
  int daemonPort = std::atoi(argv[1]);
  std::string referencePath = argv[2];
  std::string uploadFile = argv[3];
  int rounds = argc > 4 ? std::atoi(argv[4]) : 25;
  int browserPort = argc > 5 ? std::atoi(argv[5]) : 9222;
  // atoi gives 0 for text that is not a number, so this also stops a mistyped count. The measuring
  // loop relies on at least one round: it decides the final number of rounds when it reaches round
  // 0, and a median needs a figure.
  if (rounds < 1) die("rounds must be at least 1");
  constexpr int kWarmUp = 3;
  constexpr double kQuick = 60;  // ms, a whole round
  // A new tab's about:blank navigation is still running when open-tab returns; Page.close
  // answers "not attached to an active page" until it ends.
  constexpr auto kSettle = std::chrono::milliseconds(300);

  std::ifstream referenceFile(referencePath);
  std::string referenceText((std::istreambuf_iterator<char>(referenceFile)),
                            std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty text, and empty text is not valid JSON, so the
  // single check below covers a missing file as well as a damaged one.
  boost::system::error_code ec;
  auto reference = json::parse(referenceText, ec);
  if (ec || !reference.is_object()) die("cannot read " + referencePath);
  // The names are kept to prove later that each listed action has a case; the parameter names
  // decide whether the skip-wait row is added.
  std::vector<std::string> listed;
  std::map<std::string, std::set<std::string>> parametersOf;
  for (const auto& a : reference.at("actions").as_array()) {
    std::string name(a.at("name").as_string());
    listed.push_back(name);
    for (const auto& p : a.at("parameters").as_array())
      parametersOf[name].insert(std::string(p.at("name").as_string()));
  }

  // Port and path are put together once, and the same string serves both sides, so they load the
  // same document.
  const std::string fixture = "http://127.0.0.1:" + std::to_string(serveFixture()) + "/";
  DaemonClient daemon(daemonPort);
  RawDevTools browser(browserPort);

  // The id that open-tab returns is used directly as the DevTools target id below, which is how
  // the raw session comes to sit on the very tab the daemon drives. What one side does to the page
  // is therefore seen by the other, and cases that change the document have to put it back.
  const std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", fixture}});
  // Created after the fixture has been loaded, because the constructor takes the handle of the
  // current window; taken earlier, it would belong to the blank page.
  Raw raw(browser, tab);
  // Adds the shared tab to fixed parameters and returns a function that gives the same object each
  // time. A case whose parameters change from call to call writes its own lambda instead.
  auto withTab = [&](json::object params) {
    params["tab"] = tab;
    return [params] { return params; };
  };
  std::string outDir = uploadFile + ".out";
  std::filesystem::create_directories(outDir);

  // ---- raw sequences, one per kind of action ----
  auto clickCalls = [&](const std::string& selector) {
    // Returns the element's handle still held, because the click-element case goes on to wait
    // before it releases it. The caller must release it.
    std::string el = raw.find(selector);
    raw.page("DOM.scrollIntoViewIfNeeded", {{"objectId", el}});
    // The second scroll is intended: the action scrolls twice, and the raw side makes the same
    // number of calls. The batch's click scrolls once, which is why interact-multiple writes out
    // its own calls instead of using this helper.
    raw.page("DOM.scrollIntoViewIfNeeded", {{"objectId", el}});
    // The answers of the two checks are not looked at; they are made for their cost. The fixture's
    // button is uncovered and enabled.
    raw.value(el, kClickable);
    raw.value(el, kEnabled);
    // Read after the scrolls, because scrolling moves the element within the viewport and the
    // mouse events take viewport coordinates.
    Point at = raw.centre(el);
    raw.page("Page.bringToFront");
    raw.mouse("mouseMoved", at, {{"modifiers", 0}, {"buttons", 0}});
    // The buttons field gives the buttons held during the event: 1 while the left one is down, and
    // 0 again on the release and on the move before the press.
    raw.mouse("mousePressed", at,
              {{"button", "left"}, {"clickCount", 1}, {"modifiers", 0}, {"buttons", 1}});
    raw.mouse("mouseReleased", at,
              {{"button", "left"}, {"clickCount", 1}, {"modifiers", 0}, {"buttons", 0}});
    return el;
  };
  // Input.insertText writes to whatever has the focus and takes no element, so the element must be
  // focused first, as fillCalls does. The handle serves only the enabled check before and the
  // events after.
  auto typeInto = [&](const std::string& el, const std::string& text) {
    raw.value(el, kEnabled);
    raw.page("Input.insertText", {{"text", text}});
    raw.value(el, kEvents);
  };
  // Selecting the old text makes the next insertion replace it and not add to it. Eight awaited
  // calls: one for focus and selection, three in each typeInto and one read at the end. With the
  // find, tag and type reads of the text case that makes the 11 its note states.
  auto fillCalls = [&](const std::string& el, const std::string& text) {
    raw.value(el, "function() { this.focus(); this.select(); }");
    typeInto(el, "");
    typeInto(el, text);
    raw.value(el, "function() { return this.value; }");  // the check that the field holds it
  };
  // A press and release at the element's centre with no scroll and no move first, unlike
  // clickCalls. The element must already be in view. The handle is released here, so callers have
  // nothing to give back.
  auto buttonClick = [&](const char* button, int count, int modifiers) {
    std::string el = raw.find("#btn");
    Point at = raw.centre(el);
    raw.page("Page.bringToFront");
    json::object extra{{"button", button}, {"clickCount", count}};
    if (modifiers) extra["modifiers"] = modifiers;
    raw.mouse("mousePressed", at, extra);
    raw.mouse("mouseReleased", at, extra);
    raw.release(el);
  };
  // Serves the three drag actions. With a target the end point is that element's centre; without
  // one it is dx, dy as page coordinates; with offset set it is the source's centre plus dx, dy,
  // so a source at 30,400 and an offset of 10,10 ends at 40,410.
  auto dragCalls = [&](std::optional<std::string> target, double dx, double dy, bool offset) {
    std::string src = raw.find("#src");
    std::string dst;
    if (target) dst = raw.find(*target);
    Point from = raw.centre(src);
    Point to{dx, dy};
    if (target) to = raw.centre(dst);
    if (offset) to = Point{from.x + dx, from.y + dy};
    raw.page("Page.bringToFront");
    // Interception is on from before the press until after the release, so the browser does not
    // start a drag of its own in the middle of the sequence. It is a setting of the session and
    // has to be turned off again, or later cases would run with it.
    raw.page("Input.setInterceptDrags", {{"enabled", true}});
    raw.mouse("mouseMoved", from);
    raw.mouse("mousePressed", from, {{"button", "left"}, {"clickCount", 1}});
    // Ten equal steps along the straight line, p going from 0.1 to 1, so the last move lands on
    // the end point. With the first move, the press and the release that makes 13 mouse events.
    for (int step = 1; step <= 10; ++step) {
      double p = step / 10.0;
      auto sentAt = Clock::now();
      raw.mouse("mouseMoved", {(to.x - from.x) * p + from.x, (to.y - from.y) * p + from.y},
                {{"button", "left"}});
      // The pace is counted from the moment the move was sent, so the time spent on its reply is
      // part of the 10 ms and not added to it. A reply slower than that goes on without a sleep.
      // The ten steps take at least 100 ms together, which stays in the figure.
      std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(10));
    }
    // Taken before the release is sent, so the 100 ms pause covers the release and the switching
    // off of the interception. The pause ends 100 ms after the release began and not 100 ms after
    // those two calls.
    auto releasedAt = Clock::now();
    raw.mouse("mouseReleased", to, {{"button", "left"}, {"clickCount", 1}});
    raw.page("Input.setInterceptDrags", {{"enabled", false}});
    std::this_thread::sleep_until(releasedAt + std::chrono::milliseconds(100));
    raw.release(src);
    if (target) raw.release(dst);
  };
  // Thirteen calls: create, attach and the eleven below. The session id stays inside this
  // function; the target id is returned, and the caller must close that tab. The last navigation
  // may still be running on return.
  auto openCalls = [&]() {
    auto created = raw.call("", "Target.createTarget", {{"url", "about:blank"}});
    std::string target(created.at("targetId").as_string());
    std::string s = raw.attach(target);
    auto on = [&](std::string_view method, json::object params = {}) {
      raw.call(s, method, params);
    };
    on("Emulation.setDeviceMetricsOverride",
       {{"width", 1280},
        {"height", 800},
        {"deviceScaleFactor", 1},
        {"mobile", false},
        {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 90}}}});
    on("Emulation.setTouchEmulationEnabled", {{"enabled", false}, {"maxTouchPoints", 5}});
    on("Network.setUserAgentOverride", {{"userAgent", "Mozilla/5.0 bench"}});
    on("Page.enable");
    on("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    on("Page.setLifecycleEventsEnabled", {{"enabled", true}});
    on("Runtime.enable");
    on("Network.enable");
    // The filter limits automatic attachment to iframes, and flatten gives their sessions ids on
    // this same connection. They are not paused on start, as nothing here would tell them to go
    // on.
    on("Target.setAutoAttach", {{"autoAttach", true},
                                {"waitForDebuggerOnStart", false},
                                {"flatten", true},
                                {"filter", json::array{json::object{{"type", "iframe"}}}}});
    on("Page.getFrameTree");
    on("Page.navigate", {{"url", "about:blank"}});
    return target;
  };
  std::vector<std::string> rawTabs;  // opened by the raw open-tab, closed untimed after

  // Links the steps of the close-tab case: `before` stores a new tab's id here, and params reads
  // it. Each round needs a new tab, since the call under measurement destroys it.
  std::string closing;            // the tab the daemon's close-tab closes next
  std::string rawClosingSession;  // the raw close-tab's session on its own new tab
  // Set by daemonOnce from the reply of open-tab, so that the case's `after` can close that tab
  // outside the timed part.
  std::string lastOpened;

  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  const std::string noCalls = "makes no DevTools call";

  // -- daemon, tabs, navigation, frames
  add({.label = "version",
       .action = "version",
       .params = [] { return json::object{}; },
       .note = noCalls + ": the HTTP request and the reply only"});
  add({.label = "open-tab",
       .action = "open-tab",
       .params = [] { return json::object{}; },
       .raw = [&] { rawTabs.push_back(openCalls()); },
       .note = "13 calls on both sides: create, attach, the emulation and domain set-up, "
               "about:blank",
       .after =
           [&] {
             daemon.command("close-tab", {{"tab", lastOpened}});
           },
       .rawAfter =
           [&] {
             // Closing the tabs outside the clock keeps open-tab's figure to the opening alone,
             // and keeps tabs from piling up and slowing the browser over the rounds.
             for (auto& t : rawTabs) raw.call("", "Target.closeTarget", {{"targetId", t}});
             rawTabs.clear();
           }});
  // Both sides lose their tab in each round, so each opens its own beforehand: the daemon through
  // open-tab, the raw side through openCalls.
  add({.label = "close-tab",
       .action = "close-tab",
       .params =
           [&] {
             return json::object{{"tab", closing}};
           },
       .raw =
           [&] {
             // The target's end may arrive before the reply to Page.close. It is then counted
             // while the call is still waiting, and awaitClosed returns without reading further.
             raw.call(rawClosingSession, "Page.close", {});
             raw.awaitClosed();
           },
       .note = "Page.close, then the wait for Target.targetDestroyed, on both sides; the tab "
               "is opened untimed and left 300 ms to settle first",
       .before =
           [&] {
             closing = std::string(daemon.command("open-tab", {}).as_string());
             std::this_thread::sleep_for(kSettle);
           },
       .rawBefore =
           [&] {
             // openCalls keeps its own session to itself, so this attaches a second one to the new
             // target, for Page.close to be sent on.
             rawClosingSession = raw.attach(openCalls());
             std::this_thread::sleep_for(kSettle);
             // By now the opening calls have read the messages left over from the daemon's own
             // closed tab. Forgetting those ends here makes the wait in the timed part answer to
             // this round's tab.
             raw.drainClosed();
           }});
  add({.label = "load-url",
       .action = "load-url",
       .params = withTab({{"url", fixture}}),
       .raw =
           [&] {
             // The daemon's load of the same tab also fires this session's load event, so old
             // loads must be dropped or the wait below could end on one of them. Each side's load
             // replaces the document, which is why the window is looked up again after both.
             raw.drainLoad();
             raw.page("Page.stopLoading");
             raw.page("Page.navigate", {{"url", fixture}});
             raw.awaitLoad();
           },
       .note = "the fixture from a loopback server; raw waits for Page.loadEventFired where "
               "the daemon evaluates its load promise in the new document",
       .after = [&] { raw.refreshWindow(); },
       .rawAfter = [&] { raw.refreshWindow(); }});
  add({.label = "wait-navigation",
       .action = "wait-navigation",
       .params = withTab({}),
       .raw =
           [&] {
             raw.value("", "function() { return document.readyState === 'complete'; }");
             raw.value("", kLoad);
             raw.value("", kSnapshot);
             // The same 500 ms as waitMs below; change the two together.
             pause(500);
             raw.value("", kSnapshot);
           },
       .waitMs = 500,
       .note = "a loaded, quiet page: ready-state check, load promise, two DOM snapshots; wait = "
               "the 500 ms stability span between the snapshots"});
  add({.label = "get-source",
       .action = "get-source",
       .params = withTab({}),
       .raw =
           [&] {
             std::string el = raw.find("html");
             raw.page("DOM.getOuterHTML", {{"objectId", el}});
             raw.release(el);
           },
       .note = "find, DOM.getOuterHTML, release on both sides"});
  add({.label = "get-element",
       .action = "get-element",
       .params = withTab({{"selector", "#para"}}),
       .raw =
           [&] {
             std::string el = raw.find("#para");
             raw.page("DOM.getOuterHTML", {{"objectId", el}});
             raw.release(el);
           },
       .note = "find, DOM.getOuterHTML, release on both sides"});
  add({.label = "switch-iframe",
       .action = "switch-iframe",
       .params = withTab({{"selector", "#frame"}}),
       .raw =
           [&] {
             std::string el = raw.find("#frame");
             raw.page("DOM.describeNode", {{"objectId", el}, {"depth", 1}});
             raw.release(el);
           },
       .note = "find, DOM.describeNode (the content frame), release; the frame's context comes "
               "from events the daemon already follows",
       .after =
           [&] {
             // Puts the daemon's tab back on the main document. Left in the iframe, the next cases
             // would look for their elements there.
             daemon.command("switch-main", {{"tab", tab}});
           }});
  add({.label = "switch-main",
       .action = "switch-main",
       .params = withTab({}),
       .note = noCalls + ": drops the tab's iframe context (one was set before each call)",
       .before = [&] {
         // Sets an iframe context before each call, untimed, so that the measured call has one to
         // drop.
         daemon.command("switch-iframe", {{"tab", tab}, {"selector", "#frame"}});
       }});

  // -- clicks and scripts, forms
  auto clickWithWaits = [&] {
    // The action's full course with its two pauses, 100 ms and 1000 ms, which together are the
    // 1100 ms of waitMs. The button's handler has changed the page by the time of the first
    // snapshot, so the two snapshots see a settled document.
    std::string el = clickCalls("#btn");
    pause(100);
    raw.value("", kLoad);
    raw.value("", kSnapshot);
    pause(1000);
    raw.value("", kSnapshot);
    raw.release(el);
  };
  add({.label = "click-element",
       .action = "click-element",
       .params = withTab({{"selector", "#btn"}}),
       .raw = clickWithWaits,
       .waitMs = 1100,
       .note = "find, scroll twice, clickable and enabled checks, quads, front, three mouse "
               "events, then load promise and two snapshots; wait = the 100 ms pause after the "
               "click and the 1 s stability span"});
  // The row is added only when the action list names the parameter, so the bench also runs with a
  // list that lacks it. It reports under its own label but the same action, so it makes no
  // difference to the coverage check.
  if (parametersOf["click-element"].contains("skip-wait"))
    add({.label = "click-element (skip-wait)",
         .action = "click-element",
         .params = withTab({{"selector", "#btn"}, {"skip-wait", "true"}}),
         .raw =
             [&] {
               std::string el = clickCalls("#btn");
               raw.release(el);
             },
         .note = "the click's calls only (find, scroll twice, checks, quads, front, three mouse "
                 "events), no pause and no stability wait"});
  add({.label = "eval-js",
       .action = "eval-js",
       .params = withTab({{"code", "1+1"}}),
       .raw = [&] { raw.value("", "function() { return String(eval('1+1')); }"); },
       .note = "one Runtime.callFunctionOn on both sides"});
  add({.label = "fill-form (text)",
       .action = "fill-form",
       .params = withTab({{"selector", "#name"}, {"value", "hello"}}),
       .raw =
           [&] {
             std::string el = raw.find("#name");
             raw.value(el, "function() { return this.tagName.toLowerCase(); }");
             raw.value(el, "function() { return this.type ? this.type.toLowerCase() : ''; }");
             fillCalls(el, "hello");
             raw.release(el);
           },
       .note = "find, tag, type, focus+select, then an empty and a real insertion, each with "
               "its enabled check and input/change events, and a read of what the field holds "
               "(11 awaited calls)"});
  add({.label = "fill-form (checkbox)",
       .action = "fill-form",
       .params = withTab({{"selector", "#agree"}, {"value", "true"}}),
       .raw =
           [&] {
             std::string el = raw.find("#agree");
             raw.value(el, "function() { return this.tagName.toLowerCase(); }");
             raw.value(el, "function() { return this.type ? this.type.toLowerCase() : ''; }");
             // Setting the property from a script fires no event, so the change event has to be
             // dispatched separately in the next call.
             raw.value(el, "function() { this.checked = true; return true; }");
             raw.value(el,
                       "function() { this.dispatchEvent(new Event('change', { bubbles: true "
                       "})); }");
             raw.release(el);
           },
       .note = "find, tag, type, set checked, change event"});
  add({.label = "select-element",
       .action = "select-element",
       .params = withTab({{"selector", "#sel"}, {"value", "b"}}),
       .raw =
           [&] {
             std::string el = raw.find("#sel");
             raw.page("DOM.scrollIntoViewIfNeeded", {{"objectId", el}});
             // Looks for an option whose text is "b". The fixture's texts are A and B, and "b" is
             // a value, so this returns false with nothing selected, and the call after it selects
             // by value. The case thus takes both ways.
             raw.value(el,
                       "function(t) { this.focus(); for (const o of this.options) if (o.text "
                       "=== t) { o.selected = true; return true; } return false; }",
                       {"b"});
             raw.value("",
                       "function(s, v) { const e = document.querySelector(s); e.value = v; "
                       "e.dispatchEvent(new Event('input', { bubbles: true })); "
                       "e.dispatchEvent(new Event('change', { bubbles: true })); return true; }",
                       {"#sel", "b"});
             raw.value("", "function(s) { return document.querySelector(s).value; }", {"#sel"});
             raw.value(el, "function(n) { return this[n]; }", {"value"});
             raw.release(el);
           },
       .note = "find, scroll, select by text, select by value with events, two reads back"});
  add({.label = "upload-file",
       .action = "upload-file",
       .params = withTab({{"selector", "#file"}, {"file", uploadFile}}),
       .raw =
           [&] {
             std::string el = raw.find("#file");
             raw.page("DOM.setFileInputFiles",
                      {{"files", json::array{json::string(uploadFile)}}, {"objectId", el}});
             raw.release(el);
           },
       .note = "find, DOM.setFileInputFiles, release"});
  add({.label = "submit-form",
       .action = "submit-form",
       .params = withTab({{"selector", "#search"}}),
       .raw =
           [&] {
             std::string el = raw.find("#search");
             // The URL is read from the browser's target list before and after the submit, so the
             // second reading does not depend on the page's script context, which the navigation
             // is replacing.
             raw.call("", "Target.getTargetInfo", {{"targetId", tab}});
             raw.value(el, "function() { this.submit(); return true; }");
             pause(100);
             raw.call("", "Target.getTargetInfo", {{"targetId", tab}});
             raw.release(el);
           },
       .waitMs = 100,
       .note = "find, URL read, submit, URL read; wait = the 100 ms poll interval before the "
               "first URL check (the form navigates at once); the fixture is loaded again, "
               "untimed, after each call (on the daemon's side by load-url and one call in the new "
               "document, as the raw side looks up the new window)",
       .whyOver = "the same calls and sleep; the answer to the submitting call (1-9 ms in a run "
                  "with the messages timestamped) varies with the navigation it starts",
       .after =
           [&] {
             // Then one call in the new document, as the raw side's window lookup makes: the
             // first call in a fresh document is slow on either side.
             daemon.command("load-url", {{"tab", tab}, {"url", fixture}});
             daemon.command("count-elements", {{"tab", tab}, {"selector", "form"}});
             // The daemon's calls have replaced the shared tab's document twice, so the raw side's
             // window handle has to be fetched again before its turn.
             raw.refreshWindow();
           },
       .rawBefore = [&] { raw.drainLoad(); },
       .rawAfter =
           [&] {
             // The submitted page's load must be used up first. Otherwise its event could arrive
             // after the drain in reload, and reload would take it for the fixture's and fetch the
             // window of the wrong document.
             raw.awaitLoad();  // the next page's
             raw.reload(fixture);
           }});

  // -- console
  add({.label = "console-logs",
       .action = "console-logs",
       .params = withTab({}),
       .note = noCalls + ": reads the messages the tab's listener collected"});
  add({.label = "console-command",
       .action = "console-command",
       .params = withTab({{"command", "console.log(1)"}}),
       .raw = [&] { raw.value("", "function() { return String(eval('console.log(1)')); }"); },
       .note = "one Runtime.callFunctionOn on both sides"});

  // -- element state, extraction
  add({.label = "check-element",
       .action = "check-element",
       .params = withTab({{"selector", "#btn"}, {"type", "visible"}}),
       .raw =
           [&] {
             raw.value("",
                       "function(s) { const m = document.querySelectorAll(s); const e = m[0]; "
                       "const b = e.getBoundingClientRect(); return { exists: true, visible: "
                       "b.width > 0 && b.height > 0, count: m.length }; }",
                       {"#btn"});
           },
       .note = "one Runtime.callFunctionOn on both sides"});
  add({.label = "get-element-attributes",
       .action = "get-element-attributes",
       .params = withTab({{"selector", "#btn"}, {"attributes", "id,style"}}),
       .raw =
           [&] {
             // The second argument is passed as one array, and the function loops over its names.
             raw.value("",
                       "function(s, n) { const e = document.querySelector(s); const o = {}; "
                       "for (const k of n) o[k] = e.getAttribute(k); return o; }",
                       {"#btn", json::array{"id", "style"}});
           },
       .note = "one Runtime.callFunctionOn on both sides"});
  add({.label = "count-elements",
       .action = "count-elements",
       .params = withTab({{"selector", "a"}}),
       .raw =
           [&] {
             raw.value("", "function(s) { return document.querySelectorAll(s).length; }", {"a"});
           },
       .note = "one Runtime.callFunctionOn on both sides"});
  add({.label = "extract-text",
       .action = "extract-text",
       .params = withTab({{"selector", "#para"}, {"pattern", "[0-9]+"}}),
       .raw =
           [&] {
             raw.value("", "function(s) { return document.querySelector(s).textContent; }",
                       {"#para"});
           },
       .note = "one Runtime.callFunctionOn on both sides (the daemon matches the pattern itself)"});
  add({.label = "extract-links",
       .action = "extract-links",
       .params = withTab({{"selector", "#links"}}),
       .raw =
           [&] {
             // getAttribute gives the href as written, "/a1", where the href property would give
             // the full address.
             raw.value("",
                       "function(s) { return Array.from(document.querySelector(s)"
                       ".querySelectorAll('a[href]'), (a) => ({ href: a.getAttribute('href'), "
                       "text: a.innerText })); }",
                       {"#links"});
           },
       .note = "one Runtime.callFunctionOn on both sides"});
  add({.label = "extract-table",
       .action = "extract-table",
       .params = withTab({{"selector", "#tbl"}, {"include-headers", "true"}}),
       .raw =
           [&] {
             std::string el = raw.find("#tbl");
             raw.value(el,
                       "function() { return Array.from(this.rows, (r) => Array.from(r.cells, "
                       "(c) => c.innerText.trim())); }");
             raw.release(el);
           },
       .note = "find, one Runtime.callFunctionOn on the table, release"});
  add({.label = "extract-multiple",
       .action = "extract-multiple",
       .params = withTab({{"selectors", R"({"t":"#title","p":"#para"})"}}),
       .raw =
           [&] {
             // One round trip for each selector and not one script for both, because the action
             // works that way; the count of calls is what is being compared.
             for (const char* s : {"#title", "#para"})
               raw.value("", "function(s) { return document.querySelector(s).innerText; }", {s});
           },
       .note = "one Runtime.callFunctionOn per selector (2) on both sides"});

  // -- form analysis and batches
  add({.label = "analyze-form",
       .action = "analyze-form",
       .params = withTab({{"selector", "#big"}}),
       .raw =
           [&] {
             std::string el = raw.find("#big");
             // A form's elements list holds its controls and no labels, so this form gives four
             // records: the two inputs, the textarea and the button.
             raw.value(el,
                       "function() { return Array.from(this.elements, (e) => ({ name: e.name, "
                       "type: e.type, value: e.value, required: e.required })); }");
             raw.release(el);
           },
       .note = "find, one Runtime.callFunctionOn on the form, release"});
  add({.label = "interact-multiple",
       .action = "interact-multiple",
       .params = withTab({{"interactions", R"([{"selector":"#name","action":"fill","value":"x"},)"
                                           R"({"selector":"#btn","action":"click"}])"}}),
       .raw =
           [&] {
             // Only the type is read before the fill, where the single fill-form reads tag and
             // type, so the batch's fill is one call shorter.
             std::string el = raw.find("#name");
             raw.value(el, "function(n) { return this[n]; }", {"type"});
             fillCalls(el, "x");
             raw.release(el);
             std::string button = raw.find("#btn");
             // One scroll in a batch, not the two of click-element, and no waits afterwards.
             raw.page("DOM.scrollIntoViewIfNeeded", {{"objectId", button}});
             raw.value(button, kClickable);
             raw.value(button, kEnabled);
             Point at = raw.centre(button);
             raw.page("Page.bringToFront");
             raw.mouse("mouseMoved", at, {{"modifiers", 0}, {"buttons", 0}});
             raw.mouse("mousePressed", at,
                       {{"button", "left"}, {"clickCount", 1}, {"modifiers", 0}, {"buttons", 1}});
             raw.mouse("mouseReleased", at,
                       {{"button", "left"}, {"clickCount", 1}, {"modifiers", 0}, {"buttons", 0}});
             raw.release(button);
           },
       .note = "a fill (find, type read, focus+select, two insertions with checks and events, "
               "a read of what the field holds) and a click "
               "(find, scroll, checks, quads, front, three mouse events); the batch's click has "
               "no pause or stability wait"});
  add({.label = "fill-form-bulk",
       .action = "fill-form-bulk",
       .params = withTab({{"form-selector", "#big"}, {"fields", R"({"f1":"a","f2":"b@c"})"}}),
       .raw =
           [&] {
             std::string form = raw.find("#big");
             for (auto [name, text] : {std::pair{"f1", "a"}, std::pair{"f2", "b@c"}}) {
               // Called on the form, so a field of the same name elsewhere on the page can't
               // match. The selector for the first field is [name='f1'], and a handle is asked for
               // because the fill needs the element itself.
               auto found = raw.on(form, "function(s) { return this.querySelector(s); }",
                                   {json::string(std::string("[name='") + name + "']")}, false);
               std::string el(found.at("objectId").as_string());
               raw.value(el, "function(n) { return this[n]; }", {"tagName"});
               raw.value(el, "function(n) { return this[n]; }", {"type"});
               fillCalls(el, text);
               raw.release(el);
             }
             raw.release(form);
           },
       .note =
           "find the form, then per field (2): find in the form, tag and type reads, focus+select, "
           "two insertions with checks and events, a read of what the field holds"});

  // -- page reports
  auto oneEvaluate = [&](const char* expression) {
    // Keeps only the pointer to the expression, so it must be given string literals, which last
    // for the whole run.
    return [&raw, expression] { raw.evaluate(expression); };
  };
  add({.label = "get-page-info",
       .action = "get-page-info",
       .params = withTab({}),
       .raw = oneEvaluate("({ title: document.title, url: location.href, ready: "
                          "document.readyState, referrer: document.referrer, domain: "
                          "document.domain, charset: document.characterSet })"),
       .note = "one Runtime.evaluate on both sides"});
  add({.label = "get-viewport-info",
       .action = "get-viewport-info",
       .params = withTab({}),
       .raw = oneEvaluate("({ width: innerWidth, height: innerHeight, x: scrollX, y: scrollY, "
                          "sw: document.documentElement.scrollWidth, ratio: devicePixelRatio })"),
       .note = "one Runtime.evaluate on both sides"});
  add({.label = "get-performance",
       .action = "get-performance",
       .params = withTab({}),
       .raw = oneEvaluate("({ t: performance.timing.toJSON(), p: performance.getEntriesByType("
                          "'paint').map((e) => e.startTime), r: performance.getEntriesByType("
                          "'resource').length })"),
       .note = "one Runtime.evaluate on both sides"});
  add({.label = "check-content",
       .action = "check-content",
       .params = withTab({{"type", "images"}}),
       .raw = oneEvaluate("(() => { const i = document.querySelectorAll('img'); return { "
                          "total: i.length, loaded: Array.from(i).filter((e) => e.complete)"
                          ".length }; })()"),
       .note = "one Runtime.evaluate on both sides"});

  // -- screenshots
  add({.label = "screenshot",
       .action = "screenshot",
       .params = withTab({{"output", outDir + "/page.png"}}),
       .raw =
           [&] {
             raw.page("Page.bringToFront");
             // The picture arrives as text within the JSON reply and is parsed with it, but is
             // neither decoded nor written. That extra work falls on the daemon's side alone.
             raw.page("Page.captureScreenshot", {{"format", "png"}});
           },
       .note = "front, Page.captureScreenshot; the daemon also decodes and writes the PNG"});
  add({.label = "screenshot-element",
       .action = "screenshot-element",
       .params = withTab({{"selector", "#btn"}, {"output", outDir + "/element.png"}}),
       .raw =
           [&] {
             std::string el = raw.find("#btn");
             raw.value(el,
                       "function() { const b = this.getBoundingClientRect(); return b.width; }");
             raw.value(el, kVisible);
             raw.page("DOM.getContentQuads", {{"objectId", el}});
             // The action's pause between its two stability readings, equal to waitMs. The third
             // quad read after it serves the clip and is made even though the element has not
             // moved.
             pause(500);
             raw.page("DOM.getContentQuads", {{"objectId", el}});
             raw.page("DOM.getContentQuads", {{"objectId", el}});
             raw.page("Page.getLayoutMetrics");
             raw.page("Page.bringToFront");
             // The clip is written out and not worked out from the quads read above. Its 120 by 30
             // is the size in the button's style; a change to the fixture above the button would
             // shift the button away from y = 115 and leave the clip on another part of the page.
             raw.page(
                 "Page.captureScreenshot",
                 {{"format", "png"},
                  {"clip", {{"x", 0}, {"y", 115}, {"width", 120}, {"height", 30}, {"scale", 1}}},
                  {"captureBeyondViewport", false}});
             raw.release(el);
           },
       .waitMs = 500,
       .note = "find, box and visibility checks, three quad reads, layout metrics, front, "
               "clipped capture; wait = the 500 ms between the two stability readings"});
  add({.label = "screenshot-enhanced",
       .action = "screenshot-enhanced",
       .params = withTab({{"output", outDir + "/enhanced.png"}}),
       .raw =
           [&] {
             raw.call("", "Target.getTargetInfo", {{"targetId", tab}});
             raw.value("",
                       "function() { return { width: innerWidth, height: innerHeight, "
                       "title: document.title }; }");
             raw.page("Page.bringToFront");
             raw.page("Page.captureScreenshot", {{"format", "png"}});
           },
       .note = "target info, viewport read, front, capture; the daemon also writes the PNG"});

  // -- files
  add({.label = "bulk-files",
       .action = "bulk-files",
       .params =
           [&] {
             // The list of files travels as JSON text inside a string parameter, so it is
             // serialised here and then once more with the request.
             return json::object{
                 {"operation", "upload"},
                 {"files",
                  brovik::writeJson(json::array{json::object{
                      {"local_path", uploadFile}, {"container_path", outDir + "/copy.txt"}}})}};
           },
       .note = noCalls + ": one small file copied"});
  add({.label = "manage-files",
       .action = "manage-files",
       .params =
           [&] {
             return json::object{{"operation", "list"}, {"pattern", outDir + "/*"}};
           },
       .note = noCalls + ": lists the few files the bench wrote"});

  // -- accessibility
  add({.label = "get-accessibility-tree",
       .action = "get-accessibility-tree",
       .params = withTab({}),
       .raw =
           [&] {
             // Sent without waiting for its reply, as the two commands go out together and the
             // browser takes a session's commands in order. The two cases below wait for the reply
             // instead, as their actions do.
             raw.pageSend("Accessibility.enable");
             raw.tree("Accessibility.getFullAXTree");
           },
       .note = "Accessibility.enable and Accessibility.getFullAXTree (whole tree) sent together, "
               "the nodes read from the text, on both sides"});
  add({.label = "get-partial-accessibility-tree",
       .action = "get-partial-accessibility-tree",
       .params = withTab({{"selector", "#btn"}}),
       .raw =
           [&] {
             raw.page("Accessibility.enable");
             std::string el = raw.find("#btn");
             auto node = raw.page("DOM.describeNode", {{"objectId", el}, {"depth", 1}});
             raw.release(el);
             // The node is named by its backend id, which belongs to the DOM node and not to the
             // script handle, so it remains good after the release just above.
             raw.tree("Accessibility.getPartialAXTree",
                      {{"backendNodeId", node.at("node").at("backendNodeId")},
                       {"fetchRelatives", true}});
           },
       .note = "enable, find, DOM.describeNode, release, Accessibility.getPartialAXTree"});
  add({.label = "query-accessibility-tree",
       .action = "query-accessibility-tree",
       .params = withTab({{"role", "button"}}),
       .raw =
           [&] {
             raw.page("Accessibility.enable");
             // The document itself is fetched as a handle to serve as the root of the query, which
             // then covers the whole page.
             auto doc = raw.on("", "function() { return document; }", {}, false);
             std::string id(doc.at("objectId").as_string());
             auto node = raw.page("DOM.describeNode", {{"objectId", id}, {"depth", 0}});
             raw.release(id);
             raw.tree("Accessibility.queryAXTree",
                      {{"backendNodeId", node.at("node").at("backendNodeId")}, {"role", "button"}});
           },
       .note = "enable, the document node, DOM.describeNode, release, Accessibility.queryAXTree"});

  // -- cache and site data
  auto single = [&](const char* method, json::object params) {
    // Keeps a copy of the parameters and the pointer to the method's name, so the name has to be a
    // literal.
    return [&raw, method, params] { raw.page(method, params); };
  };
  add({.label = "clear-cache",
       .action = "clear-cache",
       .params = withTab({}),
       .raw = single("Network.clearBrowserCache", {}),
       .note = "one call on both sides"});
  // The setting lasts beyond the call. The next case turns the cache on again, so keep these two
  // in this order, or the cases after them would run with the cache off.
  add({.label = "disable-cache",
       .action = "disable-cache",
       .params = withTab({}),
       .raw = single("Network.setCacheDisabled", {{"cacheDisabled", true}}),
       .note = "one call on both sides"});
  add({.label = "enable-cache",
       .action = "enable-cache",
       .params = withTab({}),
       .raw = single("Network.setCacheDisabled", {{"cacheDisabled", false}}),
       .note = "one call on both sides"});
  add({.label = "clear-cookies",
       .action = "clear-cookies",
       .params = withTab({}),
       .raw = single("Storage.clearDataForOrigin", {{"origin", "*"}, {"storageTypes", "cookies"}}),
       .note = "one call on both sides"});
  // Names seven kinds of storage and leaves cookies out. The case after it clears these seven with
  // cookies and shader_cache added.
  add({.label = "clear-storage",
       .action = "clear-storage",
       .params = withTab({}),
       .raw = single("Storage.clearDataForOrigin",
                     {{"origin", "*"},
                      {"storageTypes",
                       "appcache,file_systems,indexeddb,local_storage,websql,"
                       "service_workers,cache_storage"}}),
       .note = "one call on both sides"});
  add({.label = "clear-all-site-data",
       .action = "clear-all-site-data",
       .params = withTab({}),
       .raw = single("Storage.clearDataForOrigin",
                     {{"origin", "*"},
                      {"storageTypes",
                       "appcache,cookies,file_systems,indexeddb,local_storage,"
                       "shader_cache,websql,service_workers,cache_storage"}}),
       .note = "one call on both sides"});

  // -- mouse, drag, keyboard
  add({.label = "hover",
       .action = "hover",
       .params = withTab({{"selector", "#btn"}}),
       .raw =
           [&] {
             std::string el = raw.find("#btn");
             Point at = raw.centre(el);
             raw.page("Page.bringToFront");
             raw.mouse("mouseMoved", at);
             raw.release(el);
           },
       .note = "find, quads, front, one mouse event"});
  add({.label = "right-click",
       .action = "right-click",
       .params = withTab({{"selector", "#btn"}}),
       .raw = [&] { buttonClick("right", 1, 0); },
       .note = "find, quads, front, press and release"});
  // One press and one release that carry a click count of 2, not two pairs; the count is what
  // makes the page see a double click.
  add({.label = "double-click",
       .action = "double-click",
       .params = withTab({{"selector", "#btn"}}),
       .raw = [&] { buttonClick("left", 2, 0); },
       .note = "find, quads, front, press and release (click count 2)"});
  add({.label = "middle-click",
       .action = "middle-click",
       .params = withTab({{"selector", "#btn"}}),
       .raw = [&] { buttonClick("middle", 1, 0); },
       .note = "find, quads, front, press and release"});
  add({.label = "mouse-move",
       .action = "mouse-move",
       .params = withTab({{"x", "10"}, {"y", "10"}}),
       .raw =
           [&] {
             raw.page("Page.bringToFront");
             raw.mouse("mouseMoved", {10, 10});
           },
       .note = "front, one mouse event"});
  add({.label = "scroll-wheel",
       .action = "scroll-wheel",
       .params = withTab({{"x", "10"}, {"y", "10"}, {"delta-x", "0"}, {"delta-y", "0"}}),
       .raw =
           [&] {
             raw.page("Page.bringToFront");
             raw.mouse("mouseWheel", {10, 10}, {{"deltaX", 0}, {"deltaY", 0}});
           },
       .note = "front, one wheel event (a zero delta, so the page stays put)"});
  // Shared by the three drag cases. As the pacing of at least 100 ms stays in both net figures,
  // their ratio lies near 1, and a small extra cost per call hardly shows: with a raw net of 110
  // ms the limit is 1.25 * 110 + 0.3 = 137.8 ms.
  const std::string dragNote =
      "front, drag interception on and off, 13 mouse events, the ten steps paced 10 ms apart "
      "from each send on both sides (the pacing is part of the raw figure); wait = the 100 ms "
      "pause after the release";
  add({.label = "drag-and-drop",
       .action = "drag-and-drop",
       .params = withTab({{"source", "#src"}, {"target", "#dst"}}),
       .raw = [&] { dragCalls(std::string("#dst"), 0, 0, false); },
       .waitMs = 100,
       .note = "two finds and quad reads, " + dragNote});
  add({.label = "drag-and-drop-coordinates",
       .action = "drag-and-drop-coordinates",
       .params = withTab({{"source", "#src"}, {"target-x", "100"}, {"target-y", "300"}}),
       .raw = [&] { dragCalls(std::nullopt, 100, 300, false); },
       .waitMs = 100,
       .note = "find and quads, " + dragNote});
  // The only drag case that passes true for offset, so its 10, 10 is added to the source's centre.
  // The case above passes its numbers as the end point itself.
  add({.label = "drag-and-drop-offset",
       .action = "drag-and-drop-offset",
       .params = withTab({{"source", "#src"}, {"offset-x", "10"}, {"offset-y", "10"}}),
       .raw = [&] { dragCalls(std::nullopt, 10, 10, true); },
       .waitMs = 100,
       .note = "find and quads, " + dragNote});
  add({.label = "key-combination",
       .action = "key-combination",
       .params = withTab({{"keys", "Control+A"}}),
       .raw =
           [&] {
             raw.page("Page.bringToFront");
             // Control goes down first and comes up last, and the modifier value 2 is sent with
             // each event, because the browser takes the held keys from the event and does not
             // work them out from the earlier ones.
             raw.key("rawKeyDown", "ControlLeft", "Control", 17, 2);
             raw.key("rawKeyDown", "KeyA", "A", 65, 2);
             raw.key("keyUp", "KeyA", "A", 65, 2);
             raw.key("keyUp", "ControlLeft", "Control", 17, 2);
           },
       .note = "front, four key events"});
  add({.label = "special-key",
       .action = "special-key",
       .params = withTab({{"key", "Escape"}}),
       .raw =
           [&] {
             raw.page("Page.bringToFront");
             raw.key("keyDown", "Escape", "Escape", 27, 0);
             raw.key("keyUp", "Escape", "Escape", 27, 0);
           },
       .note = "front, two key events"});
  add({.label = "modifier-click",
       .action = "modifier-click",
       .params = withTab({{"selector", "#btn"}, {"modifiers", "shift"}}),
       .raw =
           [&] {
             std::string el = raw.find("#btn");
             Point at = raw.centre(el);
             raw.page("Page.bringToFront");
             // Shift is held around the click, and the value 8 is also set on the two mouse
             // events: the key event alone would not mark the click as a shift-click.
             raw.key("rawKeyDown", "ShiftLeft", "Shift", 16, 8);
             json::object extra{{"button", "left"}, {"clickCount", 1}, {"modifiers", 8}};
             raw.mouse("mousePressed", at, extra);
             raw.mouse("mouseReleased", at, extra);
             raw.key("keyUp", "ShiftLeft", "Shift", 16, 8);
             raw.release(el);
           },
       .note = "find, quads, front, key down, press, release, key up"});

  // -- reserved
  for (const auto& [name, params] : std::vector<std::pair<const char*, json::object>>{
           {"touch-tap", {{"x", "1"}, {"y", "1"}}},
           {"touch-long-press", {{"x", "1"}, {"y", "1"}}},
           {"touch-swipe", {{"start-x", "1"}, {"start-y", "1"}, {"end-x", "2"}, {"end-y", "2"}}},
           {"pinch-zoom", {{"center-x", "1"}, {"center-y", "1"}, {"scale", "1.5"}}},
           {"scroll-element", {{"selector", "#btn"}, {"delta-x", "0"}, {"delta-y", "1"}}},
           {"scroll-to-coordinates", {{"x", "0"}, {"y", "0"}}},
           {"select-text", {{"selector", "#para"}, {"start", "0"}, {"end", "2"}}},
           {"select-all-text", {{"selector", "#para"}}}})
    add({.label = name,
         .action = name,
         .params = [params] { return params; },
         .note = noCalls + ": reserved, replies its fixed error",
         .failureExpected = true});

  // Why a row can be over: what the figures of this bench's runs show. The version row is the
  // HTTP exchange alone; the one-call rows give the daemon's cost per request.
  const std::string perRequest =
      "the daemon's cost per request (the HTTP exchange, 0.06-0.1 ms as the version row shows; "
      "tab lookup, context routing, the deadline race's task and the reply: 0.15-0.4 ms over the "
      "one-call rows)";
  // Built from perRequest, as the texts below are, so the measured figures stand in one place and
  // have to be brought up to date only there.
  const std::string ownTime = "the same calls; the difference is " + perRequest +
                              ", close to the 0.3 ms allowance on a sequence this short";
  const std::string oneCall = "one call on both sides; the difference is " + perRequest +
                              ", the whole 0.3 ms allowance on a call under a millisecond";
  const std::string script =
      ownTime +
      "; its page function (text helpers with a size budget, the full record) also "
      "does more than the raw one";
  const std::string browserBound =
      "the same calls; the figure is the browser's answers, which vary by more than a quarter "
      "from round to round on the loaded machine, against " +
      perRequest;
  const std::string afterSleep =
      "the same calls and sleeps; the difference is in the answers to the calls made right after "
      "a sleep and in the sleeps' overshoot on the loaded machine, both varying from round to "
      "round, against " +
      perRequest;
  const std::string pressGuard =
      "the daemon makes two calls more than the raw side: the guard that keeps a press's late "
      "click, context menu or drop from the page after a timeout (one round trip, about 0.5 ms) "
      "and the read of where the element shows in the viewport, sent beside its quads (about "
      "0.3 ms); the rest is " +
      perRequest;
  // Maps a row's label, not its action, to its reason, so that two rows of one action can have
  // different ones. The values are pointers to the strings above, many rows sharing one, and the
  // strings must stay alive until the loop below has copied them.
  const std::map<std::string, const std::string*> reasons{
      {"open-tab", &browserBound},
      {"close-tab", &browserBound},
      {"load-url", &browserBound},
      {"wait-navigation", &afterSleep},
      {"get-source", &ownTime},
      {"get-element", &ownTime},
      {"switch-iframe", &ownTime},
      {"click-element", &afterSleep},
      {"click-element (skip-wait)", &ownTime},
      {"eval-js", &oneCall},
      {"fill-form (text)", &browserBound},
      {"fill-form (checkbox)", &ownTime},
      {"select-element", &ownTime},
      {"upload-file", &ownTime},
      {"console-command", &oneCall},
      {"check-element", &oneCall},
      {"get-element-attributes", &oneCall},
      {"count-elements", &oneCall},
      {"extract-text", &oneCall},
      {"extract-links", &oneCall},
      {"extract-table", &script},
      {"extract-multiple", &ownTime},
      {"analyze-form", &script},
      {"interact-multiple", &browserBound},
      {"fill-form-bulk", &browserBound},
      {"get-page-info", &oneCall},
      {"get-viewport-info", &oneCall},
      {"get-performance", &oneCall},
      {"check-content", &oneCall},
      {"screenshot", &browserBound},
      {"screenshot-element", &afterSleep},
      {"screenshot-enhanced", &browserBound},
      {"get-accessibility-tree", &browserBound},
      {"get-partial-accessibility-tree", &ownTime},
      {"query-accessibility-tree", &browserBound},
      {"clear-cache", &browserBound},
      {"disable-cache", &oneCall},
      {"enable-cache", &oneCall},
      {"clear-cookies", &oneCall},
      {"clear-storage", &browserBound},
      {"clear-all-site-data", &browserBound},
      {"hover", &browserBound},
      {"right-click", &pressGuard},
      {"double-click", &pressGuard},
      {"middle-click", &pressGuard},
      {"mouse-move", &browserBound},
      {"scroll-wheel", &browserBound},
      {"drag-and-drop", &afterSleep},
      {"drag-and-drop-coordinates", &afterSleep},
      {"drag-and-drop-offset", &afterSleep},
      {"key-combination", &ownTime},
      {"special-key", &ownTime},
      {"modifier-click", &pressGuard}};
  // Only an empty reason is filled in, so a text written in the case itself, as submit-form has,
  // wins over this table.
  for (auto& c : cases)
    if (auto it = reasons.find(c.label); it != reasons.end() && c.whyOver.empty())
      c.whyOver = *it->second;
  // Checked before anything is measured, so a new case without a reason fails at once and not
  // after a long run. Cases with no raw calls are let through, as they have no ratio to be over.
  for (auto& c : cases)
    if (c.raw && c.whyOver.empty()) die("no reason for " + c.label);

  // Every listed action has a row.
  std::set<std::string> covered;
  // Collected by action and not by label: both fill-form rows count for the one action. The check
  // runs one way, from the list to the cases.
  for (const auto& c : cases) covered.insert(c.action);
  for (const auto& name : listed)
    if (!covered.contains(name)) die("no case for the action " + name);

  // ---- the runs ----
  auto daemonOnce = [&](Case& c) {
    // The order counts: `before` can set what params reads, and both are done before the clock
    // starts, as the building of parameters is not part of the action.
    if (c.before) c.before();
    auto params = c.params();
    auto start = Clock::now();
    // The clock stops when the whole reply has been received. The bench parses it afterwards, so
    // the daemon is not charged for that.
    std::string body = daemon.post({{"action", c.action}, {"params", params}});
    double took = millis(Clock::now() - start);
    boost::system::error_code parseError;
    auto reply = json::parse(body, parseError);
    if (parseError || !reply.is_object()) die(c.label + ": no JSON reply");
    bool ok = reply.at("success").as_bool();
    // Dies when the two are equal. An ordinary action that succeeds compares true with false and
    // passes; one that fails compares false with false and ends the run. A reserved action must
    // answer false, against true.
    if (ok == c.failureExpected) die(c.label + ": unexpected reply " + body);
    // Has to come before `after`, which closes the tab by this id.
    if (c.action == "open-tab") lastOpened = std::string(reply.at("data").as_string());
    if (c.after) c.after();
    return took;
  };
  // No untimed call goes right before either side's timed part: the first call after the
  // other side's fire-and-forget Runtime.releaseObject is answered later (about 0.8 ms here),
  // and both sides must pay that alike.
  auto rawOnce = [&](Case& c) {
    // Used only for cases with raw calls; calling an empty function would throw. The helpers check
    // their own replies, so there is no result to test here.
    if (c.rawBefore) c.rawBefore();
    auto start = Clock::now();
    c.raw();
    double took = millis(Clock::now() - start);
    if (c.rawAfter) c.rawAfter();
    return took;
  };

  // BENCH_ONLY="label,label" measures just those rows.
  std::set<std::string> only;
  // Both an unset and an empty variable leave the set empty, which stands for all rows.
  if (const char* list = std::getenv("BENCH_ONLY")) {
    std::string text = list;
    for (size_t at = 0; at <= text.size();) {
      // A missing comma gives npos, which min turns into the end of the text. For "hover,,version"
      // the pieces are "hover", an empty one that is skipped, and "version" from 7 to 14; `at`
      // then becomes 15, past the length, and the loop ends.
      size_t comma = std::min(text.find(',', at), text.size());
      if (comma > at) only.insert(text.substr(at, comma - at));
      at = comma + 1;
    }
  }

  std::vector<Row> rows;
  for (auto& c : cases) {
    // Labels must match in full, with the part in brackets where there is one: "fill-form" alone
    // selects neither of its rows.
    if (!only.empty() && !only.contains(c.label)) continue;
    // Progress goes to standard error, so that standard output holds nothing but the table.
    std::fprintf(stderr, "%s\n", c.label.c_str());
    std::vector<double> ours, base;
    double slowestWarmUp = 0;
    int planned = rounds;
    // Warm-up rounds have the numbers -3, -2 and -1, so the measured ones start at 0 and the first
    // of them runs the daemon first.
    for (int i = -kWarmUp; i < planned; ++i) {
      // Quick rounds (both sides with their set-up) get four times the rounds: their p50
      // moves most with the machine's load.
      if (i == 0 && slowestWarmUp < kQuick) planned = rounds * 4;
      auto roundStart = Clock::now();
      double d = 0, r = 0;
      // Even rounds run the daemon first and odd ones the raw side. In C++ -3 % 2 is -1, which is
      // not 0, so the turns alternate through the warm-up too. A case without raw calls always
      // takes the first branch.
      if (i % 2 == 0 || !c.raw) {
        d = daemonOnce(c);
        if (c.raw) r = rawOnce(c);
      } else {
        r = rawOnce(c);
        d = daemonOnce(c);
      }
      // Warm-up figures are thrown away; only the length of the whole round is kept, for the
      // choice made at round 0.
      if (i < 0) {
        slowestWarmUp = std::max(slowestWarmUp, millis(Clock::now() - roundStart));
        continue;
      }
      ours.push_back(d);
      if (c.raw) base.push_back(r);
    }
    // The values follow the order of Row's fields. The raw figure starts as NaN and is filled in
    // only where there were raw calls, as there is no median of an empty list.
    Row row{c.label, NAN, percentile(ours, 0.5), c.waitMs, c.note, c.whyOver, ours.size()};
    if (c.raw) row.raw = percentile(base, 0.5);
    rows.push_back(row);
  }
  // The tab was open for the whole run and is closed once no case needs it; the table below is
  // made from the stored rows alone.
  daemon.command("close-tab", {{"tab", tab}});

  std::printf(
      "| action | rounds | raw p50 ms | brovikd p50 ms | wait ms | ratio | over | note |\n");
  std::printf("|---|---:|---:|---:|---:|---:|:-:|---|\n");
  for (const auto& r : rows) {
    if (std::isnan(r.raw)) {
      std::printf("| %s | %zu | n/a | %s | %s | n/a | | %s |\n", r.label.c_str(), r.rounds,
                  fixed(r.daemon).c_str(), fixed(r.wait, 0).c_str(), r.note.c_str());
      continue;
    }
    // The wait is taken off both sides first. For click-element, 1113 ms against 1110 ms would
    // look equal, but without the 1100 ms of waiting it is 13 ms against 10 ms, a ratio of 1.30.
    double net = r.daemon - r.wait, rawNet = r.raw - r.wait;
    // The fixed 0.3 ms keeps very short calls from being marked for the cost of the request alone.
    // With 0.40 ms raw the limit is 0.80 ms, so 0.75 ms passes although its ratio is 1.88; with 10
    // ms raw the limit is 12.8 ms, so 13 ms is over.
    bool over = net > 1.25 * rawNet + 0.3;
    std::string note = r.note;
    // The reason is shown only on rows that are over in this run. Notes and reasons go into a
    // Markdown cell as they are, so they must not contain a vertical bar, which would split the
    // cell.
    if (over && !r.whyOver.empty()) note += ". Over: " + r.whyOver;
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s |\n", r.label.c_str(), r.rounds,
                fixed(r.raw).c_str(), fixed(r.daemon).c_str(), fixed(r.wait, 0).c_str(),
                fixed(net / rawNet).c_str(), over ? "**over**" : "", note.c_str());
  }
  return 0;
}
