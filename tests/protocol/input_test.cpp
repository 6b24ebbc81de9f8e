// The exact input traffic of the mouse, drag and keyboard actions against the fake browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Gives an empty string both when the member is missing and when it is not a string, so the
// handlers and predicates below can compare fields of an arbitrary message without checking first.
// A test for "mouseMoved" then simply fails on a message that has no type.
std::string text(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// One input event as "key=value ..." in the order sent, numbers to six decimals.
std::string describe(const fake::Message& m) {
  // Only key and drag events are told apart by method. Whatever else is passed in is labelled
  // "mouse", so callers filter for input methods first, as events() does.
  std::string out = m.method == "Input.dispatchKeyEvent"    ? "key"
                    : m.method == "Input.dispatchDragEvent" ? "drag"
                                                            : "mouse";
  // The members are walked in the order they stand in the message, so the expected lines below fix
  // the order of the fields as well as their values. A missing or an added field fails the
  // comparison too.
  for (const auto& [key, value] : m.params) {
    out += fmt::format(" {}=", std::string_view(key));
    // Numbers go through a double and are rounded, so 60 and 60.0 both print as "60" while a half
    // pixel stays visible as "60.5". Objects, such as the data of a drag event, take the last
    // branch and are written as compact JSON.
    if (value.is_number())
      out += fmt::format("{}", std::round(value.to_number<double>() * 1e6) / 1e6);
    else if (value.is_string())
      out += std::string(value.get_string());
    else
      out += writeJson(value);
  }
  return out;
}

// A tab of the fake: "#a" is a box from (10, 20) to (110, 60), "#odd" one a pixel wider and
// taller, "#c" a box centred on (100, 100), "#flat" has no quads, "#never" matches nothing
// until `neverAppears` is cleared, and a selector starting with "!" is rejected.
class Input : public ::testing::Test {
 protected:
  // The tab and the handlers are in place before the daemon is started on this browser, so its
  // first requests already meet them. A fatal assertion here makes gtest skip the test body, which
  // is why the tests use `running` without checking it.
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    protocol::announceDefaultContext(browser);
    browser.on("Runtime.callFunctionOn", [this](const fake::Message& m) { return find(m); });
    // The objectId is the selector itself, because find() hands it out that way. "#broken" fails
    // here although boxOf() knows a box for it, so the element is found and aimed at and only its
    // shape cannot be had. An element without a box gets an empty list, not an error.
    browser.on("DOM.getContentQuads", [](const fake::Message& m) {
      std::string object = text(m.params, "objectId");
      if (object == "#broken") return fake::Reply::error(-32000, "No node with given id found");
      json::array quads;
      if (auto box = boxOf(object)) quads.push_back(*box);
      return fake::Reply::ok({{"quads", quads}});
    });
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // The one quad of an element, or nullopt for one without a box.
  static std::optional<json::array> boxOf(const std::string& object) {
    // Four corners as x, y pairs, clockwise from the top left. "#broken" shares the box of "#a" so
    // that aim() succeeds for it and the failure is left to the quads request.
    if (object == "#a" || object == "#broken") return json::array{10, 20, 110, 20, 110, 60, 10, 60};
    if (object == "#odd") return json::array{10, 20, 111, 20, 111, 61, 10, 61};
    if (object == "#c") return json::array{50, 50, 150, 50, 150, 150, 50, 150};
    if (object == "#never" || object == "#late") return json::array{0, 0, 10, 0, 10, 10, 0, 10};
    return std::nullopt;
  }

  // The page's answer about where an element is: its box, all of it in the viewport.
  static fake::Reply aim(const fake::Message& m) {
    auto box = boxOf(text(m.params, "objectId"));
    if (!box)
      return fake::Reply::ok({{"result", {{"type", "object"}, {"value", {{"why", "no-box"}}}}}});
    // Indexes 0 and 1 are the top left corner, 2 is the x of the right edge and 5 the y of the
    // bottom edge. For "#odd" that gives a width of 111 - 10 = 101 and a height of 61 - 20 = 41,
    // hence the centre (60.5, 40.5).
    double left = (*box)[0].to_number<double>(), top = (*box)[1].to_number<double>();
    double width = (*box)[2].to_number<double>() - left;
    double height = (*box)[5].to_number<double>() - top;
    json::object value{
        {"why", ""},    {"index", 0}, {"x", left + width / 2}, {"y", top + height / 2},
        {"left", left}, {"top", top}, {"width", width},        {"height", height}};
    return fake::Reply::ok({{"result", {{"type", "object"}, {"value", value}}}});
  }

  // Tells the daemon's page functions apart by words in their source text: one that mentions
  // getClientRects asks for a position, one that calls querySelector looks an element up, and the
  // rest get the fake's own answer. The position check comes first, so a function containing both
  // is answered by aim(). Rewording those page functions can therefore change which answer the
  // tests give.
  fake::Reply find(const fake::Message& m) {
    if (text(m.params, "functionDeclaration").find("getClientRects") != std::string::npos)
      return aim(m);
    if (text(m.params, "functionDeclaration").find("querySelector(") == std::string::npos)
      return fake::Reply::builtin();
    // The selector travels as the first argument of the call, not inside the function text.
    // Without arguments it stays empty and the lookup ends in the plain node answer below.
    std::string selector;
    if (auto* args = m.params.if_contains("arguments"); args && !args->as_array().empty())
      selector = text(args->as_array()[0].as_object(), "value");
    // The shape of a script exception: the thrown object plus its details. The description has a
    // second line with a stack frame, while the errors expected below end after "not a valid
    // selector", so the tests also hold the daemon to the first line only.
    if (selector.starts_with("!"))
      return fake::Reply::ok(
          {{"result", {{"type", "object"}, {"subtype", "error"}, {"objectId", "thrown"}}},
           {"exceptionDetails",
            {{"text", "Uncaught"},
             {"exception",
              {{"type", "object"},
               {"subtype", "error"},
               {"description", "SyntaxError: not a valid selector\n    at <anonymous>:1:1"}}}}}});
    // A null result is a lookup that matched nothing, which the daemon answers by trying again
    // until the deadline. The flag is read on each lookup, so a test can make the element turn up
    // in the middle of that.
    if (selector == "#never" && neverAppears)
      return fake::Reply::ok(
          {{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}});
    // The selector doubles as the objectId, which lets boxOf() recognise the element when a later
    // request carries only the id.
    return fake::Reply::ok(
        {{"result", {{"type", "object"}, {"subtype", "node"}, {"objectId", selector}}}});
  }

  // Sends one action and returns the parsed reply. The fixture's tab is filled in unless the case
  // names its own, which is how the "nope" cases reach an unknown tab. Parameter values go out as
  // JSON strings, numbers included, so parsing them is the daemon's work.
  json::object run(const std::string& action, std::map<std::string, std::string> params = {}) {
    if (!params.contains("tab")) params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    return json::parse(
               running->command(writeJson(json::object{{"action", action}, {"params", values}})))
        .as_object();
  }
  // An empty result means the reply had no error member, so comparing with "" is how the tests
  // below state that an action succeeded.
  std::string error(const std::string& action, std::map<std::string, std::string> params = {}) {
    auto reply = run(action, std::move(params));
    return reply.contains("error") ? std::string(reply.at("error").as_string()) : "";
  }

  // The reply's X-Brovik-Error-Kind and its `error`.
  std::pair<std::string, std::string> failure(const std::string& action,
                                              std::map<std::string, std::string> params) {
    // Builds the same request as run(), but sends it as an HTTP exchange because the kind is in a
    // reply header and not in the body. If no reply comes, the placeholder kind equals none of the
    // expected ones, so the case fails with a readable message.
    if (!params.contains("tab")) params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    auto reply = protocol::exchange(
        running->port, "/command", writeJson(json::object{{"action", action}, {"params", values}}));
    if (!reply) return {"<no reply>", ""};
    auto body = json::parse(reply->body()).as_object();
    return {std::string((*reply)["X-Brovik-Error-Kind"]),
            body.contains("error") ? std::string(body.at("error").as_string()) : ""};
  }

  // The input events sent since the last call.
  Lines events() {
    // Reading also clears the whole log, not just the input events. A bare call therefore discards
    // earlier traffic before an action, and a test that wants other messages, such as the drag
    // interception switches, has to fetch them before calling this.
    Lines out;
    for (const auto& m : browser.messages())
      if (m.method.starts_with("Input.dispatch")) out.push_back(describe(m));
    browser.clearMessages();
    return out;
  }

  fake::FakeBrowser browser;
  std::string tab;
  // Atomic because a test changes it while lookups for an abandoned action might still be coming
  // in.
  std::atomic<bool> neverAppears{true};
  // Declared last, so it is destroyed first, while the browser it was built on still exists.
  std::optional<protocol::Running> running;
};

// Some cases carry two faults to fix the order of the checks: with x "a" and delta-y "abc" it is x
// that is reported. An empty selector counts as a missing one. Numbers are whole with an optional
// sign: "+1" passes as offset-x, so the error names offset-y, whose "1e2" is refused, as are "1.5"
// and "2px".
TEST_F(Input, ParametersAreCheckedBeforeAnyBrowserWork) {
  struct Case {
    const char* action;
    std::map<std::string, std::string> params;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"right-click", {}, "selector is required"},
      {"double-click", {}, "selector is required"},
      {"middle-click", {}, "selector is required"},
      {"hover", {{"selector", ""}}, "selector is required"},
      {"mouse-move", {{"x", "1"}}, "x and y coordinates are required"},
      {"mouse-move", {{"x", "1.5"}, {"y", "2"}}, "invalid x coordinate"},
      {"mouse-move", {{"x", "1"}, {"y", "2px"}}, "invalid y coordinate"},
      {"scroll-wheel",
       {{"x", "1"}, {"y", "2"}, {"delta-x", "3"}},
       "x, y, delta-x, and delta-y are required"},
      {"scroll-wheel",
       {{"x", "1"}, {"y", "2"}, {"delta-x", "3"}, {"delta-y", "abc"}},
       "invalid delta-y value"},
      {"scroll-wheel",
       {{"x", "a"}, {"y", "2"}, {"delta-x", "3"}, {"delta-y", "abc"}},
       "invalid x coordinate"},
      {"drag-and-drop", {{"target", "#a"}}, "source selector is required"},
      {"drag-and-drop", {{"source", "#a"}}, "target selector is required"},
      {"drag-and-drop-coordinates",
       {{"target-x", "1"}, {"target-y", "2"}},
       "source selector is required"},
      {"drag-and-drop-coordinates",
       {{"source", "#a"}, {"target-x", "1"}},
       "target-x and target-y coordinates are required"},
      {"drag-and-drop-coordinates",
       {{"source", "#a"}, {"target-x", "abc"}, {"target-y", "x"}},
       "invalid target-x coordinate"},
      {"drag-and-drop-coordinates",
       {{"source", "#a"}, {"target-x", "1"}, {"target-y", "x"}},
       "invalid target-y coordinate"},
      {"drag-and-drop-offset",
       {{"source", "#a"}, {"offset-y", "1"}},
       "offset-x and offset-y are required"},
      {"drag-and-drop-offset",
       {{"source", "#a"}, {"offset-x", "+1"}, {"offset-y", "1e2"}},
       "invalid offset-y value"},
      {"key-combination", {}, "keys parameter is required"},
      {"special-key", {}, "key parameter is required"},
      {"modifier-click", {{"modifiers", "shift"}}, "selector is required"},
      {"modifier-click", {{"selector", "#a"}}, "modifiers parameter is required"},
  };
  // Drops the traffic of the start-up, so the log checked at the end holds only what these cases
  // caused. The front() in the failure text is evaluated only when the check fails, so it is not
  // called on an empty log.
  browser.clearMessages();
  for (const auto& c : cases) EXPECT_EQ(error(c.action, c.params), c.error) << c.action;
  EXPECT_TRUE(browser.messages().empty()) << browser.messages().front().raw;
}

