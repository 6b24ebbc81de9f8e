/*
 * Turns element commands into protocol calls and short page scripts that act on one remote object,
 * in the session that object belongs to. Plain reads make one request and unpack its reply,
 * passing a failed call on as an error. Mouse input takes a longer path: `look` sends the scroll,
 * the aim script and the quads request as one batch, `aimPoint` repeats that until a usable point
 * comes back and maps it into input coordinates, and `click` then brings the tab to the front and
 * sends the mouse events. The aim script's answer and the quads have to describe the same layout,
 * so the order inside the batch matters. Handles are cheap to copy, because copies share the
 * remote object and differ only in their page handle.
 */
#include "daemon/cdp/element.h"

#include <algorithm>
#include <boost/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/cdp/element_text.h"
#include "daemon/cdp/input.h"
#include "daemon/cdp/search.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// Searches below `this` only and gives null when nothing matches.
constexpr std::string_view kFindScript = "(selector) => this.querySelector(selector)";
// Gives null for a missing attribute, which `attribute` tells apart from an empty one.
constexpr std::string_view kAttributeScript = "(name) => this.getAttribute(name)";
// Reads the live property, not the markup: for a ticked checkbox "checked" gives true here,
// whatever the attribute says.
constexpr std::string_view kPropertyScript = "(name) => this[name]";
// A text node is judged by its parent element. A hidden ancestor needs no walk up the tree:
// display:none above leaves the box without a size, and visibility is inherited. Position and
// opacity play no part, so an element scrolled out of view still counts as visible.
constexpr std::string_view kVisibleScript = R"(() => {
  const element = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!element || !element.isConnected) return false;
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility !== 'visible') return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
})";
// Where mouse input reaches the element, in its document's viewport: the centre of the part of
// its first box (with a size) that lies in the visual viewport, with that box; or, for a click
// (`hitTest`), what stands in the way ("disabled" last). Without a box in view the first box's
// centre is given, and a click reads that as "covered".
constexpr std::string_view kAimScript = R"((hitTest) => {
  const element = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!element || !element.isConnected) return {why: 'detached'};
  const style = getComputedStyle(element);
  if (hitTest && style.pointerEvents === 'none') return {why: 'pointer-events'};
  if (hitTest && style.visibility !== 'visible') return {why: 'invisible'};
  const rects = Array.from(element.getClientRects());
  const boxes = rects.filter((r) => r.width > 0 && r.height > 0);
  if (!boxes.length) return {why: hitTest ? 'invisible' : 'no-box'};
  const view = window.visualViewport;
  const left = view ? view.offsetLeft : 0, top = view ? view.offsetTop : 0;
  const right = left + (view ? view.width : innerWidth), bottom = top + (view ? view.height : innerHeight);
  const inView = (r) => ({left: Math.max(r.left, left), top: Math.max(r.top, top),
                          right: Math.min(r.right, right), bottom: Math.min(r.bottom, bottom)});
  const shown = boxes.find((r) => { const p = inView(r); return p.right > p.left && p.bottom > p.top; });
  const box = shown || boxes[0], part = shown ? inView(shown) : box;
  const aim = {why: !shown && hitTest ? 'covered' : '',
               index: rects.indexOf(box), x: (part.left + part.right) / 2, y: (part.top + part.bottom) / 2,
               left: box.left, top: box.top, width: box.width, height: box.height};
  if (!hitTest || aim.why) return aim;
  let hit = document.elementFromPoint(aim.x, aim.y);
  while (hit && hit.shadowRoot) {
    const inner = hit.shadowRoot.elementFromPoint(aim.x, aim.y);
    if (!inner || inner === hit) break;
    hit = inner;
  }
  let over = true;
  for (let node = hit; node; node = node.parentNode || node.host)
    if (node === element) over = false;
  if (over) aim.why = 'covered';
  else if (element.matches(':disabled')) aim.why = 'disabled';
  return aim;
})";

// A quad arrives as eight numbers, x and y in turn: 10,20,110,20,110,60,10,60 becomes the corners
// (10,20), (110,20), (110,60) and (10,60). A reply without a list gives an empty vector, not an
// error, so callers must check for empty before they take the first quad.
std::vector<Quad> quadsOf(const json::object& reply) {
  std::vector<Quad> quads;
  auto* list = reply.if_contains("quads");
  if (!list || !list->is_array()) return quads;
  for (const auto& item : list->get_array()) {
    if (!item.is_array() || item.get_array().size() != 8) continue;
    const auto& n = item.get_array();
    Quad quad;
    bool numbers = true;
    for (size_t i = 0; i < 4; ++i) {
      if (!n[2 * i].is_number() || !n[2 * i + 1].is_number()) numbers = false;
      // `numbers` stays false after the first bad value, so `to_number`, which throws on a value
      // that is not a number, is not reached for this item again.
      if (numbers) quad[i] = Point{n[2 * i].to_number<double>(), n[2 * i + 1].to_number<double>()};
    }
    if (numbers) quads.push_back(quad);
  }
  return quads;
}

