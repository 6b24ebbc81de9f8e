// Mouse, drag and keyboard input against a real browser, judged by what the page's listeners
// see and by the input's effect (scrolling, typing, focus, submitting, dropping).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// What the page's listeners noted since the last call.
Lines seen(const Tab& tab) {
  Lines lines;
  // splice(0) returns the whole array and empties it in one evaluation, so nothing noted between a
  // read and a clear can get lost, and the next call starts from an empty log.
  json::value all = json::parse(tab.eval("window.seen.splice(0)"));
  for (const auto& line : all.as_array()) lines.emplace_back(line.as_string());
  return lines;
}

// Compares whole lines, so the button, detail and position must all match, and "click box" is not
// found in "dblclick box".
bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Joins the lines for a failure message, one to a row; an empty list gives an empty string.
std::string lines(const Lines& all) {
  std::string out;
  for (const auto& line : all) out += line + "\n";
  return out;
}

// #box spans (100, 100) to (300, 200): its centre is (200, 150).
TEST(MouseInput, ClicksHoverMoveAndWheelReachThePage) {
  Tab tab;
  tab.load(pages().url("/input-mouse.html"));

  ASSERT_EQ(errorOf(tab.run("right-click", {{"selector", "#box"}})), "");
  auto got = seen(tab);
  EXPECT_TRUE(has(got, "contextmenu button=2 detail=0 at=200,150")) << lines(got);
  // The right click must not reach the page as a left click as well.
  EXPECT_FALSE(has(got, "click button=0 detail=1 at=200,150")) << lines(got);

  ASSERT_EQ(errorOf(tab.run("double-click", {{"selector", "#box"}})), "");
  got = seen(tab);
  EXPECT_TRUE(has(got, "dblclick button=0 detail=2 at=200,150")) << lines(got);
  // The double click is expected as a single press that already carries detail=2, not as two
  // presses in a row; a second mousedown would make the count 2.
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& l) { return l.starts_with("mousedown"); }),
            1)
      << lines(got);

  ASSERT_EQ(errorOf(tab.run("middle-click", {{"selector", "#box"}})), "");
  got = seen(tab);
  EXPECT_TRUE(has(got, "auxclick button=1 detail=1 at=200,150")) << lines(got);

  ASSERT_EQ(errorOf(tab.run("mouse-move", {{"x", "120"}, {"y", "110"}})), "");
  // Compares the whole log, so exactly one move may arrive, with no button held. The middle
  // click's events were drained by the call before.
  EXPECT_EQ(seen(tab), Lines{"mousemove buttons=0 at=120,110"});
  ASSERT_EQ(errorOf(tab.run("hover", {{"selector", "#box"}})), "");
  EXPECT_EQ(seen(tab), Lines{"mousemove buttons=0 at=200,150"});

  ASSERT_EQ(errorOf(tab.run("scroll-wheel",
                            {{"x", "200"}, {"y", "150"}, {"delta-x", "0"}, {"delta-y", "300"}})),
            "");
  // The scroll may still be under way when the reply comes, so the position is polled until it
  // reaches the 300 that delta-y asked for.
  EXPECT_TRUE(eventually([&] { return tab.eval("String(window.scrollY)") == "300"; }))
      << tab.eval("String(window.scrollY)");
  // The pointer already stands at (200, 150) from the hover, and the wheel line must come alone,
  // without a mousemove.
  EXPECT_EQ(seen(tab), Lines{"wheel 0,300"});
}