// "#a" has a whole-pixel centre (60, 40) and "#odd" a centre on half pixels, so rounding or
// truncating the point would show. The clicks send no move first, and hover sends a single move
// without a button.
TEST_F(Input, ClicksAndHoverAtTheElementCentre) {
  struct Case {
    const char* action;
    const char* selector;
    Lines sent;
  };
  const std::vector<Case> cases = {
      {"right-click",
       "#a",
       {"mouse type=mousePressed x=60 y=40 deltaX=0 deltaY=0 button=right clickCount=1",
        "mouse type=mouseReleased x=60 y=40 deltaX=0 deltaY=0 button=right clickCount=1"}},
      // One pair with click count 2, no single click first.
      {"double-click",
       "#a",
       {"mouse type=mousePressed x=60 y=40 deltaX=0 deltaY=0 button=left clickCount=2",
        "mouse type=mouseReleased x=60 y=40 deltaX=0 deltaY=0 button=left clickCount=2"}},
      {"middle-click",
       "#odd",
       {"mouse type=mousePressed x=60.5 y=40.5 deltaX=0 deltaY=0 button=middle clickCount=1",
        "mouse type=mouseReleased x=60.5 y=40.5 deltaX=0 deltaY=0 button=middle clickCount=1"}},
      {"hover", "#odd", {"mouse type=mouseMoved x=60.5 y=40.5 deltaX=0 deltaY=0"}},
  };
  for (const auto& c : cases) {
    events();
    EXPECT_EQ(error(c.action, {{"selector", c.selector}}), "") << c.action;
    EXPECT_EQ(events(), c.sent) << c.action;
  }
}