// Drops the reply's content and keeps only the outcome, with the error kind intact so that
// `refused` can test it.
Status scrolledOrNoBox(const Result<json::object>& reply) {
  // An element without a layout box has nowhere to scroll to; the checks that need a box say so.
  if (!reply && !reply.error().is(ErrorKind::noLayout)) return fail(reply.error());
  return {};
}

bool refused(const Status& status) { return !status && status.error().is(ErrorKind::notAttached); }

}  // namespace

std::string_view buttonName(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::middle:
      return "middle";
    case MouseButton::right:
      return "right";
  }
  return "none";
}

// The bits do not follow the order of the enum: middle is declared second but has bit 4, so the
// mask cannot be had by shifting the enum value. Left and right held together would be 1 + 2 = 3.
int buttonMask(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return 1;
    case MouseButton::right:
      return 2;
    case MouseButton::middle:
      return 4;
  }
  return 0;
}

// ---- Element -------------------------------------------------------------------------------

Element::Element(Page page, const std::string& sessionId, const std::string& objectId)
    : page_(std::move(page)),
      remote_(std::make_shared<RemoteRef>(page_.state()->connection, sessionId, objectId)) {}

// The copy shares `remote_` with this handle, so both name the same object in the page; only the
// page handle, and with it the deadline, is replaced.
Element Element::withDeadline(const Deadline& deadline) const {
  Element copy = *this;
  copy.page_ = page_.withDeadline(deadline);
  return copy;
}

Element Element::withoutDeadline() const {
  Element copy = *this;
  copy.page_ = page_.withoutDeadline();
  return copy;
}

// Sends `params` as they are. A method that acts on this node needs its `objectId` put in by the
// caller, as `describe` does.
Result<json::object> Element::call(std::string_view method, const json::object& params) const {
  return page_.sessionOf(sessionId()).call(method, params, page_.bound());
}

// Passes true where `callForElement` passes false: here the answer is read as a JSON value, there
// it has to stay a remote object that a new handle can hold.
Result<json::value> Element::callFunction(std::string_view function,
                                          const std::vector<Arg>& args) const {
  auto result = page_.sessionOf(sessionId())
                    .callFunctionOn(CallTarget{sessionId(), "", objectId()}, function, args, true,
                                    page_.bound());
  if (!result) return fail(result.error());
  return remoteValue(*result);
}

// The new handle gets this element's page handle and session ID, so it keeps the same deadline and
// its calls go to the same iframe or tab.
Result<std::optional<Element>> Element::callForElement(std::string_view function,
                                                       const std::vector<Arg>& args) const {
  auto result = page_.sessionOf(sessionId())
                    .callFunctionOn(CallTarget{sessionId(), "", objectId()}, function, args, false,
                                    page_.bound());
  if (!result) return fail(result.error());
  return detail::elementFrom(page_, sessionId(), *result);
}

Result<Element> Element::find(const std::string& selector) const {
  // The lambda is a single try. It holds `selector` by reference, so it must not outlive this
  // call.
  return detail::pollForElement(page_.bound(),
                                [&] { return callForElement(kFindScript, {selector}); });
}

// ---- reads ---------------------------------------------------------------------------------

Result<json::object> Element::describe(int depth) const {
  auto reply = call("DOM.describeNode", {{"objectId", objectId()}, {"depth", depth}});
  if (!reply) return fail(reply.error());
  auto* node = reply->if_contains("node");
  if (!node || !node->is_object()) return fail("the browser described no node");
  return std::move(node->get_object());
}

Result<int64_t> Element::backendNodeId() const {
  auto node = describe();
  if (!node) return fail(node.error());
  auto* id = node->if_contains("backendNodeId");
  // Boost.JSON parses an integer as int64 whenever it fits, so this turns away a missing ID or one
  // of another type, not a large valid one.
  if (!id || !id->is_int64()) return fail("the node has no backend node ID");
  return id->get_int64();
}

Result<std::optional<std::string>> Element::contentFrameId() const {
  auto node = describe(1);
  if (!node) return fail(node.error());
  std::string frameId = stringAt(*node, "frameId");
  // No frame is an ordinary answer, not a failure.
  if (frameId.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(frameId));
}

Result<std::string> Element::outerHTML() const {
  auto reply = call("DOM.getOuterHTML", {{"objectId", objectId()}});
  if (!reply) return fail(reply.error());
  return stringAt(*reply, "outerHTML");
}

