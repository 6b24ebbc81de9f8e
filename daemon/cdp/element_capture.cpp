#include "daemon/cdp/element_capture.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "daemon/base/base64.h"
#include "daemon/base/json_fields.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// Whether the element's whole box, of some size, lies in the window's viewport.
constexpr std::string_view kInViewScript = R"(() => {
  const box = this.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && box.left >= 0 && box.top >= 0 &&
      box.right <= document.documentElement.clientWidth &&
      box.bottom <= document.documentElement.clientHeight;
})";

struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

Box boxOf(const std::vector<Quad>& quads) {
  Box box{quads.front()[0].x, quads.front()[0].y, quads.front()[0].x, quads.front()[0].y};
  for (const auto& quad : quads)
    for (const auto& corner : quad) {
      box.left = std::min(box.left, corner.x);
      box.top = std::min(box.top, corner.y);
      box.right = std::max(box.right, corner.x);
      box.bottom = std::max(box.bottom, corner.y);
    }
  return box;
}

double number(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_number() ? value->to_number<double>() : 0;
}

// Where the viewport of the element's out-of-process iframe sits in the tab's viewport: the
// top left of its owner's content box, found in the tab's session.
Result<Point> iframeOrigin(const Element& element) {
  const Page& page = element.page();
  auto tree = element.call("Page.getFrameTree");
  if (!tree) return fail(tree.error());
  std::string frameId;
  if (auto* root = tree->if_contains("frameTree"); root && root->is_object())
    if (auto* frame = root->get_object().if_contains("frame"); frame && frame->is_object())
      frameId = stringAt(frame->get_object(), "id");
  if (frameId.empty()) return fail("the iframe's frame is unknown");
  Session tab = page.tabSession();
  auto owner = tab.call("DOM.getFrameOwner", {{"frameId", frameId}}, page.bound());
  if (!owner) return fail(wrap("locating the iframe", owner.error()));
  auto model =
      tab.call("DOM.getBoxModel", {{"backendNodeId", (*owner)["backendNodeId"]}}, page.bound());
  if (!model) return fail(wrap("locating the iframe", model.error()));
  auto* content = model->if_contains("model");
  if (content && content->is_object()) content = content->get_object().if_contains("content");
  if (!content || !content->is_array() || content->get_array().size() < 2 ||
      !content->get_array()[0].is_number() || !content->get_array()[1].is_number())
    return fail("locating the iframe: the browser sent no box");
  return Point{content->get_array()[0].to_number<double>(),
               content->get_array()[1].to_number<double>()};
}

}  // namespace

Status waitVisibleAndStable(const Element& element, Clock::duration span) {
  Deadline limit = element.page().bound();
  Element bounded = element.withDeadline(limit);
  for (size_t tries = 0;; ++tries) {
    auto visible = bounded.visible();
    if (!visible) return fail(visible.error());
    if (*visible) break;
    if (auto slept = backoffPause(tries, limit); !slept) return fail(slept.error());
  }
  return bounded.waitStable(span);
}

namespace {

// The element's box in the tab's viewport, and that viewport (CSS pixels).
struct Placement {
  Box box;
  json::object viewport;
  double deviceScale = 1;  // device pixels per CSS pixel
  double width() const { return box.right - box.left; }
  double height() const { return box.bottom - box.top; }
  bool inside() const {
    return box.left >= 0 && box.top >= 0 && box.right <= number(viewport, "clientWidth") &&
           box.bottom <= number(viewport, "clientHeight");
  }
  bool fits() const {
    return width() <= number(viewport, "clientWidth") &&
           height() <= number(viewport, "clientHeight");
  }
};

Result<Placement> place(const Element& element) {
  const Page& page = element.page();
  auto quads = element.contentQuads();
  if (!quads) return fail(quads.error());
  if (quads->empty()) return fail("the element has no visible box");
  Box box = boxOf(*quads);
  if (element.sessionId() != page.sessionId()) {
    auto origin = iframeOrigin(element);
    if (!origin) return fail(origin.error());
    box = {box.left + origin->x, box.top + origin->y, box.right + origin->x,
           box.bottom + origin->y};
  }
  auto metrics = page.tabSession().call("Page.getLayoutMetrics", {}, page.bound());
  if (!metrics) return fail(metrics.error());
  auto* visual = metrics->if_contains("cssVisualViewport");
  if (!visual || !visual->is_object()) return fail("the page's layout metrics carry no viewport");
  Placement placed{box, std::move(visual->get_object())};
  // The same viewport in device pixels gives the scale between the two.
  if (auto* device = metrics->if_contains("visualViewport"); device && device->is_object()) {
    double css = number(placed.viewport, "clientWidth");
    double pixels = number(device->get_object(), "clientWidth");
    if (css > 0 && pixels > 0) placed.deviceScale = pixels / css;
  }
  return placed;
}

// `box` with its edges on whole device pixels, where the browser puts a box's edges when it
// paints it: each edge on the nearest pixel line, a half going to the next. The image then
// holds every pixel the element is painted on, its last column and row included, and none of
// the background beside it.
Box snapped(const Box& box, double scale) {
  auto nearest = [&](double v) { return std::floor(v * scale + 0.5) / scale; };
  Box edges{nearest(box.left), nearest(box.top), nearest(box.right), nearest(box.bottom)};
  // A box thinner than a pixel still paints one.
  edges.right = std::max(edges.right, edges.left + 1 / scale);
  edges.bottom = std::max(edges.bottom, edges.top + 1 / scale);
  return edges;
}

}  // namespace

Status scrollIntoViewIfOutside(const Element& element) {
  Element bounded = element.withDeadline(element.page().bound());
  // In the tab's own document the window is the viewport; an iframe's window is not, so an
  // element in one is always scrolled. An element without a box is left to the scroll, which
  // says so its own way.
  if (!bounded.page().isFrame()) {
    auto inView = bounded.callFunction(kInViewScript);
    if (inView && inView->is_bool() && inView->get_bool()) return {};
  }
  return bounded.scrollIntoView();
}

Result<std::string> captureElement(const Element& element) {
  const Page& page = element.page();
  Deadline limit = page.bound();
  Element bounded = element.withDeadline(limit);
  auto placed = place(bounded);
  if (!placed) return fail(placed.error());
  // Scrolled only when that brings the whole box into view.
  if (!placed->inside() && placed->fits()) {
    if (auto scrolled = bounded.scrollIntoView(); !scrolled) return fail(scrolled.error());
    placed = place(bounded);
    if (!placed) return fail(placed.error());
  }
  if (placed->width() <= 0 || placed->height() <= 0) return fail("the element has no visible box");

  // The clip is in page coordinates; the quads are in the viewport's.
  double pageX = number(placed->viewport, "pageX"), pageY = number(placed->viewport, "pageY");
  Box area = snapped({placed->box.left + pageX, placed->box.top + pageY, placed->box.right + pageX,
                      placed->box.bottom + pageY},
                     placed->deviceScale);
  json::object clip{{"x", area.left},
                    {"y", area.top},
                    {"width", area.right - area.left},
                    {"height", area.bottom - area.top},
                    {"scale", 1}};
  // In front only for the capture itself, so other tabs' turns wait as little as possible.
  auto front = page.toFront();
  if (!front) return fail(front.error());
  auto shot = page.tabSession().call(
      "Page.captureScreenshot",
      {{"format", "png"}, {"clip", std::move(clip)}, {"captureBeyondViewport", !placed->inside()}},
      limit);
  if (!shot) return fail(shot.error());
  return decodeBase64(stringAt(*shot, "data"));
}

}  // namespace brovik::cdp
