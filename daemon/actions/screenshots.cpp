// Element and enhanced screenshots: screenshot-element saves one element's box as PNG;
// screenshot-enhanced saves a page screenshot and describes it.
#include <boost/json.hpp>
#include <filesystem>
#include <system_error>

#include "daemon/actions/page_reads.h"
#include "daemon/base/write_file.h"
#include "daemon/cdp/element_capture.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kStabilitySpan = 500ms;

constexpr std::string_view kViewportScript =
    "() => ({\n\t\twidth: window.innerWidth,\n\t\theight: window.innerHeight\n\t})";

int64_t integerIn(const json::value& value, std::string_view key) {
  if (!value.is_object()) return 0;
  auto* item = value.get_object().if_contains(key);
  return item ? truncatedInteger(*item) : 0;
}

}  // namespace

Status Daemon::screenshotElement(const std::string& tabID, const std::string& selector,
                                 const std::string& outputPath, int timeout) {
  debugLog("Taking element screenshot for tab: {}, selector: {}", tabID, selector);
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  // The element keeps the search's deadline for every step after it.
  auto element = findElement(*page, selector, timeout);
  if (!element) return fail(element.error());
  if (auto scrolled = cdp::scrollIntoViewIfOutside(*element); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));
  if (auto stable = cdp::waitVisibleAndStable(*element, kStabilitySpan); !stable)
    debugLog("Warning: element not stable: {}", stable.error().message);
  auto png = cdp::captureElement(*element);
  if (!png) return fail(wrap("failed to capture element screenshot", png.error()));
  if (auto saved =
          writeWholeFile(outputPath, *png, kScreenshotFileMode, element->page().deadline());
      !saved)
    return fail(
        wrap(fmt::format("failed to save element screenshot to {}", outputPath), saved.error()));
  debugLog("Successfully captured element screenshot for tab: {}", tabID);
  return {};
}

Result<ScreenshotMetadata> Daemon::screenshotEnhanced(const std::string& tabID,
                                                      const std::string& outputPath, bool fullPage,
                                                      int timeout) {
  debugLog("Taking enhanced screenshot for tab: {}", tabID);
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  // The reads before the capture are bounded by the timeout too, so no step can hang.
  cdp::Page bounded = timeout >= 1 ? page->withTimeout(timeout) : *page;
  auto info = browser->targetInfo(page->targetId(), bounded.bound());
  if (!info) return fail(wrap("failed to get page info", info.error()));
  auto viewport = bounded.callFunction(kViewportScript);
  if (!viewport) return fail(wrap("failed to get viewport", viewport.error()));
  ScreenshotSize size{integerIn(*viewport, "width"), integerIn(*viewport, "height")};

  // The file is written after the capture, still within the capture's deadline.
  cdp::Deadline deadline;
  auto png =
      runAction(timeout, "taking screenshot",
                [&](const cdp::Deadline& bound) -> Result<std::string> {
                  deadline = bound;
                  auto shot = page->withDeadline(bound).screenshot(fullPage);
                  if (!shot) return fail(wrap("failed to capture screenshot", shot.error()));
                  return shot;
                });
  if (!png) return fail(png.error());
  if (auto saved = writeWholeFile(outputPath, *png, kScreenshotFileMode, deadline); !saved)
    return fail(wrap(fmt::format("failed to save screenshot to {}", outputPath), saved.error()));
  std::error_code ec;
  auto fileSize = std::filesystem::file_size(outputPath, ec);
  if (ec) return fail(wrap("failed to get file info", Error{ec.message()}));

  ScreenshotMetadata metadata;
  metadata.timestamp = localTimestamp();
  metadata.url = info->url;
  metadata.title = info->title;
  metadata.viewportSize = size;
  metadata.fullPage = fullPage;
  metadata.filePath = outputPath;
  metadata.fileSize = static_cast<int64_t>(fileSize);
  metadata.resolution = size;
  debugLog("Successfully captured enhanced screenshot for tab: {}", tabID);
  return metadata;
}

void registerScreenshotActions(ActionTable& table) {
  table.add("screenshot-element", {"tab", "selector", "output", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.screenshotElement(p.str("tab"), p.str("selector"), p.str("output"),
                                               p.integer("timeout")));
            });
  table.add("screenshot-enhanced", {"tab", "output", "full-page", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.screenshotEnhanced(p.str("tab"), p.str("output"), p.flag("full-page"),
                                                p.integer("timeout")));
            });
}

}  // namespace brovik
