// The page reports: get-page-info, get-viewport-info, get-performance and check-content. Each
// evaluates one fixed expression in the page (or the iframe the tab is switched into) and
// copies the keys of the object it builds into its record. The evaluation is bounded by the
// action's timeout, so a page busy in a loop or held by a dialog cannot hold the request.
#include <boost/json.hpp>

#include "daemon/actions/page_reads.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// An immediately invoked arrow function, so the expression's value is the returned object and
// nothing is added to the page's globals. The record is filled from these keys by name, so
// renaming one here means changing its reader too. document.charset is an alias of characterSet
// and is only read when the latter is missing or empty.
constexpr std::string_view kPageInfoScript = R"((() => {
  return {
    title: document.title,
    url: window.location.href,
    readyState: document.readyState,
    referrer: document.referrer,
    domain: document.domain,
    protocol: window.location.protocol,
    charset: document.characterSet || document.charset,
    contentType: document.contentType,
    lastModified: document.lastModified,
    cookieEnabled: navigator.cookieEnabled,
    onlineStatus: navigator.onLine
  };
})())";

// Lengths are in CSS pixels. innerWidth and innerHeight include a classic scrollbar, while the
// clientWidth and clientHeight of the root element leave it out, so the two pairs can differ on
// the same page. An offset of 0 is falsy and falls through to pageXOffset or pageYOffset, which
// are aliases and give 0 as well. Where the browser has no screen.orientation, the key still holds
// a string, 'unknown'.
constexpr std::string_view kViewportScript = R"((() => {
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    scrollX: window.scrollX || window.pageXOffset,
    scrollY: window.scrollY || window.pageYOffset,
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
    clientWidth: document.documentElement.clientWidth,
    clientHeight: document.documentElement.clientHeight,
    devicePixelRatio: window.devicePixelRatio,
    orientation: screen.orientation ? screen.orientation.type : 'unknown'
  };
})())";

// Two kinds of time are mixed here: the perf.timing values are milliseconds since the epoch, while
// the paint times are milliseconds from the start of the navigation. A paint time of 0 means the
// browser has recorded no such entry, for instance because nothing has been painted yet.
// performance.memory is not standard and exists in Chromium-based browsers, so the heap figures
// fall back to 0 instead of throwing.
constexpr std::string_view kPerformanceScript = R"((() => {
  const perf = window.performance;
  const timing = perf.timing;
  const memory = perf.memory;
  let firstPaint = 0;
  let firstContentfulPaint = 0;
  if (perf.getEntriesByType) {
    for (const entry of perf.getEntriesByType('paint')) {
      if (entry.name === 'first-paint') firstPaint = entry.startTime;
      if (entry.name === 'first-contentful-paint') firstContentfulPaint = entry.startTime;
    }
  }
  const resourceCount = perf.getEntriesByType ? perf.getEntriesByType('resource').length : 0;
  return {
    navigationStart: timing.navigationStart,
    loadEventEnd: timing.loadEventEnd,
    domContentLoaded: timing.domContentLoadedEventEnd,
    firstPaint: firstPaint,
    firstContentfulPaint: firstContentfulPaint,
    loadTime: timing.loadEventEnd - timing.navigationStart,
    domLoadTime: timing.domContentLoadedEventEnd - timing.navigationStart,
    resourceCount: resourceCount,
    jsHeapSizeLimit: memory ? memory.jsHeapSizeLimit : 0,
    jsHeapSizeTotal: memory ? memory.totalJSHeapSize : 0,
    jsHeapSizeUsed: memory ? memory.usedJSHeapSize : 0
  };
})())";

// Pairs a content type, as the request spells it, with the expression that reports on it. Both
// views point at string literals, which live as long as the program, so they can be copied and
// captured freely.
struct ContentScript {
  std::string_view type;
  std::string_view script;
};