// click-element has an event form of its own: it moves to the point first and reports the buttons
// held, 1 on the press and 0 again on the release, where the other click actions send deltas and
// no move.
TEST_F(Input, ClickElementWithSkipWaitSendsNothingAfterTheRelease) {
  const Lines click = {
      "mouse type=mouseMoved x=60 y=40 modifiers=0 buttons=0",
      "mouse type=mousePressed x=60 y=40 button=left clickCount=1 modifiers=0 buttons=1",
      "mouse type=mouseReleased x=60 y=40 button=left clickCount=1 modifiers=0 buttons=0"};
  // What follows the release: nothing with skip-wait, the page's stability checks without.
  auto afterRelease = [&] {
    // Looks at the log without clearing it, so it has to run before events(), which empties it.
    auto sent = browser.messages();
    Lines methods;
    bool released = false;
    for (const auto& m : sent) {
      // The flag is tested before it is set, so the release itself is not listed among what
      // follows it.
      if (released) methods.push_back(m.method);
      if (m.method == "Input.dispatchMouseEvent" && text(m.params, "type") == "mouseReleased")
        released = true;
    }
    return methods;
  };
  events();
  EXPECT_EQ(error("click-element", {{"selector", "#a"}, {"skip-wait", "true"}}), "");
  // That nothing more is sent cannot be waited for, so the test leaves time for a late message to
  // arrive before it reads the log.
  std::this_thread::sleep_for(200ms);
  Lines after = afterRelease();
  EXPECT_EQ(events(), click);
  // Releasing the element's remote object is all that may follow.
  std::erase(after, "Runtime.releaseObject");
  EXPECT_EQ(after, Lines{});

  // The counterpart without skip-wait: the same three events, but page calls must follow the
  // release. It shows that the check above would notice them.
  EXPECT_EQ(error("click-element", {{"selector", "#a"}}), "");
  after = afterRelease();
  EXPECT_EQ(events(), click);
  EXPECT_NE(std::find(after.begin(), after.end(), "Runtime.callFunctionOn"), after.end());
}

TEST_F(Input, MovesAndWheelAtCoordinates) {
  events();
  // A negative coordinate is a valid point and is passed on unchanged, not refused or moved to the
  // edge of the viewport.
  EXPECT_EQ(error("mouse-move", {{"x", "-10"}, {"y", "20"}}), "");
  EXPECT_EQ(events(), Lines{"mouse type=mouseMoved x=-10 y=20 deltaX=0 deltaY=0"});
  EXPECT_EQ(
      error("scroll-wheel", {{"x", "100"}, {"y", "200"}, {"delta-x", "0"}, {"delta-y", "300"}}),
      "");
  // Fetched before the log is cleared and compared as raw JSON, so neither the label nor the
  // rounding of describe() is involved. The zero deltaX must be sent, and no button or click count
  // may appear.
  auto wheel = browser.messages("Input.dispatchMouseEvent");
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(writeJson(wheel[0].params),
            R"({"type":"mouseWheel","x":100,"y":200,"deltaX":0,"deltaY":300})");
}

