// Drag and drop with the left button: element to element, to a point, or by an offset.
#include <boost/json/object.hpp>
#include <thread>

#include "daemon/actions/catalog.h"
#include "daemon/cdp/input.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;
using cdp::MouseButton;
using cdp::Point;

namespace {

// Also the divisor of the path: step n lies n/10 of the way, so a change here alters both the
// number of events and the distance between them.
constexpr int kDragSteps = 10;
// Counted from the start of a step, so ten steps last at least 100 ms however fast the browser
// answers.
constexpr auto kStepPause = 10ms;
// Counted from the moment the release was sent; the page gets this long to react before the action
// reports success.
constexpr auto kAfterDropPause = 100ms;

// A drag's source (or target) element and its centre, with the drag's own messages. The source
// is scrolled into view; the target is taken where it is then, as scrolling it would move the
// source.
Result<Point> partCentre(const cdp::Element& element, std::string_view role) {
  auto centre = element.aimPoint({.scroll = role == "source"});
  if (!centre)
    return fail(wrap(fmt::format("failed to get {} element shape", role), centre.error()));
  return centre;
}

Result<cdp::Element> findPart(const cdp::Page& page, const ElementTarget& part,
                              std::string_view role) {
  std::string noun = fmt::format("{} element {}", role, part.selector);
  // Within the gesture's deadline, which the page handle carries.
  return findElement(page, part, 0, {.noun = noun, .namesTimeout = false});
}

// The thirteen mouse events of a drag: move to `from`, press, ten moves with pauses, release.
// A native drag (a draggable element) that the browser intercepts on the way is carried on by
// drag events along the same path and dropped at `to` before the release, since mouse events
// alone never drop one. Gives the time the release went out.
Result<cdp::Clock::time_point> dragGesture(cdp::Mouse& mouse, const cdp::DragInterception& native,
                                           Point from, Point to) {
  if (auto moved = mouse.move(from); !moved)
    return fail(wrap("failed to move mouse to source position", moved.error()));
  if (auto pressed = mouse.press(from, MouseButton::left, 1); !pressed)
    return fail(wrap("failed to press mouse at source position", pressed.error()));

  std::optional<json::object> dragging;
  // Picks up a native drag that began with the events so far: it enters where the pointer is.
  auto noticeDrag = [&](Point at) -> Status {
    if (dragging) return {};
    dragging = native.intercepted();
    if (!dragging) return {};
    return mouse.drag("dragEnter", at, *dragging);
  };

  cdp::MouseFields leftHeld;
  leftHeld.button = MouseButton::left;
  Point at = from;
  for (int step = 1; step <= kDragSteps; ++step) {
    double progress = static_cast<double>(step) / kDragSteps;
    Point next{(to.x - from.x) * progress + from.x, (to.y - from.y) * progress + from.y};
    // The steps go out 10 ms apart: the browser's answer counts towards the pause.
    auto sentAt = cdp::Clock::now();
    Status sent = noticeDrag(at);
    if (sent)
      sent = dragging ? mouse.drag("dragOver", next, *dragging) : mouse.move(next, leftHeld);
    if (!sent)
      return fail(
          wrap(fmt::format("failed to move mouse during drag (step {})", step), sent.error()));
    at = next;
    std::this_thread::sleep_until(sentAt + kStepPause);
  }

  bool enteredEarlier = dragging.has_value();
  Status dropped = noticeDrag(to);
  // Entered only now, at the target: one dragOver there tells the page where it is.
  if (dropped && dragging && !enteredEarlier) dropped = mouse.drag("dragOver", to, *dragging);
  if (dropped && dragging) dropped = mouse.drag("drop", to, *dragging);
  auto releasedAt = cdp::Clock::now();
  if (dropped) dropped = mouse.release(to, MouseButton::left, 1);
  if (!dropped) return fail(wrap("failed to release mouse at target position", dropped.error()));
  return releasedAt;
}

// The gesture from `from` to `to`, with the mouse of the source element's viewport, and the
// pause after the drop.
Status dragBetween(Daemon& d, cdp::Mouse& mouse, Point from, Point to) {
  d.debugLog("Performing drag and drop from ({:.2f}, {:.2f}) to ({:.2f}, {:.2f})", from.x, from.y,
             to.x, to.y);
  Result<cdp::Clock::time_point> releasedAt;
  {
    auto front = mouse.page().toFront();
    if (!front) return fail(wrap("failed to move mouse to source position", front.error()));
    auto native = cdp::DragInterception::start(mouse);
    releasedAt = dragGesture(mouse, *native, from, to);
    // A gesture cut short lets go of the button (and any native drag) before it ends.
    if (!releasedAt) mouse.letGo();
  }
  if (!releasedAt) return fail(releasedAt.error());
  // The pause runs from the release; the browser's answer and ending interception count in it.
  std::this_thread::sleep_until(*releasedAt + kAfterDropPause);
  d.debugLog("Successfully completed drag and drop operation");
  return {};
}

// The skeleton of the three drags, with their own words: the tab must be given or current,
// then `drag` runs on it under the action's deadline. `what` names the drag in its messages
// ("drag and drop by offset").
template <class Drag>
Result<Data> onDragTab(Daemon& d, const Params& p, std::string_view what, Drag drag) {
  if (auto present = d.requireTab(p); !present) return fail(present.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  int timeout = p.integer("timeout");
  auto done = runActionWithTimeoutText(
      timeout, fmt::format("timeout performing {} after {} seconds", what, timeout), "",
      [&](const cdp::Deadline& deadline) -> Status {
        auto dragged = drag(page->withDeadline(deadline));
        // A stale ref says so plainly, as every action does.
        if (!dragged && dragged.error().is(ErrorKind::staleRef)) return dragged;
        if (!dragged) return fail(wrap(fmt::format("failed to perform {}", what), dragged.error()));
        return {};
      });
  if (!done) return fail(done.error());
  d.debugLog("Successfully performed {} for tab: {}", what, p.str("tab"));
  return Data();
}

Result<Data> dragAndDrop(Daemon& d, const Params& p) {
  auto source = readTarget(p, "source");
  if (!source) return fail(source.error());
  auto target = readTarget(p, "target");
  if (!target) return fail(target.error());
  d.debugLog("Performing drag and drop from {} to {} for tab: {} with timeout: {}", source->shown(),
             target->shown(), p.str("tab"), p.integer("timeout"));
  return onDragTab(d, p, "drag and drop", [&](const cdp::Page& page) -> Status {
    auto sourceElement = findPart(page, *source, "source");
    if (!sourceElement) return fail(sourceElement.error());
    auto targetElement = findPart(page, *target, "target");
    if (!targetElement) return fail(targetElement.error());
    auto from = partCentre(*sourceElement, "source");
    if (!from) return fail(from.error());
    auto to = partCentre(*targetElement, "target");
    if (!to) return fail(to.error());
    auto mouse = cdp::Mouse::at(*sourceElement);
    return dragBetween(d, mouse, *from, *to);
  });
}

// The source element's centre, and the drag from there to where `to` puts the drop.
template <class DropPoint>
Status dragSource(Daemon& d, const cdp::Page& page, const ElementTarget& source, DropPoint to) {
  auto element = findPart(page, source, "source");
  if (!element) return fail(element.error());
  auto from = partCentre(*element, "source");
  if (!from) return fail(from.error());
  auto mouse = cdp::Mouse::at(*element);
  return dragBetween(d, mouse, *from, to(*from));
}

Result<Data> dragAndDropToCoordinates(Daemon& d, const Params& p) {
  auto source = readTarget(p, "source");
  if (!source) return fail(source.error());
  auto target = p.numbers({"target-x", "target-y"});
  if (!target) return fail(target.error());
  long long x = (*target)[0], y = (*target)[1];
  d.debugLog(
      "Performing drag and drop from {} to coordinates ({}, {}) for tab: {} with timeout: {}",
      source->shown(), x, y, p.str("tab"), p.integer("timeout"));
  return onDragTab(d, p, "drag and drop to coordinates", [&](const cdp::Page& page) {
    return dragSource(d, page, *source, [&](Point) {
      return Point{static_cast<double>(x), static_cast<double>(y)};
    });
  });
}

Result<Data> dragAndDropByOffset(Daemon& d, const Params& p) {
  auto source = readTarget(p, "source");
  if (!source) return fail(source.error());
  auto offset = p.numbers({"offset-x", "offset-y"});
  if (!offset) return fail(offset.error());
  long long dx = (*offset)[0], dy = (*offset)[1];
  d.debugLog("Performing drag and drop from {} by offset ({}, {}) for tab: {} with timeout: {}",
             source->shown(), dx, dy, p.str("tab"), p.integer("timeout"));
  return onDragTab(d, p, "drag and drop by offset", [&](const cdp::Page& page) {
    return dragSource(d, page, *source, [&](Point from) {
      return Point{from.x + dx, from.y + dy};
    });
  });
}

constexpr const char* kGesture =
    " Presses the left button at the centre of the source element, moves in ten equal steps to "
    "the drop point and releases there (at least 200 ms). When the page starts a native HTML5 "
    "drag (a `draggable` element), the drag is carried through to the drop target, so "
    "`dragstart`, `dragover`, `drop` and `dragend` fire as they would for a user.";

ParamDecl sourceParam() {
  return {.name = "source",
          .required = true,
          .description = "CSS selector of the element to drag",
          .missing = "source selector is required",
          .alternative = "source-ref"};
}

ParamDecl sourceRefParam() {
  return refParam("source-ref",
                  "a ref from a `snapshot` of the tab (`e14`) for the element to drag, instead "
                  "of `source`: the element it was given to, without a search");
}

// The declared errors of a drag: its parameter errors, then those every drag shares, with the
// target element's when it drops on one.
std::vector<ErrorDecl> withDragErrors(std::vector<ErrorDecl> errors, std::string_view what,
                                      std::string_view timedOutNote, bool ontoElement = false) {
  auto failed = [&](std::string_view cause) {
    return fmt::format("failed to perform {}: {}", what, cause);
  };
  constexpr const char* kRejected = "(at once, for a selector the browser rejects)";
  errors.push_back({"no tab specified and no current tab available", ErrorKind::noSuchTab});
  errors.push_back({"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab});
  errors.push_back({fmt::format("timeout performing {} after <n> seconds", what),
                    ErrorKind::timedOut, std::string(timedOutNote)});
  errors.push_back({failed("failed to find source element <selector>: <cause>"),
                    ErrorKind::javascriptError, kRejected});
  if (ontoElement)
    errors.push_back({failed("failed to find target element <selector>: <cause>"),
                      ErrorKind::javascriptError, kRejected});
  errors.push_back({failed("failed to get source element shape: <cause>"), ErrorKind::protocol});
  if (ontoElement)
    errors.push_back({failed("failed to get target element shape: <cause>"), ErrorKind::protocol});
  errors.push_back(
      {failed("failed to move mouse to source position: <cause>"), ErrorKind::protocol});
  errors.push_back(
      {failed("failed to move mouse during drag (step <i>): <cause>"), ErrorKind::protocol});
  return errors;
}

}  // namespace

void registerDragActions(ActionTable& table) {
  table.add(
      {.name = "drag-and-drop",
       .area = "drag and drop",
       .summary = "Drags the source element onto the centre of the target element.",
       .description =
           std::string("Drags the source element onto the centre of the target element.") +
           kGesture,
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  sourceParam(),
                  sourceRefParam(),
                  {.name = "target",
                   .required = true,
                   .description = "CSS selector of the element to drop on",
                   .missing = "target selector is required",
                   .alternative = "target-ref"},
                  refParam("target-ref",
                           "a ref from a `snapshot` of the tab (`e14`) for the element to drop "
                           "on, instead of `target`: the element it was given to, without a "
                           "search"),
                  timeoutParam("seconds allowed for the whole gesture")},
       .reply = {.type = "none", .note = "None."},
       .errors = withDragErrors({{"source selector is required", ErrorKind::invalidArgument},
                                 {"target selector is required", ErrorKind::invalidArgument}},
                                "drag and drop", "(also when a selector never matches)", true),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"drag-and-drop","params":{"source":"#card-1","target":"#done"}}'
# {"success":true})md"},
      dragAndDrop);

  table.add(
      {.name = "drag-and-drop-coordinates",
       .area = "drag and drop",
       .summary = "Drags the source element to a point of the viewport.",
       .description =
           std::string("Drags the source element to a point of the viewport.") + kGesture,
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  sourceParam(),
                  sourceRefParam(),
                  {.name = "target-x",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "drop point x in CSS pixels",
                   .missing = "target-x and target-y coordinates are required",
                   .invalid = "invalid target-x coordinate"},
                  {.name = "target-y",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "drop point y",
                   .missing = "target-x and target-y coordinates are required",
                   .invalid = "invalid target-y coordinate"},
                  timeoutParam("seconds allowed for the whole gesture")},
       .reply = {.type = "none", .note = "None."},
       .errors = withDragErrors(
           {{"source selector is required", ErrorKind::invalidArgument},
            {"target-x and target-y coordinates are required", ErrorKind::invalidArgument},
            {"invalid target-x coordinate", ErrorKind::invalidArgument},
            {"invalid target-y coordinate", ErrorKind::invalidArgument}},
           "drag and drop to coordinates", "(also when the selector never matches)"),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"drag-and-drop-coordinates","params":{"source":"#slider-knob","target-x":"640","target-y":"300"}}'
# {"success":true})md"},
      dragAndDropToCoordinates);

  table.add(
      {.name = "drag-and-drop-offset",
       .area = "drag and drop",
       .summary = "Drags the source element by a distance from its centre.",
       .description = std::string("Drags the source element by a distance from its centre "
                                  "(positive `offset-x` to the right, positive `offset-y` "
                                  "downwards).") +
                      kGesture,
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  sourceParam(),
                  sourceRefParam(),
                  {.name = "offset-x",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "horizontal distance in CSS pixels",
                   .missing = "offset-x and offset-y are required",
                   .invalid = "invalid offset-x value"},
                  {.name = "offset-y",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "vertical distance",
                   .missing = "offset-x and offset-y are required",
                   .invalid = "invalid offset-y value"},
                  timeoutParam("seconds allowed for the whole gesture")},
       .reply = {.type = "none", .note = "None."},
       .errors =
           withDragErrors({{"source selector is required", ErrorKind::invalidArgument},
                           {"offset-x and offset-y are required", ErrorKind::invalidArgument},
                           {"invalid offset-x value", ErrorKind::invalidArgument},
                           {"invalid offset-y value", ErrorKind::invalidArgument}},
                          "drag and drop by offset", "(also when the selector never matches)"),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"drag-and-drop-offset","params":{"source":"#slider-knob","offset-x":"50","offset-y":"-20"}}'
# {"success":true})md"},
      dragAndDropByOffset);
}

}  // namespace brovik
