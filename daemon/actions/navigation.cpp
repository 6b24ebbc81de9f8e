// Loading pages and waiting for them: load-url, wait-navigation, get-source, get-element.
#include <algorithm>
#include <thread>

#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"
#include "daemon/core/operation.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// How long a page must stay still to count as settled, unless wait-navigation's `stable-ms`
// says otherwise.
constexpr auto kStabilitySpan = 500ms;
// Bounds the watch loop in detectNavigationInProgress. With the 100 ms poll it allows at most 20
// samples, and fewer in practice because the script calls take time too.
constexpr auto kNavigationWatch = 2s;
// Used both as the pause between two samples and as the least time the page's deadline must still
// have for another sample to be worth starting.
constexpr auto kNavigationPoll = 100ms;
// The last stability test of wait-navigation runs after its deadline; it gets the span and this.
constexpr auto kFinalCheckSlack = 250ms;

// The comparison is made inside the page, so the reply is a boolean. isPageStable depends on that
// and takes a reply of another type as not ready.
constexpr std::string_view kReadyScript = "() => document.readyState === 'complete'";
constexpr std::string_view kHrefScript = "() => window.location.href";
constexpr std::string_view kReadyStateScript = "() => document.readyState";

// A script that runs but yields something other than a string gives an empty string, not an error.
// Callers that compare two results therefore see a non-string as one more value.
Result<std::string> stringResult(const cdp::Page& page, std::string_view script) {
  auto value = page.callFunction(script);
  if (!value) return fail(value.error());
  return value->is_string() ? std::string(value->get_string()) : std::string();
}

// Whether the page has loaded and then stayed still for `span`.
Result<bool> isPageStable(const cdp::Page& page, std::chrono::milliseconds span) {
  // The ready state is asked first, so a page that is still loading is answered at once, without
  // spending `span` on the stillness test.
  auto ready = page.callFunction(kReadyScript);
  if (!ready) return fail(ready.error());
  if (!ready->is_bool() || !ready->get_bool()) return false;
  // A failure of waitStable, running out of time included, comes back as false and not as an
  // error. Callers that must tell "not still" from "out of time" have to look at the page's
  // deadline themselves.
  return page.waitStable(span).has_value();
}

// Whether the page starts or continues a navigation within `monitorDuration`.
Result<bool> detectNavigationInProgress(const cdp::Page& page,
                                        std::chrono::milliseconds monitorDuration) {
  // The address and ready state read here are the baseline for every later sample. Without both
  // there is nothing to compare with, so a failure here is returned, unlike one inside the loop.
  auto startURL = stringResult(page, kHrefScript);
  if (!startURL) return fail(startURL.error());
  auto startState = stringResult(page, kReadyStateScript);
  if (!startState) return fail(startState.error());

  auto end = cdp::Clock::now() + monitorDuration;
  // The next pause must fit before `end`, so the sleep itself is not begun when it would overrun
  // the watch.
  while (cdp::Clock::now() + kNavigationPoll <= end) {
    // The page's own deadline may be nearer than the end of the watch. Stopping here gives false,
    // the same answer as a watch that saw nothing.
    if (page.deadline().remaining() < kNavigationPoll) break;
    std::this_thread::sleep_for(kNavigationPoll);
    auto url = stringResult(page, kHrefScript);
    // A script call can fail while one document is being replaced by another, so a failed sample
    // is skipped and the next one decides.
    if (!url) continue;
    auto state = stringResult(page, kReadyStateScript);
    if (!state) continue;
    // A changed address is enough, whatever the ready state. That includes changes made by script
    // through the history API or a new fragment, which load no document.
    if (*url != *startURL) return true;
    // Only a move back to "loading" counts. From "complete" to "loading" gives true, while
    // "loading" to "interactive" to "complete" is the old load finishing and gives false.
    if (*state != *startState && *state == "loading") return true;
  }
  return false;
}

Result<Data> loadURL(Daemon& d, const Params& p) {
  const std::string& url = p.str("url");
  d.debugLog("Loading URL: {} in tab: {} with timeout: {}", url, p.str("tab"),
             p.integer("timeout"));
  // The lambda holds both steps, so navigating and loading share the one page handle and its time
  // limit. The label "loading URL" is the start of the timeout message listed for the action.
  return reply(onTab(d, p, "loading URL", [&](const cdp::Page& page) -> Status {
    // navigate must succeed before the load is waited for. After a failed one, waitLoad would be
    // judging the document that was there before.
    if (auto navigated = page.navigate(url); !navigated)
      return fail(wrap("failed to navigate to URL", navigated.error()));
    if (auto loaded = page.waitLoad(); !loaded)
      return fail(wrap("failed to wait for page load", loaded.error()));
    return {};
  }));
}