// Each case also expects that no input was sent. For the drags with a good source and a bad target
// this means both ends are located before the button goes down, so a failed lookup leaves nothing
// pressed. Drag errors carry a prefix for the action and one for the end that failed, while the
// timeouts carry neither.
TEST_F(Input, ElementFailures) {
  struct Case {
    const char* action;
    std::map<std::string, std::string> params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hover",
       {{"selector", "#broken"}},
       "failed to get element shape: No node with given id found"},
      {"double-click",
       {{"selector", "!x"}},
       "failed to find element with selector '!x': SyntaxError: not a valid selector"},
      {"right-click", {{"selector", "#a"}, {"tab", "nope"}}, "tab not found: nope"},
      {"drag-and-drop",
       {{"source", "!x"}, {"target", "#a"}},
       "failed to perform drag and drop: failed to find source element !x: SyntaxError: not a "
       "valid selector"},
      {"drag-and-drop",
       {{"source", "#a"}, {"target", "!y"}},
       "failed to perform drag and drop: failed to find target element !y: SyntaxError: not a "
       "valid selector"},
      {"drag-and-drop",
       {{"source", "#a"}, {"target", "#broken"}},
       "failed to perform drag and drop: failed to get target element shape: No node with given "
       "id found"},
      {"drag-and-drop-coordinates",
       {{"source", "#broken"}, {"target-x", "1"}, {"target-y", "1"}},
       "failed to perform drag and drop to coordinates: failed to get source element shape: No "
       "node with given id found"},
      // An element without a box yet is waited for until the deadline.
      {"right-click",
       {{"selector", "#flat"}, {"timeout", "1"}},
       "right-click operation timed out after 1 seconds"},
      {"modifier-click",
       {{"selector", "#flat"}, {"modifiers", "shift"}, {"timeout", "1"}},
       "modifier click operation timed out after 1 seconds"},
      {"drag-and-drop",
       {{"source", "#a"}, {"target", "#flat"}, {"timeout", "1"}},
       "timeout performing drag and drop after 1 seconds"},
      {"drag-and-drop-offset",
       {{"source", "#flat"}, {"offset-x", "1"}, {"offset-y", "1"}, {"timeout", "1"}},
       "timeout performing drag and drop by offset after 1 seconds"},
      {"drag-and-drop",
       {{"source", "#a"}, {"target", "#a"}, {"tab", "nope"}},
       "failed to get page: tab not found: nope"},
  };
  for (const auto& c : cases) {
    events();
    EXPECT_EQ(error(c.action, c.params), c.error) << c.action;
    EXPECT_TRUE(events().empty()) << c.action;
  }
}

// Thirteen is one move to the source, one press, ten moves with the button held and one release.
TEST_F(Input, DragByOffsetIsThirteenEvents) {
  events();
  auto start = Clock::now();
  EXPECT_EQ(
      error("drag-and-drop-offset", {{"source", "#c"}, {"offset-x", "50"}, {"offset-y", "-20"}}),
      "");
  // The drag is paced: ten steps in no less than 200 ms in total. Sending the moves in one burst
  // would fail here.
  EXPECT_GE(Clock::now() - start, 200ms);
  Lines expected = {
      "mouse type=mouseMoved x=100 y=100 deltaX=0 deltaY=0",
      "mouse type=mousePressed x=100 y=100 deltaX=0 deltaY=0 button=left clickCount=1"};
  // The way is cut into ten equal steps from the centre (100, 100): 50 / 10 = 5 across and -20 /
  // 10 = -2 down. Step 3, for example, is at (115, 94), and step 10 is the target (150, 80)
  // itself.
  for (int i = 1; i <= 10; ++i)
    expected.push_back(fmt::format("mouse type=mouseMoved x={} y={} deltaX=0 deltaY=0 button=left",
                                   100 + 5 * i, 100 - 2 * i));
  expected.push_back(
      "mouse type=mouseReleased x=150 y=80 deltaX=0 deltaY=0 button=left clickCount=1");
  EXPECT_EQ(events(), expected);

  // Onto itself: ten moves on the spot.
  EXPECT_EQ(error("drag-and-drop", {{"source", "#a"}, {"target", "#a"}}), "");
  // Index 0 is the approach, 1 the press, 2 to 11 the held moves and 12 the release. A drag of no
  // distance is not shortened.
  auto same = events();
  ASSERT_EQ(same.size(), 13u);
  for (int i = 2; i < 12; ++i)
    EXPECT_EQ(same[i], "mouse type=mouseMoved x=60 y=40 deltaX=0 deltaY=0 button=left");
  EXPECT_EQ(error("drag-and-drop-coordinates",
                  {{"source", "#a"}, {"target-x", "160"}, {"target-y", "-60"}}),
            "");
  auto toPoint = events();
  ASSERT_EQ(toPoint.size(), 13u);
  // From (60, 40) to (160, -60) the step is (10, -10), so the first held move is at (70, 30). The
  // target may lie outside the viewport.
  EXPECT_EQ(toPoint[2], "mouse type=mouseMoved x=70 y=30 deltaX=0 deltaY=0 button=left");
  EXPECT_EQ(toPoint[12],
            "mouse type=mouseReleased x=160 y=-60 deltaX=0 deltaY=0 button=left clickCount=1");
}

