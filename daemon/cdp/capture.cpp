// Page captures: the viewport or the whole page as PNG, taken with the tab in front.
#include <boost/json.hpp>
#include <cmath>

#include "daemon/base/base64.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/work_pool.h"
#include "daemon/cdp/client_watch.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// Restoring the viewport after a full-page capture must happen even when the capture's own
// deadline has run out.
constexpr auto kRestoreLimit = std::chrono::seconds(5);

}  // namespace

Result<std::string> Page::screenshot(bool fullPage) const {
  // An iframe handle captures its tab, but only while its frame is still there.
  if (isFrame())
    if (auto owner = session(); !owner) return fail(owner.error());
  Deadline limit = bound();
  auto front = toFront();
  if (!front) return fail(front.error());

  Session tab = tabSession();

  bool resized = false;
  if (fullPage) {
    auto metrics = tab.call("Page.getLayoutMetrics", {}, limit);
    if (!metrics) return fail(metrics.error());
    auto* size = metrics->if_contains("cssContentSize");
    auto number = [&](std::string_view key) -> double {
      auto* value = size->get_object().if_contains(key);
      return value && value->is_number() ? value->to_number<double>() : 0;
    };
    if (!size || !size->is_object())
      return fail("the page's layout metrics carry no CSS content size");
    json::object viewport = viewportParams(state_->emulation->get());
    viewport["width"] = static_cast<int64_t>(std::ceil(number("width")));
    viewport["height"] = static_cast<int64_t>(std::ceil(number("height")));
    if (auto set = tab.call("Emulation.setDeviceMetricsOverride", viewport, limit); !set)
      return fail(set.error());
    resized = true;
  }
  auto shot = tab.call("Page.captureScreenshot", {{"format", "png"}}, limit);
  if (resized) {
    // Back to the viewport the tab emulates, as it is when the capture ends.
    auto restore = [tab, emulation = state_->emulation] {
      FinishingCalls finishing;
      return tab.call("Emulation.setDeviceMetricsOverride", viewportParams(emulation->get()),
                      Deadline::in(kRestoreLimit));
    };
    if (limit.passed()) {
      // The reply is due now; the restore finishes after it, in the background.
      if (auto posted = WorkPool::shared().post([restore] { (void)restore(); }); !posted)
        (void)restore();
    } else if (auto restored = restore(); !restored && shot) {
      return fail(wrap("restoring the viewport", restored.error()));
    }
  }
  if (!shot) return fail(shot.error());
  return decodeBase64(stringAt(*shot, "data"));
}

}  // namespace brovik::cdp