// Goes from the cheapest answer to the dearest: already settled, then a short watch for a
// navigation, then settled after all, then the next load event. Running out of time at any stage
// leads to `timedOut`, which may still report success.
Status waitForNavigation(const cdp::Page& tab, int timeout, std::chrono::milliseconds span) {
  auto timedOut = [&]() -> Status {
    // Starts from `tab` with a new deadline, because the one that brought us here has passed and
    // would fail the test at once. With a span of 500 ms the test gets 750 ms.
    auto stable = isPageStable(tab.withDeadline(cdp::Deadline::in(span + kFinalCheckSlack)), span);
    if (stable && *stable) return {};
    return fail(ErrorKind::timedOut, timedOutText("navigation wait", timeout));
  };

  // Each check before the wait is bounded by the command's timeout, so a page that never
  // settles cannot hold the request; one that used up its time is not going to settle.
  auto bounded = [&] { return tab.withTimeout(timeout); };
  cdp::Page page = bounded();
  // An error from the check is dropped on purpose of going on: only a settled page ends the wait
  // here, and the deadline test below catches a check that used up its time.
  if (auto stable = isPageStable(page, span); stable && *stable) return {};
  if (page.deadline().passed()) return timedOut();
  // Armed before the watch, so that a navigation that loads while being watched still counts.
  auto loadEvent = tab.withoutDeadline().expectLifecycle("load");
  // Takes a new limit, so that the time spent on the first stability check is not taken from the
  // watch.
  page = bounded();
  auto navigating = detectNavigationInProgress(page, kNavigationWatch);
  if (!navigating) {
    // A script call cut off by the deadline also arrives as an error. Testing the deadline first
    // reports it as a timeout, and leaves the detection message for real failures.
    if (page.deadline().passed()) return timedOut();
    return fail(wrap("failed to detect navigation state", navigating.error()));
  }
  // Nothing started during the watch, so the page may simply have been slow to settle and is
  // tested again. When a navigation was seen this is skipped, and the load event decides.
  if (!*navigating) {
    page = bounded();
    if (auto stable = isPageStable(page, span); stable && *stable) return {};
    // A page that is neither settled nor out of time falls through to the wait for a load.
    if (page.deadline().passed()) return timedOut();
  }

  // The wait for the load has a full timeout of its own, from here.
  auto waited = runAction(timeout, "navigation wait", "navigation wait panicked",
                          [&](const cdp::Deadline& wait) -> Status {
                            // The event comes first and the page's load state second, both under
                            // the same deadline, so whatever the event used is no longer there for
                            // waitLoad.
                            if (auto seen = loadEvent.withDeadline(wait).wait(); !seen) return seen;
                            return tab.withDeadline(wait).waitLoad();
                          });
  // Only a timeout earns the last stability test. Other failures keep their cause, since a quiet
  // page would say nothing about them.
  if (!waited && waited.error().is(ErrorKind::timedOut)) return timedOut();
  if (!waited) return fail(wrap("navigation wait failed", waited.error()));
  return {};
}

Result<Data> waitNavigation(Daemon& d, const Params& p) {
  auto tab = d.resolveTab(p);
  if (!tab) return fail(tab.error());
  // The span is never longer than the whole wait may take.
  int timeout = p.integer("timeout");
  // Keeps a settled page reachable within the timeout: `stable-ms` 5000 with `timeout` 2 becomes
  // 2000 ms. A timeout below 1 counts as 1 second here, so the cap does not fall to zero.
  auto span = std::min(std::chrono::milliseconds(p.integer("stable-ms")),
                       std::chrono::milliseconds(std::chrono::seconds(std::max(timeout, 1))));
  return reply(waitForNavigation(*tab, timeout, span));
}

Result<Data> getPageSource(Daemon& d, const Params& p) {
  // The lambda names its return type because it returns both a failure and the HTML. The label
  // given to onTab is the start of the action's timeout message.
  return reply(onTab(d, p, "getting page source", [](const cdp::Page& page) -> Result<std::string> {
    auto html = page.html();
    if (!html) return fail(wrap("failed to get page HTML", html.error()));
    return html;
  }));
}

Result<Data> getElementHTML(Daemon& d, const Params& p) {
  // The target is read before the tab is resolved, so a request with bad arguments fails without
  // touching a tab.
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto element = findElement(*page, *target, p.integer("selection-timeout"));
  if (!element) return fail(element.error());
  // Runs on what is left of the deadline set by the search. With `selection-timeout` 5 and an
  // element found after 4 seconds, about one second remains for this.
  auto html = element->outerHTML();
  if (!html) return fail(wrap("failed to get element HTML", html.error()));
  return reply(std::move(html));
}

}  // namespace