// A native drag the browser intercepts is carried on with drag events and dropped.
TEST_F(Input, AnInterceptedDragIsDropped) {
  // Counts only moves with the left button held: the conditions before the increment stop the
  // approach move from counting. The second held move, at (110, 96), is the one that is
  // intercepted.
  std::atomic<int> moves{0};
  browser.on("Input.dispatchMouseEvent", [&](const fake::Message& m) {
    if (text(m.params, "type") == "mouseMoved" && text(m.params, "button") == "left" &&
        ++moves == 2)
      browser.emit("Input.dragIntercepted",
                   {{"data",
                     {{"items", json::array{{{"mimeType", "text/plain"}, {"data", "card"}}}},
                      {"dragOperationsMask", 1}}}},
                   m.sessionId);
    return fake::Reply::ok();
  });
  events();
  EXPECT_EQ(
      error("drag-and-drop-offset", {{"source", "#c"}, {"offset-x", "50"}, {"offset-y", "-20"}}),
      "");
  // The intercepted data must come back in each drag event with the same members in the same
  // order.
  std::string data =
      R"({"items":[{"mimeType":"text/plain","data":"card"}],"dragOperationsMask":1})";
  Lines expected = {
      "mouse type=mouseMoved x=100 y=100 deltaX=0 deltaY=0",
      "mouse type=mousePressed x=100 y=100 deltaX=0 deltaY=0 button=left clickCount=1",
      "mouse type=mouseMoved x=105 y=98 deltaX=0 deltaY=0 button=left",
      "mouse type=mouseMoved x=110 y=96 deltaX=0 deltaY=0 button=left",
      "drag type=dragEnter x=110 y=96 data=" + data};
  // From the interception on, the remaining steps 3 to 10 keep their points but go out as dragOver
  // in place of mouse moves. The drop is then sent at the end point, and the button is still
  // released after it.
  for (int i = 3; i <= 10; ++i)
    expected.push_back(
        fmt::format("drag type=dragOver x={} y={} data={}", 100 + 5 * i, 100 - 2 * i, data));
  expected.push_back("drag type=drop x=150 y=80 data=" + data);
  expected.push_back(
      "mouse type=mouseReleased x=150 y=80 deltaX=0 deltaY=0 button=left clickCount=1");
  // Taken before events() clears the log. Interception is switched on for the gesture and off
  // again at its end, so it does not outlast the drag.
  auto intercepts = browser.messages("Input.setInterceptDrags");
  EXPECT_EQ(events(), expected);
  ASSERT_EQ(intercepts.size(), 2u);
  EXPECT_EQ(writeJson(intercepts[0].params), R"({"enabled":true})");
  EXPECT_EQ(writeJson(intercepts[1].params), R"({"enabled":false})");
}

// A failed move ends the drag, and the button pressed is let go where the pointer is.
TEST_F(Input, AFailedMoveStopsTheDragAndLetsGo) {
  // The approach move has no button and is not counted, so the fourth held move is the one that
  // fails, which is the "step 4" of the message.
  std::atomic<int> moves{0};
  browser.on("Input.dispatchMouseEvent", [&](const fake::Message& m) {
    if (text(m.params, "type") == "mouseMoved" && text(m.params, "button") == "left" &&
        ++moves == 4)
      return fake::Reply::error(-32000, "no such widget");
    return fake::Reply::ok();
  });
  events();
  EXPECT_EQ(
      error("drag-and-drop-offset", {{"source", "#c"}, {"offset-x", "50"}, {"offset-y", "-20"}}),
      "failed to perform drag and drop by offset: failed to move mouse during drag (step 4): "
      "no such widget");
  // The release goes out without waiting for its answer, so it may land just after the reply.
  browser.waitFor([](const fake::Message& m) {
    return m.method == "Input.dispatchMouseEvent" && text(m.params, "type") == "mouseReleased";
  });
  auto sent = events();
  // One approach, one press, four held moves and one release. The failed move was at 100 + 4 * 5 =
  // 120 and 100 - 4 * 2 = 92, and the release is at that same point, not at the target (150, 80)
  // and not at the last move that succeeded.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[5], "mouse type=mouseMoved x=120 y=92 deltaX=0 deltaY=0 button=left");
  EXPECT_EQ(sent[6],
            "mouse type=mouseReleased x=120 y=92 deltaX=0 deltaY=0 button=left clickCount=1");
}

