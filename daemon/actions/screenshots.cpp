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

// Passed to the wait before an element capture. Running out of it is not fatal, so it limits the
// delay an element that keeps moving can add.
constexpr auto kStabilitySpan = 500ms;

// The keys of the returned object must match the ones screenshotEnhanced hands to integerIn; a
// renamed key would silently be reported as 0.
constexpr std::string_view kViewportScript =
    "() => ({\n\t\twidth: window.innerWidth,\n\t\theight: window.innerHeight\n\t})";

// Gives 0 when the value is not an object or lacks the key, so an odd reply from the page shows up
// as a zero size instead of failing the action. The object check has to come first, since
// get_object may only be called on a value that holds an object.
int64_t integerIn(const json::value& value, std::string_view key) {
  if (!value.is_object()) return 0;
  auto* item = value.get_object().if_contains(key);
  return item ? truncatedInteger(*item) : 0;
}

Result<Data> screenshotElement(Daemon& d, const Params& p) {
  // Read before the tab is resolved, so a bad selector or ref fails without the tab being touched.
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  const std::string& outputPath = p.str("output");
  d.debugLog("Taking element screenshot for tab: {}, selector: {}", p.str("tab"), target->shown());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  // The element keeps the search's deadline for every step after it.
  auto element = findElement(*page, *target, p.integer("timeout"));
  if (!element) return fail(element.error());
  // Unlike the stability wait that follows, a failed scroll ends the action.
  if (auto scrolled = cdp::scrollIntoViewIfOutside(*element); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));
  // Failure is only logged: an element with an endless animation is still captured, as it looks at
  // that moment. The client gets no sign of it, which is why the declared errors don't list this
  // step.
  if (auto stable = cdp::waitVisibleAndStable(*element, kStabilitySpan); !stable)
    d.debugLog("Warning: element not stable: {}", stable.error().message);
  auto png = cdp::captureElement(*element);
  if (!png) return fail(wrap("failed to capture element screenshot", png.error()));
  // The deadline is taken from the element's own page, so the write shares the time left over from
  // the search, the wait and the capture.
  if (auto saved =
          writeWholeFile(outputPath, *png, kScreenshotFileMode, element->page().deadline());
      !saved)
    return fail(
        wrap(fmt::format("failed to save element screenshot to {}", outputPath), saved.error()));
  d.debugLog("Successfully captured element screenshot for tab: {}", p.str("tab"));
  // Empty data matches the declared reply type of none; the client sees only the success flag.
  return Data();
}

// Collects the page's details first, then captures, writes the file and measures it, and fills in
// the metadata last. A failure at any step returns at once, so a reply with metadata means the
// file was written.
Result<Data> screenshotEnhanced(Daemon& d, const Params& p) {
  const std::string& outputPath = p.str("output");
  bool fullPage = p.flag("full-page");
  int timeout = p.integer("timeout");
  d.debugLog("Taking enhanced screenshot for tab: {}", p.str("tab"));
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  // The reads before the capture are bounded by the timeout too, so no step can hang.
  cdp::Page bounded = page->withDeadline(actionDeadline(timeout));
  // Taken before the capture, so if the page navigates in between, the reported URL and title
  // belong to the earlier page.
  auto info = d.browserClient().targetInfo(page->targetId(), bounded.bound());
  if (!info) return fail(wrap("failed to get page info", info.error()));
  auto viewport = bounded.callFunction(kViewportScript);
  if (!viewport) return fail(wrap("failed to get viewport", viewport.error()));
  // The window's inner size, used below for both viewportSize and resolution.
  ScreenshotSize size{integerIn(*viewport, "width"), integerIn(*viewport, "height")};

  // The file is written after the capture, still within the capture's deadline.
  cdp::Deadline deadline;
  // The capture starts from `page`, not `bounded`, so it runs under the deadline runAction hands
  // to the callback instead of the one set for the reads. Both are made from the same timeout
  // value.
  auto png = runAction(timeout, "taking screenshot",
                       [&](const cdp::Deadline& bound) -> Result<std::string> {
                         // Copied out so the file write after runAction can use the same limit. It
                         // is read only once runAction has succeeded, by which time the callback
                         // has set it.
                         deadline = bound;
                         auto shot = page->withDeadline(bound).screenshot(fullPage);
                         if (!shot) return fail(wrap("failed to capture screenshot", shot.error()));
                         return shot;
                       });
  if (!png) return fail(png.error());
  if (auto saved = writeWholeFile(outputPath, *png, kScreenshotFileMode, deadline); !saved)
    return fail(wrap(fmt::format("failed to save screenshot to {}", outputPath), saved.error()));
  // The error_code overload reports failure through `ec` instead of throwing. If it does fail, the
  // action returns an error although the screenshot is already on disk; nothing here removes it.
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
  // file_size returns an unsigned type, while the record holds a signed 64-bit integer.
  metadata.fileSize = static_cast<int64_t>(fileSize);
  // Not measured from the image: with a 1280 by 800 window, a full-page capture of a much taller
  // page still reports 1280 by 800.
  metadata.resolution = size;
  d.debugLog("Successfully captured enhanced screenshot for tab: {}", p.str("tab"));
  return reply<ScreenshotMetadata>(std::move(metadata));
}

}  // namespace