TEST(MouseInput, DragsMoveASliderAndDropANativeDraggable) {
  Tab tab;
  tab.load(pages().url("/input-mouse.html"));
  // Reads the knob's inline left style, which starts at the spot where the knob's centre is x=110;
  // dragging the centre to x=310 therefore reads 200px.
  auto knobLeft = [&] { return tab.eval("document.getElementById('knob').style.left"); };

  // The knob's centre is (110, 310).
  auto start = Clock::now();
  ASSERT_EQ(errorOf(tab.run("drag-and-drop-offset",
                            {{"source", "#knob"}, {"offset-x", "200"}, {"offset-y", "0"}})),
            "");
  // A lower bound: the drag has to take time, and one that jumped to its end and answered within
  // 200 ms would fail here.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(knobLeft(), "200px");
  // Target coordinates are positions on the page, not distances: 160 - 110 = 50, wherever the drag
  // before left the knob.
  ASSERT_EQ(errorOf(tab.run("drag-and-drop-coordinates",
                            {{"source", "#knob"}, {"target-x", "160"}, {"target-y", "310"}})),
            "");
  EXPECT_EQ(knobLeft(), "50px");
  // Throws away the slider's events so that the checks below judge the card's drag alone.
  seen(tab);

  ASSERT_EQ(errorOf(tab.run("drag-and-drop", {{"source", "#card"}, {"target", "#bin"}})), "");
  auto got = seen(tab);
  EXPECT_TRUE(has(got, "dragstart")) << lines(got);
  EXPECT_TRUE(has(got, "drop card")) << lines(got);
  EXPECT_TRUE(has(got, "dragend")) << lines(got);

  // Nothing is left held: a plain click afterwards is a plain click, and the slider still
  // follows a mouse drag.
  ASSERT_EQ(errorOf(tab.run("double-click", {{"selector", "#box"}})), "");
  EXPECT_TRUE(has(seen(tab), "dblclick button=0 detail=2 at=200,150"));
  ASSERT_EQ(errorOf(tab.run("drag-and-drop-offset",
                            {{"source", "#knob"}, {"offset-x", "30"}, {"offset-y", "5"}})),
            "");
  // The offset counts from where the knob now is: 50 + 30 = 80. The 5 pixels downwards leave its
  // left style alone.
  EXPECT_EQ(knobLeft(), "80px");
}

TEST(KeyboardInput, KeysCarryTheirNamesCodesAndModifiers) {
  Tab tab;
  tab.load(pages().url("/input-keys.html"));
  // Puts the focus in a text field, so that a combination that wrongly typed its letter would show
  // up in the field's value.
  tab.eval("document.getElementById('second').focus()");

  ASSERT_EQ(errorOf(tab.run("key-combination", {{"keys", "Ctrl+Shift+A"}})), "");
  // Each event carries the flags of the whole combination: the keydown of Control already says
  // shift=true, and its keyup still says ctrl=true. Keys are released in the reverse of the order
  // they were pressed in.
  EXPECT_EQ(seen(tab),
            (Lines{
                "keydown key=Control code=ControlLeft ctrl=true alt=false shift=true meta=false",
                "keydown key=Shift code=ShiftLeft ctrl=true alt=false shift=true meta=false",
                "keydown key=A code=KeyA ctrl=true alt=false shift=true meta=false",
                "keyup key=A code=KeyA ctrl=true alt=false shift=true meta=false",
                "keyup key=Shift code=ShiftLeft ctrl=true alt=false shift=true meta=false",
                "keyup key=Control code=ControlLeft ctrl=true alt=false shift=true meta=false",
            }));
  // Ctrl+Shift+A typed nothing.
  EXPECT_EQ(tab.eval("document.getElementById('second').value"), "");

  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "Escape"}})), "");
  EXPECT_EQ(seen(tab),
            (Lines{"keydown key=Escape code=Escape ctrl=false alt=false shift=false meta=false",
                   "keyup key=Escape code=Escape ctrl=false alt=false shift=false meta=false"}));
  ASSERT_EQ(errorOf(tab.run("key-combination", {{"keys", "Alt+Meta+F5"}})), "");
  auto got = seen(tab);
  // Three keys make six lines, a keydown and a keyup each. The size is asserted because the next
  // check indexes into the list, where the two modifiers take 0 and 1 and F5 goes down at 2.
  ASSERT_EQ(got.size(), 6u) << lines(got);
  EXPECT_EQ(got[2], "keydown key=F5 code=F5 ctrl=false alt=true shift=false meta=true");
}

TEST(KeyboardInput, KeysHaveTheirEffect) {
  Tab tab;
  tab.load(pages().url("/input-keys.html"));
  auto value = [&] { return tab.eval("document.getElementById('first').value"); };
  // Places the caret after the fifth character with nothing selected, so the letters typed below
  // are added to the end of "hello".
  tab.eval("const f = document.getElementById('first'); f.focus(); f.setSelectionRange(5, 5)");

  // Letters type, Backspace deletes, Ctrl+A selects, Tab moves focus, Enter submits.
  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "x"}})), "");
  // The letter goes in as it is written: even with Shift held, a lower-case y is expected in the
  // field.
  ASSERT_EQ(errorOf(tab.run("key-combination", {{"keys", "Shift+y"}})), "");
  EXPECT_EQ(value(), "helloxy");
  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "Backspace"}})), "");
  EXPECT_EQ(value(), "hellox");
  // Modifier names are accepted in lower case too. The selection must span all six characters of
  // "hellox", hence 0,6.
  ASSERT_EQ(errorOf(tab.run("key-combination", {{"keys", "ctrl+a"}})), "");
  EXPECT_EQ(tab.eval("const f = document.getElementById('first'); f.selectionStart + ',' + "
                     "f.selectionEnd"),
            "0,6");
  // The space replaces the selected text, which leaves one space as the field's whole value.
  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "Space"}})), "");
  EXPECT_EQ(value(), " ");
  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "Tab"}})), "");
  EXPECT_EQ(tab.eval("document.activeElement.id"), "second");
  ASSERT_EQ(errorOf(tab.run("special-key", {{"key", "Enter"}})), "");
  // The submit handler may run after the key's reply, so the counter is polled. The first field
  // keeping its space shows that submitting did not reset the form.
  EXPECT_TRUE(eventually([&] { return tab.eval("String(window.submitted)") == "1"; }));
  EXPECT_EQ(value(), " ");
}