TEST_F(Input, KeyCombinations) {
  struct Case {
    const char* keys;
    Lines sent;
  };
  // Builds the expected line in the order the daemon writes the fields. A zero or an empty
  // argument leaves its field out, because the daemon is expected to omit it too, not to send 0 or
  // "".
  auto key = [](const char* type, int mask, const char* code, const char* name, int vk) {
    std::string line = fmt::format("key type={}", type);
    if (mask) line += fmt::format(" modifiers={}", mask);
    if (*code) line += fmt::format(" code={}", code);
    if (*name) line += fmt::format(" key={}", name);
    if (vk) line += fmt::format(" windowsVirtualKeyCode={} nativeVirtualKeyCode={}", vk, vk);
    return line;
  };
  // Each event of a combination carries the mask of the whole combination, even the first press
  // and the last release: Ctrl 2 + Shift 8 = 10, Alt 1 + Shift 8 = 9. The key keeps its written
  // case while code and key number do not depend on it. An unknown name such as Launch serves as
  // both code and key and has no number. A modifier given twice counts once.
  const std::vector<Case> cases = {
      {"Ctrl+Shift+A",
       {key("rawKeyDown", 10, "ControlLeft", "Control", 17),
        key("rawKeyDown", 10, "ShiftLeft", "Shift", 16), key("rawKeyDown", 10, "KeyA", "A", 65),
        key("keyUp", 10, "KeyA", "A", 65), key("keyUp", 10, "ShiftLeft", "Shift", 16),
        key("keyUp", 10, "ControlLeft", "Control", 17)}},
      // Pressed Ctrl, Alt, Shift, Meta and released in reverse, whatever the written order.
      {"Shift+Alt+x",
       {key("rawKeyDown", 9, "AltLeft", "Alt", 18), key("rawKeyDown", 9, "ShiftLeft", "Shift", 16),
        key("rawKeyDown", 9, "KeyX", "x", 88), key("keyUp", 9, "KeyX", "x", 88),
        key("keyUp", 9, "ShiftLeft", "Shift", 16), key("keyUp", 9, "AltLeft", "Alt", 18)}},
      {" ctrl + a ",
       {key("rawKeyDown", 2, "ControlLeft", "Control", 17), key("rawKeyDown", 2, "KeyA", "a", 65),
        key("keyUp", 2, "KeyA", "a", 65), key("keyUp", 2, "ControlLeft", "Control", 17)}},
      {"Ctrl+",
       {key("rawKeyDown", 2, "ControlLeft", "Control", 17), key("rawKeyDown", 2, "", "", 0),
        key("keyUp", 2, "", "", 0), key("keyUp", 2, "ControlLeft", "Control", 17)}},
      {"Ctrl+Return",
       {key("rawKeyDown", 2, "ControlLeft", "Control", 17),
        key("rawKeyDown", 2, "Enter", "Return", 13), key("keyUp", 2, "Enter", "Return", 13),
        key("keyUp", 2, "ControlLeft", "Control", 17)}},
      {"Ctrl+Launch",
       {key("rawKeyDown", 2, "ControlLeft", "Control", 17),
        key("rawKeyDown", 2, "Launch", "Launch", 0), key("keyUp", 2, "Launch", "Launch", 0),
        key("keyUp", 2, "ControlLeft", "Control", 17)}},
      // Shift alone still types.
      {"shift+SHIFT+b",
       {key("rawKeyDown", 8, "ShiftLeft", "Shift", 16),
        key("keyDown", 8, "KeyB", "b", 66) + " text=b unmodifiedText=b",
        key("keyUp", 8, "KeyB", "b", 66), key("keyUp", 8, "ShiftLeft", "Shift", 16)}},
  };
  for (const auto& c : cases) {
    events();
    EXPECT_EQ(error("key-combination", {{"keys", c.keys}}), "") << c.keys;
    EXPECT_EQ(events(), c.sent) << c.keys;
  }
  // Three spellings, in different cases, all give the Meta key with mask 4. Only the first press
  // and the last release are compared, since the key between them is covered above.
  for (const char* meta : {"Cmd+c", "Meta+c", "COMMAND+c"}) {
    EXPECT_EQ(error("key-combination", {{"keys", meta}}), "");
    auto sent = events();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], key("rawKeyDown", 4, "MetaLeft", "Meta", 91)) << meta;
    EXPECT_EQ(sent[3], key("keyUp", 4, "MetaLeft", "Meta", 91)) << meta;
  }
  // The last part is the key and the parts before it are modifiers. "Ctrl++" splits into "Ctrl",
  // "" and "", so an empty modifier is reported, whereas in "Ctrl+" above only the key is empty
  // and that is accepted. Ctrl must not be pressed before the error is found.
  const std::pair<const char*, const char*> bad[] = {
      {"A", "invalid key combination format: A"},
      {"Hyper+A", "unknown modifier key: Hyper"},
      {"Ctrl++", "unknown modifier key: "},
  };
  for (const auto& [keys, message] : bad) {
    EXPECT_EQ(error("key-combination", {{"keys", keys}}), message);
    EXPECT_TRUE(events().empty()) << keys;
  }
  // The tab comes first.
  EXPECT_EQ(error("key-combination", {{"keys", "A"}, {"tab", "nope"}}), "tab not found: nope");
}

// The key field repeats the caller's spelling, while code and key number come from the recognised
// key: "esc" gives Escape and 27. Enter and space produce text, so they go down as keyDown with
// that text; Escape has none and goes down as rawKeyDown. No release carries text.
TEST_F(Input, SpecialKeys) {
  events();
  EXPECT_EQ(error("special-key", {{"key", "esc"}}), "");
  EXPECT_EQ(events(), (Lines{"key type=rawKeyDown code=Escape key=esc windowsVirtualKeyCode=27 "
                             "nativeVirtualKeyCode=27",
                             "key type=keyUp code=Escape key=esc windowsVirtualKeyCode=27 "
                             "nativeVirtualKeyCode=27"}));
  EXPECT_EQ(error("special-key", {{"key", "ENTER"}}), "");
  EXPECT_EQ(events(), (Lines{"key type=keyDown code=Enter key=ENTER windowsVirtualKeyCode=13 "
                             "nativeVirtualKeyCode=13 text=\r unmodifiedText=\r",
                             "key type=keyUp code=Enter key=ENTER windowsVirtualKeyCode=13 "
                             "nativeVirtualKeyCode=13"}));
  EXPECT_EQ(error("special-key", {{"key", " "}}), "");
  // The value of key is itself a space, so it is followed by a second one that separates the
  // fields, and the first line ends in a space.
  EXPECT_EQ(events(), (Lines{"key type=keyDown code=Space key=  windowsVirtualKeyCode=32 "
                             "nativeVirtualKeyCode=32 text=  unmodifiedText= ",
                             "key type=keyUp code=Space key=  windowsVirtualKeyCode=32 "
                             "nativeVirtualKeyCode=32"}));
}