// Declares the two records first, then the actions. The enhanced action's reply refers to both
// records by name, so renaming one means changing its `records` list and the field types that use
// it.
void registerScreenshotActions(ActionTable& table) {
  table.addRecord(
      {.name = "ScreenshotMetadata",
       .description = "The `data` of `screenshot-enhanced`.",
       .fields = {{"timestamp", "string", false,
                   "local time after the file was written, RFC 3339 whole seconds"},
                  {"url", "string", false, "the page's URL before the capture"},
                  {"title", "string", false, "the page's title before the capture"},
                  {"viewport_size", "Size", false, "the window's inner size in CSS pixels"},
                  {"full_page", "boolean", false, "whether a full-page capture was asked for"},
                  {"file_path", "string", false, "`output` exactly as sent"},
                  {"file_size", "integer", false, "size of the written file in bytes"},
                  {"resolution", "Size", false,
                   "the same numbers as `viewport_size`, also for a full-page capture"}}});
  // The shared type of `viewport_size` and `resolution` in the record above.
  table.addRecord({.name = "Size",
                   .description = "A width and a height.",
                   .fields = {{"width", "integer", false, "CSS pixels"},
                              {"height", "integer", false, "CSS pixels"}}});

  // The error texts repeat the prefixes that screenshotElement gives to `wrap`, with the changing
  // parts in angle brackets; a prefix changed there must be changed here as well.
  table.add(
      {.name = "screenshot-element",
       .area = "screenshots",
       .summary = "Saves a PNG of the first element matching `selector`.",
       .description = "Saves a PNG of the first element matching `selector`. The element is "
                      "scrolled into view and given up to half a second to stop moving; then its "
                      "whole box is captured, also when the element is larger than the viewport. "
                      "The image holds the pixels the element is painted on: for a box at a "
                      "fractional position each edge goes to the nearest pixel line, as the "
                      "browser paints it, so the box's last column and row are in the image. One "
                      "`timeout` bounds the search, the wait and the capture together.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the element",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "output",
                   .required = true,
                   .description = "path of the PNG file on the daemon's host"},
                  timeoutParam("seconds allowed for the whole action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find element (timeout after <n>s): context deadline exceeded",
                   ErrorKind::noSuchElement},
                  {"failed to scroll element into view: <cause>", ErrorKind::noLayout},
                  {"failed to capture element screenshot: <cause>", ErrorKind::deadline},
                  {"failed to save element screenshot to <output>: <cause>", ErrorKind::other}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"screenshot-element","params":{"selector":"#chart","output":"/tmp/chart.png"}}'
# {"success":true})md"},
      screenshotElement);

  // `full-page` is a flag that defaults to "false", so a request with only `output` captures just
  // the viewport. The timeout text speaks of the capture alone, because the reads before it run
  // under a separate deadline.
  table.add(
      {.name = "screenshot-enhanced",
       .area = "screenshots",
       .summary = "Like `screenshot`, and returns what was captured.",
       .description = "Like `screenshot`, and returns what was captured. The file is written "
                      "only after a capture that finished in time.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "output",
                   .required = true,
                   .description = "path of the PNG file on the daemon's host"},
                  {.name = "full-page",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" captures the whole page)md"},
                  timeoutParam("seconds allowed for the capture")},
       .reply = {.type = "ScreenshotMetadata",
                 .note = "A [`ScreenshotMetadata`](#record-screenshotmetadata).",
                 .records = {"ScreenshotMetadata", "Size"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to get page info: <cause>", ErrorKind::protocol},
                  {"failed to get viewport: <cause>", ErrorKind::deadline},
                  {"taking screenshot timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to capture screenshot: <cause>", ErrorKind::protocol},
                  {"failed to save screenshot to <output>: <cause>", ErrorKind::other},
                  {"failed to get file info: <cause>", ErrorKind::other}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"screenshot-enhanced","params":{"output":"/tmp/page.png"}}'
# {"success":true,"data":{"timestamp":"2026-12-20T15:04:05Z","url":"https://example.org/","title":"Example Domain","viewport_size":{"width":1280,"height":800},"full_page":false,"file_path":"/tmp/page.png","file_size":19125,"resolution":{"width":1280,"height":800}}})md"},
      screenshotEnhanced);
}

}  // namespace brovik