Result<std::string> Element::text() const {
  // Built once, on the first call, and reused. The shared function takes the node as a parameter,
  // so the wrapper hands it `this`.
  static const std::string script =
      "function() { return (" + std::string(kElementTextFunction) + ")(this); }";
  auto value = callFunction(script);
  if (!value) return fail(value.error());
  return value->is_string() ? std::string(value->get_string()) : std::string();
}

Result<std::optional<std::string>> Element::attribute(const std::string& name) const {
  auto value = callFunction(kAttributeScript, {name});
  if (!value) return fail(value.error());
  // An attribute without a value, as in `<input disabled>`, arrives as an empty string and is
  // returned as such; null means it is absent.
  if (!value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(value->get_string()));
}

Result<json::value> Element::property(const std::string& name) const {
  return callFunction(kPropertyScript, {name});
}

Result<bool> Element::visible() const {
  auto value = callFunction(kVisibleScript);
  if (!value) return fail(value.error());
  return value->is_bool() && value->get_bool();
}

// Keeps the `noLayout` error, unlike `scrollIntoView`: `aimPoint` takes it as a reason to wait,
// while `waitStable` ends on it.
Result<std::vector<Quad>> Element::contentQuads() const {
  auto reply = call("DOM.getContentQuads", {{"objectId", objectId()}});
  if (!reply) return fail(reply.error());
  return quadsOf(*reply);
}

// ---- actions -------------------------------------------------------------------------------

Status Element::scrollIntoView() const {
  // Also succeeds for an element without a box, so success does not prove that anything is in
  // view.
  return scrolledOrNoBox(call("DOM.scrollIntoViewIfNeeded", {{"objectId", objectId()}}));
}

// A failed scroll or aim fails the whole look, but a failure of the quads is stored in
// `Look::quads`, so that `aimPoint` can tell a missing layout from a real error.
Result<Element::Look> Element::look(bool scroll, bool hitTest) const {
  // The scroll, the aim and the box are read in the page one after the other, as the browser
  // takes a session's calls in order; sent together they cost one round trip.
  Session session = page_.sessionOf(sessionId());
  Deadline limit = page_.bound();
  json::object self{{"objectId", objectId()}};
  std::optional<Connection::Pending> scrolling;
  if (scroll) scrolling = session.start("DOM.scrollIntoViewIfNeeded", self, limit);
  auto aiming = session.startFunctionOn(CallTarget{sessionId(), "", objectId()}, kAimScript,
                                        {hitTest}, true, limit);
  // Must follow the scroll: quads are relative to the viewport, and `aimPoint` maps the script's
  // box onto them, so both have to be read after the page has moved.
  auto shape = session.start("DOM.getContentQuads", self, limit);
  // Waiting begins only once all requests are out; a wait between them would bring back a round
  // trip for each. Without a scroll the default Status counts as success.
  Status scrolled = scrolling ? scrolledOrNoBox(scrolling->wait()) : Status();
  auto aim = session.answer(aiming);
  auto quads = shape.wait();

  Look look;
  if (refused(scrolled) || (!aim && aim.error().is(ErrorKind::notAttached))) {
    // The page is between documents for a moment: the ordinary calls wait that out.
    if (scroll)
      if (auto again = scrollIntoView(); !again) return fail(again.error());
    auto value = callFunction(kAimScript, {hitTest});
    if (!value) return fail(value.error());
    look.aim = std::move(*value);
    look.quads = contentQuads();
    return look;
  }
  if (!scrolled) return fail(scrolled.error());
  if (!aim) return fail(aim.error());
  look.aim = remoteValue(*aim);
  // Only the quads were refused here, so they alone are asked for again and the aim is kept.
  if (!quads && quads.error().is(ErrorKind::notAttached))
    look.quads = contentQuads();
  else if (!quads)
    look.quads = fail(quads.error());
  else
    look.quads = quadsOf(*quads);
  return look;
}

