#pragma once

// The element handle: a DOM node of a page as a remote object, with the page handle it was
// found through (and so that handle's deadline and frame). Copies share the remote object,
// which the page drops once the last copy goes, so repeated commands do not grow its memory.
//
//   auto el = page.withTimeout(5).find("#go");
//   el->scrollIntoView(); el->click();
//   auto text = el->text();
//   auto tag = el->callFunction("() => this.tagName");
//   auto quads = el->call("DOM.getContentQuads", {{"objectId", el->objectId()}});
//
// Every call stops at the handle's deadline ("context deadline exceeded"). Coordinates
// (quads, centre) are in the CSS pixels of the element's own session: the tab's viewport, or
// for an element inside an out-of-process iframe that iframe's viewport; input events sent
// through `call` land there in both cases.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/cdp/page.h"

namespace brovik::cdp {

struct Point {
  double x = 0;
  double y = 0;
};

// Four corners, clockwise from the top left as the browser gives them.
using Quad = std::array<Point, 4>;

enum class MouseButton { left, middle, right };

class Element {
 public:
  // Takes over the remote object `objectId` of `sessionId`.
  Element(Page page, const std::string& sessionId, const std::string& objectId);

  const Page& page() const { return page_; }
  const std::string& objectId() const { return remote_->objectId(); }
  // The session the element lives in (an out-of-process iframe's, or the tab's).
  const std::string& sessionId() const { return remote_->sessionId(); }
  Element withDeadline(const Deadline& deadline) const;
  Element withoutDeadline() const;
  // The element as an argument of a page function.
  Arg arg() const { return Arg::object(objectId()); }

  // A protocol call in the element's session, bounded by the deadline.
  Result<boost::json::object> call(std::string_view method,
                                   const boost::json::object& params = {}) const;
  // Runs `function` with `this` bound to the element (see Page::callFunction).
  Result<boost::json::value> callFunction(std::string_view function,
                                          const std::vector<Arg>& args = {}) const;
  Result<std::optional<Element>> callForElement(std::string_view function,
                                                const std::vector<Arg>& args = {}) const;

  // Searches below the element, as Page::find does.
  Result<Element> find(const std::string& selector) const;

  // ---- reads ----
  // DOM.describeNode of the element, `depth` levels of children.
  Result<boost::json::object> describe(int depth = 0) const;
  Result<int64_t> backendNodeId() const;
  // The frame an iframe (or frame) element shows; nullopt for any other element.
  Result<std::optional<std::string>> contentFrameId() const;
  Result<std::string> outerHTML() const;
  // Form fields: their value, or the placeholder when the value is empty; a select: the
  // texts of its selected options joined by ","; nodes without a tag name: textContent;
  // anything else: its rendered text (innerText).
  Result<std::string> text() const;
  // nullopt when the element has no such attribute.
  Result<std::optional<std::string>> attribute(const std::string& name) const;
  Result<boost::json::value> property(const std::string& name) const;
  // Connected, not display:none or visibility:hidden, and with a box of some size.
  Result<bool> visible() const;
  Result<std::vector<Quad>> contentQuads() const;

  // ---- actions ----
  Status scrollIntoView() const;
  // How mouse input aims at the element.
  struct Aim {
    bool scroll = true;       // scrolled into view first, when needed
    bool actionable = false;  // checked as a click checks it (see `click`)
  };
  // Where mouse input reaches the element, in the coordinates of its session: the centre of
  // the part of its first box (of some size) that lies in the viewport. An element larger than
  // the viewport is aimed at the middle of what shows of it; one with no box in view at the
  // centre of its first box. Until the deadline, waits for the element to be laid out with a
  // box of some size and, when `actionable`, for nothing to cover that point and for the
  // element to be enabled; fails at once when it has left the document or, when
  // `actionable`, when its pointer events are off or it is hidden.
  Result<Point> aimPoint(Aim how) const;
  // Until the element's content quads stay the same for `span`.
  Status waitStable(Clock::duration span) const;
  // Actionability first (aimPoint with `actionable`): scrolled into view; fails at once when
  // its pointer events are off or it has no visible box; while another element covers the
  // point or it is disabled, scrolls and checks again. Then, with the tab in front
  // (Page::toFront), moves the mouse to the point, presses and releases.
  // The deadline is checked right before every input event, so a click that timed out never
  // lands later. `modifiers` is the sum of Alt 1, Ctrl 2, Meta 4, Shift 8.
  Status click(MouseButton button = MouseButton::left, int clickCount = 1, int modifiers = 0) const;

 private:
  // One look at the element, in one round trip: scrolled into view (`scroll`), the aim
  // script's answer (where input reaches it, or what is in the way) and its content quads.
  struct Look {
    boost::json::value aim;
    Result<std::vector<Quad>> quads = std::vector<Quad>();
  };
  Result<Look> look(bool scroll, bool hitTest) const;

  Page page_;
  std::shared_ptr<RemoteRef> remote_;
};

// The protocol's name of a mouse button and its bit in the `buttons` mask.
std::string_view buttonName(MouseButton button);
int buttonMask(MouseButton button);

}  // namespace brovik::cdp