TEST(KeyboardInput, ModifierClickHoldsTheModifiersForTheClick) {
  Tab tab;
  tab.load(pages().url("/input-keys.html"));
  // The modifiers are named as shift+ctrl, yet Control is expected to go down first: the press
  // order is fixed and does not follow the argument.
  ASSERT_EQ(
      errorOf(tab.run("modifier-click", {{"selector", "#link"}, {"modifiers", "shift+ctrl"}})), "");
  EXPECT_EQ(seen(tab),
            (Lines{
                "keydown key=Control code=ControlLeft ctrl=true alt=false shift=true meta=false",
                "keydown key=Shift code=ShiftLeft ctrl=true alt=false shift=true meta=false",
                "click shift=true ctrl=true alt=false meta=false",
                "keyup key=Shift code=ShiftLeft ctrl=true alt=false shift=true meta=false",
                "keyup key=Control code=ControlLeft ctrl=true alt=false shift=true meta=false",
            }));
  // Names are lower-cased before they are looked up, so the error says foo. Ctrl is valid, but the
  // empty log below shows that the whole list is checked before its first key goes down.
  EXPECT_EQ(errorOf(tab.run("modifier-click", {{"selector", "#link"}, {"modifiers", "Ctrl+Foo"}})),
            "unknown modifier: foo");
  EXPECT_TRUE(seen(tab).empty());
}

// Workers abandoned at their deadline send nothing later, even once their element appears.
TEST(InputDeadline, NothingLandsAfterTheTimeoutReply) {
  // The late=1500 setting lies beyond the 1 second that each case gets, so the searches give up
  // before there is an element to find.
  Tab tab;
  tab.load(pages().url("/input-mouse.html?late=1500"));
  struct Case {
    std::string action;
    std::map<std::string, std::string> params;
    std::string timedOut;
  };
  const std::vector<Case> cases = {
      {"right-click", {{"selector", "#late"}}, "right-click operation timed out after 1 seconds"},
      {"double-click", {{"selector", "#late"}}, "double-click operation timed out after 1 seconds"},
      {"hover", {{"selector", "#late"}}, "hover operation timed out after 1 seconds"},
      {"modifier-click",
       {{"selector", "#late"}, {"modifiers", "shift"}},
       "modifier click operation timed out after 1 seconds"},
      {"drag-and-drop",
       {{"source", "#late"}, {"target", "#box"}},
       "timeout performing drag and drop after 1 seconds"},
  };
  // One start time serves all threads, so each duration also includes the time taken to launch the
  // threads.
  auto start = Clock::now();
  std::vector<std::thread> running;
  // Sized before the threads start: each thread writes its own slot and the vectors never
  // reallocate, so no lock is needed.
  std::vector<std::string> errors(cases.size());
  std::vector<double> took(cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    running.emplace_back([&, i] {
      // The cases are const, so the timeout is added to a copy.
      auto params = cases[i].params;
      params["timeout"] = "1";
      errors[i] = errorOf(tab.run(cases[i].action, params));
      took[i] = std::chrono::duration<double>(Clock::now() - start).count();
    });
  // The results may be read only after the joins, as the threads write them without locking.
  for (auto& t : running) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(errors[i], cases[i].timedOut);
    EXPECT_LT(took[i], 1.45) << cases[i].action;
  }
  // The element has to exist by now; without this check an empty log would prove nothing, since
  // there would have been nothing to act on.
  ASSERT_TRUE(
      eventually([&] { return tab.eval("String(!!document.getElementById('late'))") == "true"; }));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(seen(tab).empty()) << lines(seen(tab));
}