// Ties each action's name and documentation to its handler. The parameter names here are the keys
// the handlers read from Params, and the error texts repeat the messages the handlers build, so a
// change on one side needs the same change on the other.
void registerNavigationActions(ActionTable& table) {
  table.add(
      {.name = "load-url",
       .area = "navigation",
       .summary = "Navigates the tab to `url` and waits for the load event.",
       .description =
           "Navigates the tab (or its iframe context) to `url` and waits for the load event. An "
           "empty `url` loads `about:blank`. On a timeout the navigation goes on in the browser.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "url", .description = "address to load; empty loads `about:blank`"},
                  timeoutParam("seconds allowed for navigating and loading")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to navigate to URL: navigation failed: <browser's error, such as "
                   "net::ERR_NAME_NOT_RESOLVED>",
                   ErrorKind::other},
                  {"failed to wait for page load: <cause>", ErrorKind::protocol},
                  {"loading URL timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to navigate to URL: the page's leave-page (beforeunload) prompt was "
                   "dismissed by the tab's dialog policy, so the page stays",
                   ErrorKind::leaveCancelled}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"load-url","params":{"url":"https://example.org"}}'
# {"success":true})md"},
      loadURL);
  // The two limits have different units: `timeout` is in seconds and `stable-ms` in milliseconds.
  // waitNavigation converts both before it compares them.
  table.add(
      {.name = "wait-navigation",
       .area = "navigation",
       .summary = "Waits until the tab has finished a navigation.",
       .description = "Waits until the tab has finished a navigation. A page that is loaded and "
                      "quiet returns after about half a second (`stable-ms`); otherwise the daemon "
                      "watches for "
                      "two seconds for a navigation to start, then waits for the next load. When "
                      "the timeout passes it succeeds anyway if the page has become stable. Every "
                      "step, including the stability checks, is bounded by `timeout`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  timeoutParam("seconds allowed for the wait"),
                  {.name = "stable-ms",
                   .kind = ParamKind::integer,
                   .defaultValue = "500",
                   .unit = Unit::milliseconds,
                   .description = "how long a loaded page must stay still (its document and its "
                                  "network) to count as settled; a shorter span returns sooner "
                                  "after a quick load, at the risk of taking a pause in a "
                                  "page's own work for its end"}},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"navigation wait timed out after <n> seconds", ErrorKind::timedOut},
                  {"navigation wait failed: <cause>", ErrorKind::protocol},
                  {"failed to detect navigation state: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"wait-navigation","params":{"timeout":"10"}}'
# {"success":true})md"},
      waitNavigation);
  table.add(
      {.name = "get-source",
       .area = "navigation",
       .summary = "The markup of the document's root element.",
       .description =
           "The markup of the document's root element (the `html` element's outer HTML, without a "
           "doctype line); inside an iframe context, the iframe document's markup.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for reading the page")},
       .reply = {.type = "string", .note = "The HTML text. An empty page still gives a string."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"getting page source timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to get page HTML: <cause>", ErrorKind::protocol}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"get-source"}'
# {"success":true,"data":"\u003chtml\u003e\u003chead\u003e\u003c/head\u003e\u003cbody\u003e\u003c/body\u003e\u003c/html\u003e"})md"},
      getPageSource);
  // The limit is declared by hand instead of with timeoutParam because getElementHTML reads the
  // key `selection-timeout`. A `timeout` sent with this action has no effect.
  table.add(
      {.name = "get-element",
       .area = "navigation",
       .summary = "The outer HTML of the first element matching `selector`.",
       .description = "The outer HTML of the first element matching `selector`, waiting for it to "
                      "appear. This action reads `selection-timeout`, not `timeout`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "selection-timeout",
                   .kind = ParamKind::integer,
                   .defaultValue = "5",
                   .unit = Unit::seconds,
                   .description = "seconds allowed for finding the element; the found element "
                                  "keeps this deadline for every later step"}},
       .reply = {.type = "string", .note = "The element's outer HTML."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find element (timeout after <n>s): context deadline exceeded",
                   ErrorKind::noSuchElement},
                  {"failed to find element (timeout after <n>s): <browser's complaint about an "
                   "invalid selector>",
                   ErrorKind::javascriptError},
                  {"failed to get element HTML: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-element","params":{"selector":"h1"}}'
# {"success":true,"data":"\u003ch1\u003eExample Domain\u003c/h1\u003e"})md"},
      getElementHTML);
}

}  // namespace brovik