// The accepted values of check-content, each with its own set of result keys. An image counts as
// loaded only when it is complete and has a height, because a broken image is also complete but
// has naturalHeight 0: with one good, one broken and one unfinished image, the result is
// imagesLoaded 1 and imagesTotal 3. The errors entry adds one message per kind of problem, not per
// element, so two broken images and one missing stylesheet give errorCount 2.
constexpr ContentScript kContentScripts[] = {
    {"forms", R"((() => {
  return { formsPresent: document.querySelectorAll('form').length };
})())"},
    {"links", R"((() => {
  return { linksPresent: document.querySelectorAll('a[href]').length };
})())"},
    {"iframes", R"((() => {
  return { iframesPresent: document.querySelectorAll('iframe').length };
})())"},
    {"images", R"((() => {
  const images = document.querySelectorAll('img');
  let loaded = 0;
  images.forEach((img) => {
    if (img.complete && img.naturalHeight !== 0) loaded++;
  });
  return { imagesLoaded: loaded, imagesTotal: images.length };
})())"},
    {"styles", R"((() => {
  const styles = document.querySelectorAll('link[rel="stylesheet"]');
  let loaded = 0;
  styles.forEach((style) => {
    if (style.sheet) loaded++;
  });
  return { stylesLoaded: loaded, stylesTotal: styles.length };
})())"},
    {"scripts", R"((() => {
  const scripts = document.querySelectorAll('script[src]');
  let loaded = 0;
  scripts.forEach((script) => {
    if (script.readyState === 'loaded' || script.readyState === 'complete' || !script.readyState) loaded++;
  });
  return { scriptsLoaded: loaded, scriptsTotal: scripts.length };
})())"},
    {"errors", R"((() => {
  const errors = [];
  const brokenImages = Array.from(document.querySelectorAll('img')).filter((img) => !img.complete || img.naturalHeight === 0);
  if (brokenImages.length > 0) errors.push('Broken images detected: ' + brokenImages.length);
  const missingStyles = Array.from(document.querySelectorAll('link[rel="stylesheet"]')).filter((link) => !link.sheet);
  if (missingStyles.length > 0) errors.push('Missing stylesheets detected: ' + missingStyles.length);
  return {
    hasErrors: errors.length > 0,
    errorCount: errors.length,
    errorMessages: errors
  };
})())"},
};

// The tab a report reads.
Result<cdp::Page> reportTab(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  return page;
}

// The report's expression evaluated in the page under the action's deadline; `activity` names
// the report in the timeout message.
Result<json::value> evaluateReport(const cdp::Page& page, const Params& p, std::string_view script,
                                   std::string_view activity) {
  return runAction(p.integer("timeout"), activity,
                   [&](const cdp::Deadline& deadline) -> Result<json::value> {
                     auto value = page.withDeadline(deadline).evaluate(script);
                     if (!value) return fail(wrap("failed to execute JavaScript", value.error()));
                     return value;
                   });
}

// One of the three fixed reports: `what` ("page info") names it in the log and in the timeout
// message, `record` makes its record from the value the script gave.
template <class Record>
Result<Data> report(Daemon& d, const Params& p, std::string_view what, std::string_view script,
                    Record (*record)(const json::value&)) {
  d.debugLog("Getting {} for tab: {} with timeout: {}", what, p.str("tab"), p.integer("timeout"));
  auto page = reportTab(d, p);
  if (!page) return fail(page.error());
  auto value = evaluateReport(*page, p, script, fmt::format("getting {}", what));
  if (!value) return fail(value.error());
  d.debugLog("Successfully retrieved {} for tab: {}", what, p.str("tab"));
  return reply<Record>(record(*value));
}

Result<Data> getPageInfo(Daemon& d, const Params& p) {
  return report(d, p, "page info", kPageInfoScript, pageInfoFrom);
}

Result<Data> getViewportInfo(Daemon& d, const Params& p) {
  return report(d, p, "viewport info", kViewportScript, viewportInfoFrom);
}

Result<Data> getPerformance(Daemon& d, const Params& p) {
  return report(d, p, "performance metrics", kPerformanceScript, performanceFrom);
}

Result<Data> checkContent(Daemon& d, const Params& p) {
  const std::string& type = p.str("type");
  d.debugLog("Checking content type '{}' for tab: {} with timeout: {}", type, p.str("tab"),
             p.integer("timeout"));
  auto page = reportTab(d, p);
  if (!page) return fail(page.error());
  const ContentScript* chosen = nullptr;
  for (const auto& candidate : kContentScripts)
    if (candidate.type == type) chosen = &candidate;
  if (!chosen) return failf(ErrorKind::invalidArgument, "unknown content type: {}", type);
  auto value = evaluateReport(*page, p, chosen->script, "checking content");
  if (!value) return fail(value.error());
  d.debugLog("Successfully checked content type '{}' for tab: {}", type, p.str("tab"));
  return reply<ContentCheck>(contentCheckFrom(type, *value));
}

}  // namespace

