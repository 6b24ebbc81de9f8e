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

struct ContentScript {
  std::string_view type;
  std::string_view script;
};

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

// The report's expression evaluated in the page under the action's deadline; `activity` names
// the report in the timeout message.
Result<json::value> evaluateReport(const cdp::Page& page, std::string_view script,
                                   std::string_view activity, int timeout) {
  return runAction(timeout, activity,
                   [page, script](const cdp::Deadline& deadline) -> Result<json::value> {
                     auto value = page.withDeadline(deadline).evaluate(script);
                     if (!value) return fail(wrap("failed to execute JavaScript", value.error()));
                     return value;
                   });
}

}  // namespace

Result<PageInfo> Daemon::getPageInfo(const std::string& tabID, int timeout) {
  debugLog("Getting page info for tab: {} with timeout: {}", tabID, timeout);
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto value = evaluateReport(*page, kPageInfoScript, "getting page info", timeout);
  if (!value) return fail(value.error());
  PageInfo info = pageInfoFrom(*value);
  debugLog("Successfully retrieved page info for tab: {}", tabID);
  return info;
}

Result<ViewportInfo> Daemon::getViewportInfo(const std::string& tabID, int timeout) {
  debugLog("Getting viewport info for tab: {} with timeout: {}", tabID, timeout);
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto value = evaluateReport(*page, kViewportScript, "getting viewport info", timeout);
  if (!value) return fail(value.error());
  ViewportInfo info = viewportInfoFrom(*value);
  debugLog("Successfully retrieved viewport info for tab: {}", tabID);
  return info;
}

Result<PerformanceMetrics> Daemon::getPerformance(const std::string& tabID, int timeout) {
  debugLog("Getting performance metrics for tab: {} with timeout: {}", tabID, timeout);
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto value = evaluateReport(*page, kPerformanceScript, "getting performance metrics", timeout);
  if (!value) return fail(value.error());
  PerformanceMetrics metrics = performanceFrom(*value);
  debugLog("Successfully retrieved performance metrics for tab: {}", tabID);
  return metrics;
}

Result<ContentCheck> Daemon::checkContent(const std::string& tabID, const std::string& contentType,
                                          int timeout) {
  debugLog("Checking content type '{}' for tab: {} with timeout: {}", contentType, tabID, timeout);
  auto page = getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  const ContentScript* chosen = nullptr;
  for (const auto& candidate : kContentScripts)
    if (candidate.type == contentType) chosen = &candidate;
  if (!chosen) return failf(ErrorKind::invalidArgument, "unknown content type: {}", contentType);
  auto value = evaluateReport(*page, chosen->script, "checking content", timeout);
  if (!value) return fail(value.error());
  ContentCheck check = contentCheckFrom(contentType, *value);
  debugLog("Successfully checked content type '{}' for tab: {}", contentType, tabID);
  return check;
}

void registerReportActions(ActionTable& table) {
  table.add("get-page-info", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.getPageInfo(p.str("tab"), p.integer("timeout")));
  });
  table.add("get-viewport-info", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.getViewportInfo(p.str("tab"), p.integer("timeout")));
  });
  table.add("get-performance", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.getPerformance(p.str("tab"), p.integer("timeout")));
  });
  table.add("check-content", {"tab", "type", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.checkContent(p.str("tab"), p.str("type"), p.integer("timeout")));
  });
}

}  // namespace brovik
