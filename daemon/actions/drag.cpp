// Drag and drop with the left button: element to element, to a point, or by an offset.
#include <boost/json/object.hpp>
#include <thread>

#include "daemon/cdp/input.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_centre.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;
using cdp::MouseButton;
using cdp::Point;

namespace {

constexpr int kDragSteps = 10;
constexpr auto kStepPause = 10ms;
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

Result<cdp::Element> findPart(const cdp::Page& page, const std::string& selector,
                              std::string_view role) {
  auto element = page.find(selector);
  if (!element)
    return fail(wrap(fmt::format("failed to find {} element {}", role, selector), element.error()));
  return element;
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

}  // namespace

// ---- operations ----------------------------------------------------------------------------

Status Daemon::dragAndDrop(const std::string& tabID, const std::string& sourceSelector,
                           const std::string& targetSelector, int timeout) {
  debugLog("Performing drag and drop from {} to {} for tab: {} with timeout: {}", sourceSelector,
           targetSelector, tabID, timeout);
  if (auto present = requireTab(tabID); !present) return present;
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto done =
      runActionWithTimeoutText(timeout, fmt::format("timeout performing drag and drop after {} seconds", timeout), "",
                [this, page = *page, sourceSelector,
                 targetSelector](const cdp::Deadline& deadline) -> Status {
                  auto dragged = performDragAndDrop(page.withDeadline(deadline), sourceSelector,
                                                    targetSelector);
                  if (!dragged)
                    return fail(wrap("failed to perform drag and drop", dragged.error()));
                  return {};
                });
  if (!done) return done;
  debugLog("Successfully performed drag and drop for tab: {}", tabID);
  return {};
}

Status Daemon::dragAndDropToCoordinates(const std::string& tabID, const std::string& sourceSelector,
                                        long long targetX, long long targetY, int timeout) {
  debugLog("Performing drag and drop from {} to coordinates ({}, {}) for tab: {} with timeout: {}",
           sourceSelector, targetX, targetY, tabID, timeout);
  if (auto present = requireTab(tabID); !present) return present;
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto done = runActionWithTimeoutText(
      timeout,
      fmt::format("timeout performing drag and drop to coordinates after {} seconds", timeout), "",
      [this, page = *page, sourceSelector, targetX,
       targetY](const cdp::Deadline& deadline) -> Status {
        auto dragged = performDragAndDropToCoordinates(page.withDeadline(deadline), sourceSelector,
                                                       targetX, targetY);
        if (!dragged)
          return fail(wrap("failed to perform drag and drop to coordinates", dragged.error()));
        return {};
      });
  if (!done) return done;
  debugLog("Successfully performed drag and drop to coordinates for tab: {}", tabID);
  return {};
}

Status Daemon::dragAndDropByOffset(const std::string& tabID, const std::string& sourceSelector,
                                   long long offsetX, long long offsetY, int timeout) {
  debugLog("Performing drag and drop from {} by offset ({}, {}) for tab: {} with timeout: {}",
           sourceSelector, offsetX, offsetY, tabID, timeout);
  if (auto present = requireTab(tabID); !present) return present;
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto done = runActionWithTimeoutText(
      timeout, fmt::format("timeout performing drag and drop by offset after {} seconds", timeout), "",
      [this, page = *page, sourceSelector, offsetX,
       offsetY](const cdp::Deadline& deadline) -> Status {
        auto dragged = performDragAndDropByOffset(page.withDeadline(deadline), sourceSelector,
                                                  offsetX, offsetY);
        if (!dragged)
          return fail(wrap("failed to perform drag and drop by offset", dragged.error()));
        return {};
      });
  if (!done) return done;
  debugLog("Successfully performed drag and drop by offset for tab: {}", tabID);
  return {};
}

// ---- workers -------------------------------------------------------------------------------

Status Daemon::performDragAndDrop(const cdp::Page& page, const std::string& sourceSelector,
                                  const std::string& targetSelector) {
  auto source = findPart(page, sourceSelector, "source");
  if (!source) return fail(source.error());
  auto target = findPart(page, targetSelector, "target");
  if (!target) return fail(target.error());
  auto from = partCentre(*source, "source");
  if (!from) return fail(from.error());
  auto to = partCentre(*target, "target");
  if (!to) return fail(to.error());
  auto mouse = cdp::Mouse::at(*source);
  return performDragAndDropBetweenPoints(mouse, from->x, from->y, to->x, to->y);
}

Status Daemon::performDragAndDropToCoordinates(const cdp::Page& page,
                                               const std::string& sourceSelector, long long targetX,
                                               long long targetY) {
  auto source = findPart(page, sourceSelector, "source");
  if (!source) return fail(source.error());
  auto from = partCentre(*source, "source");
  if (!from) return fail(from.error());
  auto mouse = cdp::Mouse::at(*source);
  return performDragAndDropBetweenPoints(mouse, from->x, from->y, static_cast<double>(targetX),
                                         static_cast<double>(targetY));
}

Status Daemon::performDragAndDropByOffset(const cdp::Page& page, const std::string& sourceSelector,
                                          long long offsetX, long long offsetY) {
  auto source = findPart(page, sourceSelector, "source");
  if (!source) return fail(source.error());
  auto from = partCentre(*source, "source");
  if (!from) return fail(from.error());
  auto mouse = cdp::Mouse::at(*source);
  return performDragAndDropBetweenPoints(mouse, from->x, from->y, from->x + offsetX,
                                         from->y + offsetY);
}

Status Daemon::performDragAndDropBetweenPoints(cdp::Mouse& mouse, double sourceX, double sourceY,
                                               double targetX, double targetY) {
  debugLog("Performing drag and drop from ({:.2f}, {:.2f}) to ({:.2f}, {:.2f})", sourceX, sourceY,
           targetX, targetY);
  Result<cdp::Clock::time_point> releasedAt;
  {
    auto front = mouse.page().toFront();
    if (!front) return fail(wrap("failed to move mouse to source position", front.error()));
    auto native = cdp::DragInterception::start(mouse);
    releasedAt = dragGesture(mouse, *native, Point{sourceX, sourceY}, Point{targetX, targetY});
    // A gesture cut short lets go of the button (and any native drag) before it ends.
    if (!releasedAt) mouse.letGo();
  }
  if (!releasedAt) return fail(releasedAt.error());
  // The pause runs from the release; the browser's answer and ending interception count in it.
  std::this_thread::sleep_until(*releasedAt + kAfterDropPause);
  debugLog("Successfully completed drag and drop operation");
  return {};
}

}  // namespace brovik