void registerReportActions(ActionTable& table) {
  table.addRecord({.name = "PageInfo",
                   .description = "The `data` of `get-page-info`; no key is left out.",
                   .fields = {{"title", "string", false, "`document.title`"},
                              {"url", "string", false, "`window.location.href`"},
                              {"loading_state", "string", false,
                               R"md("complete", "interactive" or "loading", from `ready_state`)md"},
                              {"ready_state", "string", false, "`document.readyState`"},
                              {"referrer", "string", false, "`document.referrer`"},
                              {"domain", "string", false, "`document.domain`"},
                              {"protocol", "string", false,
                               R"md(the scheme with its colon, such as "https:")md"},
                              {"charset", "string", false, "`document.characterSet`"},
                              {"content_type", "string", false, "`document.contentType`"},
                              {"last_modified", "string", false,
                               "`document.lastModified`, the browser's own date text"},
                              {"cookie_enabled", "boolean", false, "`navigator.cookieEnabled`"},
                              {"online_status", "boolean", false, "`navigator.onLine`"}}});
  table.addRecord(
      {.name = "ViewportInfo",
       .description = "The `data` of `get-viewport-info`; no key is left out. Pixel values are "
                      "whole CSS pixels (fractions dropped).",
       .fields = {
           {"width", "integer", false, "`window.innerWidth`"},
           {"height", "integer", false, "`window.innerHeight`"},
           {"scroll_x", "integer", false, "horizontal scroll offset"},
           {"scroll_y", "integer", false, "vertical scroll offset"},
           {"scroll_width", "integer", false, "`document.documentElement.scrollWidth`"},
           {"scroll_height", "integer", false, "`document.documentElement.scrollHeight`"},
           {"client_width", "integer", false, "`document.documentElement.clientWidth`"},
           {"client_height", "integer", false, "`document.documentElement.clientHeight`"},
           {"device_pixel_ratio", "number", false, "`window.devicePixelRatio`, unrounded"},
           {"orientation", "string", false, R"md(`screen.orientation.type`, or "unknown")md"}}});
  table.addRecord(
      {.name = "PerformanceMetrics",
       .description = "The `data` of `get-performance`; no key is left out. Times in whole "
                      "milliseconds, sizes in bytes; 0 when the browser has no figure.",
       .fields = {{"navigation_start", "integer", false, "ms since the Unix epoch"},
                  {"load_event_end", "integer", false,
                   "ms since the Unix epoch; 0 before the load event ended"},
                  {"dom_content_loaded", "integer", false, "ms since the Unix epoch"},
                  {"first_paint", "integer", false, "ms since navigation start"},
                  {"first_contentful_paint", "integer", false, "ms since navigation start"},
                  {"load_time", "integer", false,
                   "`load_event_end - navigation_start` (negative before the load ended)"},
                  {"dom_load_time", "integer", false, "`dom_content_loaded - navigation_start`"},
                  {"resource_count", "integer", false, "number of resource timing entries"},
                  {"js_heap_size_limit", "integer", false,
                   "bytes; 0 when the browser reports no memory figures"},
                  {"js_heap_size_total", "integer", false, "bytes"},
                  {"js_heap_size_used", "integer", false, "bytes"}}});
  table.addRecord(
      {.name = "ContentCheck",
       .description = "The `data` of `check-content`. Every key but `type` is left out when it "
                      "is 0, false or empty, so only the figures of the requested type appear "
                      "(and only when not zero).",
       .fields = {{"type", "string", false, "the requested content type"},
                  {"images_loaded", "integer", true,
                   R"md(images that finished loading (type "images"))md"},
                  {"images_total", "integer", true, R"md(all images (type "images"))md"},
                  {"scripts_loaded", "integer", true,
                   R"md(scripts that finished loading (type "scripts"))md"},
                  {"scripts_total", "integer", true, R"md(all scripts (type "scripts"))md"},
                  {"styles_loaded", "integer", true,
                   R"md(styles that finished loading (type "styles"))md"},
                  {"styles_total", "integer", true, R"md(all styles (type "styles"))md"},
                  {"forms_present", "integer", true, "number of forms"},
                  {"links_present", "integer", true, "number of links"},
                  {"iframes_present", "integer", true, "number of iframes"},
                  {"has_errors", "boolean", true, R"md(some error was found (type "errors"))md"},
                  {"error_count", "integer", true, "0 to 2"},
                  {"error_messages", "list<string>", true,
                   "`Broken images detected: <n>`, `Missing stylesheets detected: <n>`"}}});

  // The errors every report shares: the tab, what the report checks first (`checks`), the
  // deadline (`activity`) and a script that threw.
  auto errors = [](std::string activity, std::vector<ErrorDecl> checks = {}) {
    std::vector<ErrorDecl> all = {
        {"failed to get page: no current tab available, please open a tab first",
         ErrorKind::noSuchTab},
        {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab}};
    all.insert(all.end(), checks.begin(), checks.end());
    all.push_back({activity + " timed out after <n> seconds", ErrorKind::timedOut});
    all.push_back({"failed to execute JavaScript: <cause>", ErrorKind::javascriptError});
    return all;
  };

  table.add(
      {.name = "get-page-info",
       .area = "page reports",
       .summary = "Document facts: title, address, ready state and the like.",
       .description = "Document facts: title, address, ready state, referrer, character set, "
                      "content type and the like. After `switch-iframe` the report describes the "
                      "iframe's document and window. The evaluation is bounded by `timeout`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the evaluation")},
       .reply = {.type = "PageInfo",
                 .note = "A [`PageInfo`](#record-pageinfo).",
                 .records = {"PageInfo"}},
       .errors = errors("getting page info"),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"get-page-info"}'