// The modifier key is really pressed and released around the click, and the mouse events carry its
// mask as well.
TEST_F(Input, ModifierClick) {
  events();
  EXPECT_EQ(error("modifier-click", {{"selector", "#a"}, {"modifiers", "shift"}}), "");
  EXPECT_EQ(events(),
            (Lines{"key type=rawKeyDown modifiers=8 code=ShiftLeft key=Shift "
                   "windowsVirtualKeyCode=16 nativeVirtualKeyCode=16",
                   "mouse type=mousePressed x=60 y=40 deltaX=0 deltaY=0 button=left clickCount=1 "
                   "modifiers=8",
                   "mouse type=mouseReleased x=60 y=40 deltaX=0 deltaY=0 button=left clickCount=1 "
                   "modifiers=8",
                   "key type=keyUp modifiers=8 code=ShiftLeft key=Shift windowsVirtualKeyCode=16 "
                   "nativeVirtualKeyCode=16"}));
  // This list has no key at its end, so an empty last part is an unknown modifier here, unlike
  // "Ctrl+" in a key combination. The name is reported in lower case. Although ctrl is valid and
  // comes first, it is not pressed: the list is read in full before any event is sent.
  EXPECT_EQ(error("modifier-click", {{"selector", "#a"}, {"modifiers", "Ctrl+Foo"}}),
            "unknown modifier: foo");
  EXPECT_EQ(error("modifier-click", {{"selector", "#a"}, {"modifiers", "ctrl+"}}),
            "unknown modifier: ");
  EXPECT_TRUE(events().empty());
  // The element first: one that never comes ends in the timeout, whatever the modifiers say.
  EXPECT_EQ(
      error("modifier-click", {{"selector", "#never"}, {"modifiers", "Foo"}, {"timeout", "1"}}),
      "modifier click operation timed out after 1 seconds");
}

// The kinds of the declared errors of `action` whose text matches `message`, each <placeholder>
// of a declared text standing for any text.
std::vector<std::string> declaredKinds(const std::string& action, const std::string& message) {
  std::vector<std::string> kinds;
  // The result of the lookup is used unchecked, so `action` has to be in the catalogue.
  for (const auto& error : declaredErrors(actionCatalog().find(action)->decl)) {
    std::string pattern;
    for (size_t i = 0; i < error.text.size(); ++i) {
      // Turns a placeholder into ".*" and jumps to its closing bracket, which the loop then steps
      // over; a text like "tab not found: <id>" would become "tab not found: .*". A "<" with no
      // ">" after it is taken literally.
      if (size_t end = error.text.find('>', i); error.text[i] == '<' && end != std::string::npos) {
        pattern += ".*";
        i = end;
        continue;
      }
      // The other characters with a meaning in a regular expression are escaped, so a dot or a
      // parenthesis in a declared text matches only itself.
      if (std::string_view(R"(\^$.|?*+()[]{})").find(error.text[i]) != std::string_view::npos)
        pattern += '\\';
      pattern += error.text[i];
    }
    // The pattern has to cover the whole message, not just a part of it. More than one declaration
    // can match, and each adds its kind, so the caller can see whether they disagree.
    if (std::regex_match(message, std::regex(pattern)))
      kinds.emplace_back(errorKindName(error.kind));
  }
  return kinds;
}

// Each failure names its kind in the reply's header, and the action declares that error with
// that kind (the reference documents the kinds from the declarations).
TEST_F(Input, FailuresCarryTheKindTheirActionDeclares) {
  struct Case {
    const char* action;
    std::map<std::string, std::string> params;
    const char* kind;
  };
  const std::vector<Case> checks = {
      {"hover", {}, "invalid-argument"},
      {"mouse-move", {{"x", "a"}, {"y", "1"}}, "invalid-argument"},
      {"scroll-wheel", {{"x", "1"}}, "invalid-argument"},
      {"drag-and-drop-coordinates", {{"source", "#a"}, {"target-x", "1"}}, "invalid-argument"},
      {"key-combination", {{"keys", "A"}}, "invalid-argument"},
      {"key-combination", {{"keys", "Hyper+A"}}, "invalid-argument"},
      {"modifier-click", {{"selector", "#a"}, {"modifiers", "Ctrl+Foo"}}, "invalid-argument"},
      {"right-click", {{"selector", "#a"}, {"tab", "nope"}}, "no-such-tab"},
      {"special-key", {{"key", "a"}, {"tab", "nope"}}, "no-such-tab"},
      {"drag-and-drop", {{"source", "#a"}, {"target", "#a"}, {"tab", "nope"}}, "no-such-tab"},
      {"double-click", {{"selector", "!x"}}, "javascript-error"},
      {"modifier-click", {{"selector", "!x"}, {"modifiers", "shift"}}, "javascript-error"},
      {"drag-and-drop", {{"source", "!x"}, {"target", "#a"}}, "javascript-error"},
      {"drag-and-drop", {{"source", "#a"}, {"target", "!y"}}, "javascript-error"},
      {"drag-and-drop-offset",
       {{"source", "!x"}, {"offset-x", "1"}, {"offset-y", "1"}},
       "javascript-error"},
      {"hover", {{"selector", "#broken"}}, "browser-error"},
      {"drag-and-drop", {{"source", "#a"}, {"target", "#broken"}}, "browser-error"},
      {"drag-and-drop-coordinates",
       {{"source", "#broken"}, {"target-x", "1"}, {"target-y", "1"}},
       "browser-error"},
      {"right-click", {{"selector", "#flat"}, {"timeout", "1"}}, "timeout"},
      {"drag-and-drop-offset",
       {{"source", "#flat"}, {"offset-x", "1"}, {"offset-y", "1"}, {"timeout", "1"}},
       "timeout"},
      {"pinch-zoom", {{"center-x", "1"}, {"center-y", "1"}, {"scale", "big"}}, "invalid-argument"},
      {"select-all-text", {}, "unsupported"},
  };
  // Then with every input event refused by the browser.
  const std::vector<Case> refused = {
      {"right-click", {{"selector", "#a"}}, "browser-error"},
      {"hover", {{"selector", "#a"}}, "browser-error"},
      {"mouse-move", {{"x", "1"}, {"y", "2"}}, "browser-error"},
      {"scroll-wheel",
       {{"x", "1"}, {"y", "2"}, {"delta-x", "0"}, {"delta-y", "3"}},
       "browser-error"},
      {"drag-and-drop-offset",
       {{"source", "#c"}, {"offset-x", "1"}, {"offset-y", "1"}},
       "browser-error"},
      {"key-combination", {{"keys", "Ctrl+B"}}, "browser-error"},
      {"special-key", {{"key", "Enter"}}, "browser-error"},
      {"modifier-click", {{"selector", "#a"}, {"modifiers", "shift"}}, "browser-error"},
  };
  // Three things must hold: the header has the expected kind, at least one declaration of the
  // action fits the message, and each one that fits has that same kind. The last catches a broad
  // placeholder text that also covers an error of another kind.
  auto check = [&](const Case& c) {
    auto [kind, message] = failure(c.action, c.params);
    EXPECT_EQ(kind, c.kind) << c.action << ": " << message;
    auto declared = declaredKinds(c.action, message);
    EXPECT_FALSE(declared.empty()) << c.action << " does not declare \"" << message << "\"";
    for (const auto& each : declared)
      EXPECT_EQ(each, kind) << c.action << " declares \"" << message << "\" as " << each;
  };
  for (const auto& c : checks) check(c);
  // Only the input events are refused. Lookups and shapes still work, so these failures come from
  // the sending itself.
  auto refuse = [](const fake::Message&) { return fake::Reply::error(-32000, "input refused"); };
  browser.on("Input.dispatchMouseEvent", refuse);
  browser.on("Input.dispatchKeyEvent", refuse);
  for (const auto& c : refused) check(c);
}