// Loops until a look has an empty `why` and at least one quad. "pointer-events", "invisible" and
// "detached" end it at once; "covered", "disabled" and "no-box" lead to a pause and a new look,
// which scrolls again when `how.scroll` is set.
Result<Point> Element::aimPoint(Aim how) const {
  Deadline limit = page_.bound();
  // Fixes one limit for all the looks and pauses, so that retries do not extend the time.
  Element bounded = withDeadline(limit);
  for (size_t tries = 0;; ++tries) {
    auto look = bounded.look(how.scroll, how.actionable);
    if (!look) return fail(look.error());
    const json::object* aim = look->aim.if_object();
    if (!aim) return fail("the page did not say where the element is");
    std::string why = stringAt(*aim, "why");
    if (why == "pointer-events") return fail("the element does not take pointer events");
    if (why == "invisible") return fail("the element has no visible box");
    if (why == "detached") return fail("the element is no longer in the document");
    auto& quads = look->quads;
    // A `noLayout` error falls through to the pause below, since the element may still get its
    // box.
    if (!quads && !quads.error().is(ErrorKind::noLayout)) return fail(quads.error());
    if (why.empty() && quads && !quads->empty()) {
      auto number = [&](std::string_view key) {
        const json::value* v = aim->if_contains(key);
        return v && v->is_number() ? v->to_number<double>() : 0.0;
      };
      // The lower bound of 0 comes before the cast because converting a negative double to an
      // unsigned type is undefined.
      auto index = static_cast<size_t>(std::max(0.0, number("index")));
      // The index counts the element's client rects, a list separate from the quads, so one past
      // the end falls back to the first quad.
      const Quad& quad = index < quads->size() ? (*quads)[index] : quads->front();
      // The script's point is in the element's document; input goes to the quads' space (the
      // same unless the element is in an iframe of the same process): map box onto quad.
      Point low = quad[0], high = quad[0];
      // Takes the upright rectangle around the quad, as a transform can leave its sides slanted.
      for (const Point& corner : quad) {
        low = Point{std::min(low.x, corner.x), std::min(low.y, corner.y)};
        high = Point{std::max(high.x, corner.x), std::max(high.y, corner.y)};
      }
      // Example: a box at (10,20) sized 100 by 40 with the point (60,40), and a quad spanning
      // (210,120) to (410,200). Both scales are 2, so the result is 210 + 50 * 2 = 310 and 120 +
      // 20 * 2 = 160. A size of zero or a missing one uses scale 1 and avoids dividing by zero.
      double width = number("width"), height = number("height");
      double scaleX = width > 0 ? (high.x - low.x) / width : 1;
      double scaleY = height > 0 ? (high.y - low.y) / height : 1;
      return Point{low.x + (number("x") - number("left")) * scaleX,
                   low.y + (number("y") - number("top")) * scaleY};
    }
    // Not laid out yet ("no-box", or no quads), covered (something else would get the
    // click) or disabled: look again shortly.
    if (auto slept = backoffPause(tries, limit); !slept) return fail(slept.error());
  }
}

// Compares each sample with the one just before it, so movement starts the wait over, and at least
// one `span` passes before success. Movement that begins and returns within a span goes unnoticed,
// and two empty lists count as stable.
Status Element::waitStable(Clock::duration span) const {
  Deadline limit = page_.bound();
  auto before = contentQuads();
  if (!before) return fail(before.error());
  for (;;) {
    if (auto slept = sleepWithin(span, limit); !slept) return slept;
    auto after = contentQuads();
    if (!after) return fail(after.error());
    // Exact comparison on purpose of the loop: a shift of a fraction of a pixel still counts as
    // movement.
    auto same = [](const Quad& a, const Quad& b) {
      for (size_t i = 0; i < 4; ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
      return true;
    };
    // The sizes are compared first because this form of `std::equal` takes its length from `after`
    // and would read past the end of a shorter `before`.
    if (after->size() == before->size() &&
        std::equal(after->begin(), after->end(), before->begin(), same))
      return {};
    before = std::move(after);
  }
}

Status Element::click(MouseButton button, int clickCount, int modifiers) const {
  // One limit covers aiming, fronting and the mouse events together.
  Deadline limit = page_.bound();
  Element bounded = withDeadline(limit);

  auto point = bounded.aimPoint({.scroll = true, .actionable = true});
  if (!point) return fail(point.error());
  // Asked for only after aiming, which may wait long for a covered or disabled element. The result
  // stays in scope until the release has been sent.
  auto front = bounded.page().toFront();
  if (!front) return fail(front.error());
  // Each event goes out only while the deadline holds, so an abandoned click stops instead of
  // landing late; a press whose release missed the deadline is not completed for that reason.
  Mouse mouse = Mouse::at(bounded);
  MouseFields fields;
  fields.modifiers = modifiers;
  // `buttons` tells which buttons are held during an event: none for the move and for the release,
  // when the button is already up.
  fields.buttons = 0;
  fields.deltas = false;
  // The press alone reports its button as held: for a right click `down.buttons` is 2 while
  // `fields.buttons` stays 0.
  MouseFields down = fields;
  down.buttons = buttonMask(button);
  if (auto pressed = mouse.moveAndPress(*point, fields, button, clickCount, down); !pressed)
    return pressed;
  return mouse.release(*point, button, clickCount, fields);
}

}  // namespace brovik::cdp