// A page that handles a press late (its mousedown handler is busy past the deadline) never
// takes a timed-out gesture as a click, context menu or drop: not through the press, nor
// through the release sent to let go of it. The reply comes at the deadline, and afterwards the
// page takes plain clicks again.
TEST(InputDeadline, ABusyPageCompletesNoTimedOutGesture) {
  struct Case {
    std::string action;
    std::map<std::string, std::string> params;
    // The exact error text, spelt out for each row because the wording differs between actions.
    std::string timedOut;
  };
  const std::vector<Case> cases = {
      {"right-click", {{"selector", "#box"}}, "right-click operation timed out after 2 seconds"},
      {"double-click", {{"selector", "#box"}}, "double-click operation timed out after 2 seconds"},
      {"middle-click", {{"selector", "#box"}}, "middle-click operation timed out after 2 seconds"},
      {"drag-and-drop",
       {{"source", "#box"}, {"target", "#bin"}},
       "timeout performing drag and drop after 2 seconds"},
      {"modifier-click",
       {{"selector", "#box"}, {"modifiers", "shift"}},
       "modifier click operation timed out after 2 seconds"},
      {"click-element",
       {{"selector", "#box"}, {"action-timeout", "2"}},
       "click action timed out after 2 seconds"},
  };
  for (const auto& c : cases) {
    // A new tab for each case, so that a busy handler or a leftover press cannot spill into the
    // next one.
    Tab tab;
    tab.load(pages().url("/input-busy.html?busy=4000"));
    auto params = c.params;
    // click-element takes its deadline as action-timeout, already set in its row; the others share
    // the timeout parameter.
    if (c.action != "click-element") params["timeout"] = "2";
    auto start = Clock::now();
    EXPECT_EQ(errorOf(tab.run(c.action, params)), c.timedOut) << c.action;
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    // The reply has to come at the 2 second deadline: not early, and not held back until the page
    // is free at 4 seconds.
    EXPECT_GT(took, 1.9) << c.action;
    EXPECT_LT(took, 2.8) << c.action;
    // The page is free again after 4 s; whatever was still coming has come 3 s later.
    std::this_thread::sleep_for(5s);
    auto got = seen(tab);
    // The press must really have reached the page, otherwise the missing clicks below would say
    // nothing about how it was let go.
    EXPECT_TRUE(has(got, "mousedown box")) << c.action << "\n" << lines(got);
    // Five events on two elements make ten lines, from "click box" to "drop bin", and none of them
    // may appear.
    for (const char* completed : {"click", "dblclick", "auxclick", "contextmenu", "drop"})
      for (const char* on : {"box", "bin"})
        EXPECT_FALSE(has(got, fmt::format("{} {}", completed, on))) << c.action << "\n"
                                                                    << lines(got);
    ASSERT_EQ(errorOf(tab.run("click-element", {{"selector", "#box"}, {"skip-wait", "true"}})), "");
    got = seen(tab);
    EXPECT_TRUE(has(got, "click box")) << c.action << "\n" << lines(got);
  }
}

// An element the page has only just inserted gets its box a frame later: the mouse actions wait
// for the box as they wait for the element.
TEST(MouseInput, AnElementInsertedRightBeforeTheActionIsWaitedFor) {
  Tab tab;
  tab.load(pages().url("/input-soon.html"));
  struct Case {
    std::string action;
    std::map<std::string, std::string> params;
    std::string seenFirst;  // what the page notes first
  };
  const std::vector<Case> cases = {
      {"hover", {{"selector", "#soon"}}, "mousemove"},
      {"double-click", {{"selector", "#soon"}}, "mousedown"},
      {"drag-and-drop", {{"source", "#soon"}, {"target", "#bin"}}, "mousemove"},
  };
  for (const char* shape : {"display", "size"})
    for (const auto& c : cases) {
      // Each of the six runs starts with no element and an empty log; the ?. covers the first run,
      // where there is nothing to remove yet.
      tab.eval("document.getElementById('soon')?.remove(); window.seen.length = 0");
      // Nothing waits between the insertion and the action, because the gap before the element has
      // its box is what is being tested.
      tab.eval(fmt::format("insertSoon('{}')", shape));
      EXPECT_EQ(errorOf(tab.run(c.action, c.params)), "") << c.action << " " << shape;
      auto got = seen(tab);
      EXPECT_TRUE(has(got, c.seenFirst)) << c.action << " " << shape << "\n" << lines(got);
      // A mousedown alone would not show that the gesture was carried through, so the double click
      // must also arrive complete.
      if (c.action == "double-click") {
        EXPECT_TRUE(has(got, "dblclick")) << shape << "\n" << lines(got);
      }
    }
}

}  // namespace
}  // namespace brovik::e2e