// Work abandoned at the deadline sends nothing afterwards, even once its element turns up.
TEST_F(Input, NoEventAfterTheTimeoutReply) {
  const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
      {"right-click operation timed out after 1 seconds", {{"selector", "#never"}}},
      {"timeout performing drag and drop after 1 seconds",
       {{"source", "#never"}, {"target", "#a"}}},
  };
  for (const auto& [message, params] : cases) {
    // Each round ends with the element visible, so it has to be hidden again before the next one.
    neverAppears = true;
    events();
    auto withTimeout = params;
    withTimeout["timeout"] = "1";
    // The table holds no action name; a case with a source is the drag.
    std::string action = params.contains("source") ? "drag-and-drop" : "right-click";
    auto start = Clock::now();
    EXPECT_EQ(error(action, withTimeout), message);
    auto took = Clock::now() - start;
    // The reply must come at the deadline: a little early is tolerated, but a reply well past the
    // one second means that something held it up.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1800ms);
    // Now a lookup would succeed. Work still polling after its reply would find the element during
    // the wait and send its events, which the last check would see.
    neverAppears = false;
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(events().empty()) << action;
  }
}

// A gesture cut short by the deadline lets go of what it holds, and sends nothing else.
TEST_F(Input, ADeadlineMidGestureReleasesWhatIsHeld) {
  // The press of A is answered after 1500 ms, beyond the deadline of one second, so at the timeout
  // that press has been sent but not confirmed. Its release is answered at once.
  browser.on("Input.dispatchKeyEvent", [](const fake::Message& m) {
    if (text(m.params, "key") == "A" && text(m.params, "type") != "keyUp")
      return fake::Reply::ok().after(1500ms);
    return fake::Reply::ok();
  });
  events();
  EXPECT_EQ(error("key-combination", {{"keys", "Ctrl+Shift+A"}, {"timeout", "1"}}),
            "key combination operation timed out after 1 seconds");
  // Keys are let go in the reverse order of their pressing, so the release of Control is the last
  // one due. The pause after it gives any stray event time to show up.
  ASSERT_TRUE(browser.waitFor([](const fake::Message& m) {
    return text(m.params, "key") == "Control" && text(m.params, "type") == "keyUp";
  }));
  std::this_thread::sleep_for(300ms);
  auto sent = events();
  // Three presses and three releases. A is released as well, although its press was never
  // confirmed before the deadline, since the browser may have taken it.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_TRUE(sent[3].starts_with("key type=keyUp modifiers=10 code=KeyA key=A")) << sent[3];
  EXPECT_TRUE(sent[4].starts_with("key type=keyUp modifiers=10 code=ShiftLeft")) << sent[4];
  EXPECT_TRUE(sent[5].starts_with("key type=keyUp modifiers=10 code=ControlLeft")) << sent[5];

  std::atomic<int> moves{0};
  browser.on("Input.dispatchMouseEvent", [&](const fake::Message& m) {
    // The fifth move with the button held, at 100 + 5 * 5 = 125 and 100 - 5 * 2 = 90, is the one
    // left unanswered when the deadline passes.
    if (text(m.params, "button") == "left" && text(m.params, "type") == "mouseMoved" &&
        ++moves == 5)
      return fake::Reply::ok().after(1500ms);
    return fake::Reply::ok();
  });
  EXPECT_EQ(error("drag-and-drop-offset",
                  {{"source", "#c"}, {"offset-x", "50"}, {"offset-y", "-20"}, {"timeout", "1"}}),
            "timeout performing drag and drop by offset after 1 seconds");
  ASSERT_TRUE(browser.waitFor(
      [](const fake::Message& m) { return text(m.params, "type") == "mouseReleased"; }));
  std::this_thread::sleep_for(300ms);
  sent = events();
  // One approach, one press, five held moves and the release, which is at the point of the last
  // move sent. Steps 6 to 10 are not sent.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[7],
            "mouse type=mouseReleased x=125 y=90 deltaX=0 deltaY=0 button=left clickCount=1");
}

}  // namespace
}  // namespace brovik