# {"success":true,"data":{"title":"Example Domain","url":"https://example.org/","loading_state":"complete","ready_state":"complete","referrer":"","domain":"example.org","protocol":"https:","charset":"UTF-8","content_type":"text/html","last_modified":"12/20/2026 15:02:11","cookie_enabled":true,"online_status":true}})md"},
      getPageInfo);

  table.add(
      {.name = "get-viewport-info",
       .area = "page reports",
       .summary = "Window size, scroll offsets and sizes, device pixel ratio, orientation.",
       .description = "Window size, scroll offsets, document scroll and client sizes, device "
                      "pixel ratio and orientation. After `switch-iframe` the report describes "
                      "the iframe's document and window. The evaluation is bounded by `timeout`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the evaluation")},
       .reply = {.type = "ViewportInfo",
                 .note = "A [`ViewportInfo`](#record-viewportinfo).",
                 .records = {"ViewportInfo"}},
       .errors = errors("getting viewport info"),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"get-viewport-info"}'
# {"success":true,"data":{"width":1280,"height":800,"scroll_x":0,"scroll_y":0,"scroll_width":1280,"scroll_height":800,"client_width":1280,"client_height":800,"device_pixel_ratio":1,"orientation":"landscape-primary"}})md"},
      getViewportInfo);

  table.add({.name = "get-performance",
             .area = "page reports",
             .summary = "Navigation timing, paint times, resource count and script heap sizes.",
             .description = "Navigation timing, paint times, resource count and script heap sizes. "
                            "After `switch-iframe` the report describes the iframe's document and "
                            "window. The evaluation is bounded by `timeout`.",
             .tab = TabUse::makesCurrent,
             .params = {tabParam(), timeoutParam("seconds allowed for the evaluation")},
             .reply = {.type = "PerformanceMetrics",
                       .note = "A [`PerformanceMetrics`](#record-performancemetrics).",
                       .records = {"PerformanceMetrics"}},
             .errors = errors("getting performance metrics"),
             .example = R"md(curl -s localhost:8989/command -d '{"action":"get-performance"}'
# {"success":true,"data":{"navigation_start":1797778931102,"load_event_end":1797778931377,"dom_content_loaded":1797778931360,"first_paint":121,"first_contentful_paint":121,"load_time":275,"dom_load_time":258,"resource_count":2,"js_heap_size_limit":4294705152,"js_heap_size_total":1566720,"js_heap_size_used":1190136}})md"},
            getPerformance);

  table.add(
      {.name = "check-content",
       .area = "page reports",
       .summary = "Counts one kind of content.",
       .description =
           R"md(Counts one kind of content. `type` "forms", "links" (`a[href]`) and "iframes" count elements; "images", "styles" (stylesheet links) and "scripts" (`script[src]`) count loaded and total; "errors" reports broken images and stylesheets that did not load. Zero figures are left out of the reply. The tab is resolved before the type is checked. The evaluation is bounded by `timeout`.)md",
       .tab = TabUse::makesCurrent,
       .params =
           {tabParam(),
            {.name = "type",
             .kind = ParamKind::choice,
             .required = true,
             .description =
                 R"md("forms", "links", "iframes", "images", "styles", "scripts" or "errors" (exact))md",
             .choices = {"forms", "links", "iframes", "images", "styles", "scripts", "errors"}},
            timeoutParam("seconds allowed for the evaluation")},
       .reply = {.type = "ContentCheck",
                 .note = "A [`ContentCheck`](#record-contentcheck).",
                 .records = {"ContentCheck"}},
       .errors =
           errors("checking content", {{"unknown content type: <type>", ErrorKind::invalidArgument,
                                        "(also for an empty type)"}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"check-content","params":{"type":"images"}}'
# {"success":true,"data":{"type":"images","images_loaded":3,"images_total":4}})md"},
      checkContent);
}

}  // namespace brovik
