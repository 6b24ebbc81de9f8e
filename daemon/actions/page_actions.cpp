// The basic page actions: click-element, eval-js and screenshot.
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/base/write_file.h"
#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kAfterClickPause = 100ms;
constexpr auto kAfterClickStableSpan = 1s;

// eval-js runs the client's code through this script, the code spliced in twice.
constexpr std::string_view kEvalHead =
    "() => {\n\t\tvar result;\n\t\ttry {\n\t\t\t// Try to evaluate as an expression first\n"
    "\t\t\tresult = eval(`";
constexpr std::string_view kEvalMiddle =
    ");\n\t\t} catch(e) {\n\t\t\t// If that fails, try to execute as statements\n\t\t\ttry {\n"
    "\t\t\t\teval(";
constexpr std::string_view kEvalTail =
    ");\n\t\t\t\tresult = undefined;\n\t\t\t} catch(e2) {\n\t\t\t\tthrow e; // Re-throw the "
    "original error\n\t\t\t}\n\t\t}\n\n\t\t// Format the result for return\n\t\tif (typeof "
    "result === 'undefined') return 'undefined';\n\t\tif (result === null) return 'null';\n\t\tif "
    "(typeof result === 'string') return result;\n\t\tif (typeof result === 'number' || typeof "
    "result === 'boolean') return String(result);\n\t\ttry {\n\t\t\treturn "
    "JSON.stringify(result);\n\t\t} catch(e) {\n\t\t\treturn String(result);\n\t\t}\n\t}";

// The eval script around `code`, in pieces that are never joined: the code can be large.
cdp::ScriptText evalScript(std::string_view code) {
  return cdp::ScriptText{kEvalHead, code, "`", kEvalMiddle, "`", code, "`", kEvalTail};
}

// A value as plain text: a string as it is, anything else as its JSON.
std::string plainText(const json::value& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return std::string(value.get_string());
  return writeJson(value);
}

}  // namespace

Status Daemon::clickElement(const std::string& tabID, const std::string& selector,
                            int selectionTimeout, int actionTimeout, bool skipWait) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());

  auto element = findElement(*page, selector, selectionTimeout);
  if (!element) return fail(element.error());
  if (auto scrolled = element->scrollIntoView(); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));

  // The click runs under both deadlines: the element's (selection) and the action's.
  auto clicked = runAction(actionTimeout, "click action",
      [&](const cdp::Deadline& deadline) { return element->withDeadline(deadline).click(); });
  if (!clicked && clicked.error().is(ErrorKind::timedOut)) return clicked;
  if (!clicked) return fail(wrap("failed to click element", clicked.error()));
  if (skipWait) return {};

  std::this_thread::sleep_for(kAfterClickPause);
  // Bounded, so a page that never settles cannot hold the request; expiry is only a warning.
  int stableLimit = actionTimeout < 1 ? 5 : actionTimeout;
  if (auto stable = page->withTimeout(stableLimit).waitStable(kAfterClickStableSpan); !stable)
    logf("Warning: page not stable after click: {}", stable.error().message);
  return {};
}

Result<std::string> Daemon::evalJS(const std::string& tabID, const std::string& jsCode,
                                   int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  return runAction(timeout, "JavaScript execution",
                   [&](const cdp::Deadline& deadline) -> Result<std::string> {
                     // The client's code sees the page as the page's own scripts do.
                     auto value =
                         page->withDeadline(deadline).inPageWorld().callScript(evalScript(jsCode));
                     if (!value) return fail(wrap("failed to execute JavaScript", value.error()));
                     return plainText(*value);
                   });
}

Status Daemon::takeScreenshot(const std::string& tabID, const std::string& outputPath,
                              bool fullPage, int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto captureAndSave = [&](const cdp::Page& p) -> Status {
    auto png = p.screenshot(fullPage);
    if (!png) return fail(wrap("failed to capture screenshot", png.error()));
    if (auto saved = writeWholeFile(outputPath, *png, kScreenshotFileMode, p.deadline()); !saved)
      return fail(wrap(fmt::format("failed to save screenshot to {}", outputPath), saved.error()));
    return {};
  };
  auto saved = runAction(timeout, "taking screenshot",
      [&](const cdp::Deadline& deadline) { return captureAndSave(page->withDeadline(deadline)); });
  if (!saved && saved.error().is(ErrorKind::timedOut)) return saved;
  if (!saved && timeout >= 1) return fail(wrap("failed to save screenshot", saved.error()));
  return saved;
}

void registerPageActions(ActionTable& table) {
  table.add(
      "click-element", {"tab", "selector", "selection-timeout", "action-timeout", "skip-wait"},
      [](Daemon& d, const Params& p) {
        return reply(d.clickElement(p.str("tab"), p.str("selector"), p.integer("selection-timeout"),
                                    p.integer("action-timeout"), p.flag("skip-wait")));
      });
  table.add("eval-js", {"tab", "code", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.evalJS(p.str("tab"), p.str("code"), p.integer("timeout")));
  });
  table.add("screenshot", {"tab", "output", "full-page", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.takeScreenshot(p.str("tab"), p.str("output"), p.flag("full-page"),
                                            p.integer("timeout")));
            });
}

}  // namespace brovik
