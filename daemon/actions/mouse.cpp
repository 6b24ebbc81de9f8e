// Mouse actions: right, double and middle clicks, hover, mouse moves and the wheel.

#include "daemon/cdp/input.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_centre.h"

namespace brovik {

using cdp::MouseButton;

namespace {

// How a click worker presses and releases, with its messages.
struct Click {
  MouseButton button;
  int clickCount;
  const char* pressFailed;
  const char* releaseFailed;
  const char* done;
};

constexpr Click kRightClick{MouseButton::right, 1, "failed to press right mouse button",
                            "failed to release right mouse button",
                            "Successfully right-clicked element"};
constexpr Click kDoubleClick{MouseButton::left, 2, "failed to press mouse button for double-click",
                             "failed to release mouse button for double-click",
                             "Successfully double-clicked element"};
constexpr Click kMiddleClick{MouseButton::middle, 1, "failed to press middle mouse button",
                             "failed to release middle mouse button",
                             "Successfully middle-clicked element"};

Status clickCentre(Daemon& daemon, const std::string& tabID, const std::string& selector,
                   const cdp::Deadline& deadline, const Click& click) {
  auto page = daemon.getTab(tabID);
  if (!page) return fail(page.error());
  auto target = findElementCentre(page->withDeadline(deadline), selector);
  if (!target) return fail(target.error());

  auto mouse = cdp::Mouse::at(target->element);
  auto front = mouse.page().toFront();
  if (!front) return fail(wrap(click.pressFailed, front.error()));
  if (auto pressed = mouse.press(target->centre, click.button, click.clickCount); !pressed) {
    mouse.letGo();
    return fail(wrap(click.pressFailed, pressed.error()));
  }
  if (auto released = mouse.release(target->centre, click.button, click.clickCount); !released) {
    mouse.letGo();
    return fail(wrap(click.releaseFailed, released.error()));
  }
  daemon.debugLog("{}", click.done);
  return {};
}

// One event through the page handle's frame, in front: a move or a wheel turn.
template <class Send>
Status pageEvent(const cdp::Page& page, const char* failed, Send send) {
  auto mouse = cdp::Mouse::of(page);
  if (!mouse) return fail(wrap(failed, mouse.error()));
  auto front = page.toFront();
  if (!front) return fail(wrap(failed, front.error()));
  if (auto sent = send(*mouse); !sent) return fail(wrap(failed, sent.error()));
  return {};
}

}  // namespace

// ---- shared with the drag and keyboard actions ---------------------------------------------

Result<ElementCentre> findElementCentre(const cdp::Page& page, const std::string& selector) {
  auto element = page.find(selector);
  if (!element)
    return fail(
        wrap(fmt::format("failed to find element with selector '{}'", selector), element.error()));
  auto centre = element->aimPoint({});
  if (!centre) return fail(wrap("failed to get element shape", centre.error()));
  return ElementCentre{*element, *centre};
}

// ---- operations ----------------------------------------------------------------------------

Status Daemon::rightClick(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Right-clicking element: {}", selector);
  return runAction(timeout, "right-click operation",
                   [this, tabID, selector](const cdp::Deadline& deadline) {
                     return performRightClick(tabID, selector, deadline);
                   });
}

Status Daemon::doubleClick(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Double-clicking element: {}", selector);
  return runAction(timeout, "double-click operation",
                   [this, tabID, selector](const cdp::Deadline& deadline) {
                     return performDoubleClick(tabID, selector, deadline);
                   });
}

Status Daemon::middleClick(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Middle-clicking element: {}", selector);
  return runAction(timeout, "middle-click operation",
                   [this, tabID, selector](const cdp::Deadline& deadline) {
                     return performMiddleClick(tabID, selector, deadline);
                   });
}

Status Daemon::hover(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Hovering over element: {}", selector);
  return runAction(timeout, "hover operation",
                   [this, tabID, selector](const cdp::Deadline& deadline) {
                     return performHover(tabID, selector, deadline);
                   });
}

Status Daemon::mouseMove(const std::string& tabID, long long x, long long y, int timeout) {
  debugLog("Moving mouse to coordinates: ({}, {})", x, y);
  return runAction(timeout, "mouse move operation",
                   [this, tabID, x, y](const cdp::Deadline& deadline) {
                     return performMouseMove(tabID, x, y, deadline);
                   });
}

Status Daemon::scrollWheel(const std::string& tabID, long long x, long long y, long long deltaX,
                           long long deltaY, int timeout) {
  debugLog("Scrolling with mouse wheel at ({}, {}) with delta ({}, {})", x, y, deltaX, deltaY);
  return runAction(timeout, "scroll wheel operation",
                   [this, tabID, x, y, deltaX, deltaY](const cdp::Deadline& deadline) {
                     return performScrollWheel(tabID, x, y, deltaX, deltaY, deadline);
                   });
}

// ---- workers -------------------------------------------------------------------------------

Status Daemon::performRightClick(const std::string& tabID, const std::string& selector,
                                 const cdp::Deadline& deadline) {
  return clickCentre(*this, tabID, selector, deadline, kRightClick);
}

Status Daemon::performDoubleClick(const std::string& tabID, const std::string& selector,
                                  const cdp::Deadline& deadline) {
  return clickCentre(*this, tabID, selector, deadline, kDoubleClick);
}

Status Daemon::performMiddleClick(const std::string& tabID, const std::string& selector,
                                  const cdp::Deadline& deadline) {
  return clickCentre(*this, tabID, selector, deadline, kMiddleClick);
}

Status Daemon::performHover(const std::string& tabID, const std::string& selector,
                            const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto target = findElementCentre(page->withDeadline(deadline), selector);
  if (!target) return fail(target.error());
  auto mouse = cdp::Mouse::at(target->element);
  auto front = mouse.page().toFront();
  if (!front) return fail(wrap("failed to move mouse to element", front.error()));
  if (auto moved = mouse.move(target->centre); !moved)
    return fail(wrap("failed to move mouse to element", moved.error()));
  debugLog("Successfully hovered over element");
  return {};
}

Status Daemon::performMouseMove(const std::string& tabID, long long x, long long y,
                                const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  cdp::Point at{static_cast<double>(x), static_cast<double>(y)};
  auto moved = pageEvent(page->withDeadline(deadline), "failed to move mouse to coordinates",
                         [&](cdp::Mouse& mouse) { return mouse.move(at); });
  if (!moved) return moved;
  debugLog("Successfully moved mouse to coordinates");
  return {};
}

Status Daemon::performScrollWheel(const std::string& tabID, long long x, long long y,
                                  long long deltaX, long long deltaY,
                                  const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  cdp::Point at{static_cast<double>(x), static_cast<double>(y)};
  auto turned = pageEvent(
      page->withDeadline(deadline), "failed to perform mouse wheel scroll", [&](cdp::Mouse& mouse) {
        return mouse.wheel(at, static_cast<double>(deltaX), static_cast<double>(deltaY));
      });
  if (!turned) return turned;
  debugLog("Successfully performed mouse wheel scroll");
  return {};
}

}  // namespace brovik
