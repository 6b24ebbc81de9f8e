// The basic page actions: click-element, eval-js and screenshot.
#include "daemon/actions/page_actions.h"

#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/base/write_file.h"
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

// Slept in full after a click before waitStable starts, so effects that begin within this time are
// under way when the page is first checked for stability.
constexpr auto kAfterClickPause = 100ms;
constexpr auto kAfterClickStableSpan = 1s;

// eval-js runs the client's code through this script, the code spliced in twice.
constexpr std::string_view kEvalHead =
    "() => {\n\t\tvar result;\n\t\ttry {\n\t\t\t// Try to evaluate as an expression first\n"
    "\t\t\tresult = eval(`";
// Reached when the first eval throws `e`. The second eval runs the same code again, and a success
// there sets the result to undefined; if it throws too, `e` is thrown and the second exception is
// dropped.
constexpr std::string_view kEvalMiddle =
    ");\n\t\t} catch(e) {\n\t\t\t// If that fails, try to execute as statements\n\t\t\ttry {\n"
    "\t\t\t\teval(";
// The order of the checks decides the text: strings return before JSON.stringify, which would
// quote them, and numbers go through String, so NaN stays "NaN" instead of becoming "null". A
// value that JSON.stringify throws on, such as a circular object, falls back to String.
constexpr std::string_view kEvalTail =
    ");\n\t\t\t\tresult = undefined;\n\t\t\t} catch(e2) {\n\t\t\t\tthrow e; // Re-throw the "
    "original error\n\t\t\t}\n\t\t}\n\n\t\t// Format the result for return\n\t\tif (typeof "
    "result === 'undefined') return 'undefined';\n\t\tif (result === null) return 'null';\n\t\tif "
    "(typeof result === 'string') return result;\n\t\tif (typeof result === 'number' || typeof "
    "result === 'boolean') return String(result);\n\t\ttry {\n\t\t\treturn "
    "JSON.stringify(result);\n\t\t} catch(e) {\n\t\t\treturn String(result);\n\t\t}\n\t}";

// The eval script around `code`, in pieces that are never joined: the code can be large.
cdp::ScriptText evalScript(std::string_view code) {
  // The order of the pieces makes the quoting work. kEvalHead already ends with an opening
  // backtick, so the first lone backtick closes that literal, and the next two enclose the second
  // copy. For `1+1` the script contains eval(`1+1`) twice.
  return cdp::ScriptText{kEvalHead, code, "`", kEvalMiddle, "`", code, "`", kEvalTail};
}

// A value as plain text: a string as it is, anything else as its JSON.
std::string plainText(const json::value& value) {
  if (value.is_null()) return "null";
  // The eval script formats its results itself, so `1+1` arrives here as the string "2"; returning
  // it as it is avoids a second layer of JSON quotes.
  if (value.is_string()) return std::string(value.get_string());
  return writeJson(value);
}

// Resolves the target and the tab, finds the element, scrolls to it, clicks, and then waits for
// the page unless told not to. Each step up to the click ends the action with its own error. The
// target is read first, so bad parameters fail before the tab is resolved.
Result<Data> clickElement(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());

  // The selection deadline starts with this search and stays with the element. With 5 seconds
  // allowed and 4 spent finding it, the scroll and the click share the last second, even if
  // `action-timeout` is longer.
  auto element = findElement(*page, *target, p.integer("selection-timeout"));
  if (!element) return fail(element.error());
  if (auto scrolled = element->scrollIntoView(); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));

  // The click runs under both deadlines: the element's (selection) and the action's.
  int actionTimeout = p.integer("action-timeout");
  auto clicked = runAction(actionTimeout, "click action", [&](const cdp::Deadline& deadline) {
    return element->withDeadline(deadline).click();
  });
  // Timeouts leave here without the "failed to click element" prefix, so the client gets the
  // "click action timed out after <n> seconds" message listed in the action's errors. This check
  // must stay ahead of the general one below.
  if (!clicked && clicked.error().is(ErrorKind::timedOut)) return fail(clicked.error());
  if (!clicked) return fail(wrap("failed to click element", clicked.error()));
  // Tested only after the click's errors, so skipping the wait does not hide a failed click.
  if (p.flag("skip-wait")) return Data();

  // The settling wait runs on the page, not on the element, so time used up by the selection
  // deadline does not shorten it. It gets the full `action-timeout` again, on top of what the
  // click took.
  std::this_thread::sleep_for(kAfterClickPause);
  // Bounded, so a page that never settles cannot hold the request; expiry is only a warning.
  if (auto stable = page->withTimeout(actionTimeout).waitStable(kAfterClickStableSpan); !stable)
    logf("Warning: page not stable after click: {}", stable.error().message);
  return Data();
}

// Empty code also takes the normal path: eval of an empty string gives undefined, which the script
// turns into the text "undefined".
Result<Data> evalJS(Daemon& d, const Params& p) {
  return reply(evaluateInTab(d, p, p.str("code")));
}

// Captures and writes as one action under one deadline: with a timeout of 10 seconds, a capture
// that takes 7 leaves 3 for the file. An empty `output` is not checked up front, so it shows up as
// a write error after the capture.
Result<Data> takeScreenshot(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  const std::string& output = p.str("output");
  bool fullPage = p.flag("full-page");
  auto captureAndSave = [&](const cdp::Page& bounded) -> Status {
    auto png = bounded.screenshot(fullPage);
    if (!png) return fail(wrap("failed to capture screenshot", png.error()));
    // The write takes its deadline from the same bounded page as the capture, which is what makes
    // the two share the time allowed.
    if (auto saved = writeWholeFile(output, *png, kScreenshotFileMode, bounded.deadline()); !saved)
      return fail(wrap(fmt::format("failed to save screenshot to {}", output), saved.error()));
    return {};
  };
  auto saved = runAction(
      p.integer("timeout"), "taking screenshot",
      [&](const cdp::Deadline& deadline) { return captureAndSave(page->withDeadline(deadline)); });
  // Other failures get a second prefix here, which gives the listed form "failed to save
  // screenshot: failed to capture screenshot: <cause>". A timeout passes on to the reply
  // unchanged.
  if (!saved && !saved.error().is(ErrorKind::timedOut))
    return fail(wrap("failed to save screenshot", saved.error()));
  return reply(saved);
}

}  // namespace

// Runs the code through the eval script in the tab that the parameters name and returns the result
// as text. The label given to onTab is the start of the timeout message, "JavaScript execution
// timed out after <n> seconds". `code` is captured by reference, so it must stay valid until the
// call returns.
Result<std::string> evaluateInTab(Daemon& daemon, const Params& params, std::string_view code) {
  return onTab(daemon, params, "JavaScript execution",
               [&](const cdp::Page& page) -> Result<std::string> {
                 // The client's code sees the page as the page's own scripts do.
                 auto value = page.inPageWorld().callScript(evalScript(code));
                 // Only an exception that comes out of both evals, or a failure of the call
                 // itself, gets here; a value the script managed to format is a success.
                 if (!value) return fail(wrap("failed to execute JavaScript", value.error()));
                 return plainText(*value);
               });
}

// Adds each action as a description paired with its handler. The parameter names are the same
// strings the handlers look up, and the error texts repeat what the handlers build, so a rename or
// a reworded message has to be made in both places.
void registerPageActions(ActionTable& table) {
  // `action-timeout` is used twice, for the click and again for the settling wait, so changing its
  // default moves both. With the defaults, a click on a page that never settles can take about 5 +
  // 0.1 + 5 = 10.1 seconds and still succeed.
  table.add(
      {.name = "click-element",
       .area = "clicks and scripts",
       .summary = "Clicks the first element matching `selector` and waits for the page to settle.",
       .description =
           R"md(Finds the first element matching `selector`, scrolls it into view and clicks it with the left button, then pauses 100 ms and waits up to `action-timeout` seconds for the page to settle (stable for 1 s; a page that does not settle is only logged), so a click takes at least 1.1 s. With `skip-wait` "true" it returns as soon as the click is dispatched, without the pause and the settling wait: use it for clicks whose effects you wait for yourself (for example with `wait-navigation`, or by checking the page). The click waits while another element covers the target and while the target is disabled; the search, the scroll and the click together must fit in `selection-timeout`, and `action-timeout` ends the wait earlier when it is shorter. A click that starts a navigation succeeds. The click goes to the middle of the part of the element that shows in the viewport, so an element larger than the viewport (a tall button, `body` of a long page) or a wrapped span whose first line lies above it is clicked where it shows. A click that times out is not completed on the page later (see [Mouse](#mouse)).)md",
       .tab = TabUse::makesCurrent,
       .params =
           {tabParam(),
            {.name = "selector",
             .required = true,
             .description = "CSS selector of the element",
             .alternative = "ref"},
            refParam(),
            {.name = "selection-timeout",
             .kind = ParamKind::integer,
             .defaultValue = "5",
             .unit = Unit::seconds,
             .description = "seconds allowed for finding the element; the found element keeps this "
                            "deadline for every later step"},
            {.name = "action-timeout",
             .kind = ParamKind::integer,
             .defaultValue = "5",
             .unit = Unit::seconds,
             .description = "seconds allowed for the action itself"},
            {.name = "skip-wait",
             .kind = ParamKind::flag,
             .defaultValue = "false",
             .description =
                 R"md("true" returns once the click is dispatched, without the 100 ms pause and the wait for the page to settle)md"}},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find element (timeout after <n>s): context deadline exceeded",
                   ErrorKind::noSuchElement},
                  {"failed to scroll element into view: <cause>", ErrorKind::protocol},
                  {"click action timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to click element: <cause>", ErrorKind::other,
                   "(for example an element with no visible box, or one still covered when the "
                   "selection deadline passes)"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"click-element","params":{"selector":"#go"}}'
# {"success":true}
curl -s localhost:8989/command -d '{"action":"click-element","params":{"selector":"#go","skip-wait":"true"}}'
# {"success":true})md"},
      clickElement);
  // The warnings in the description follow from the script: the code runs twice because of the
  // nested eval, and backticks, `${...}` and backslashes are special because it is spliced into
  // template literals. A change to the script pieces must be carried over to this text.
  table.add(
      {.name = "eval-js",
       .area = "clicks and scripts",
       .summary = "Evaluates JavaScript in the page and returns the result as text.",
       .description =
           R"md(Evaluates `code` in the page (or its iframe context) and returns the result as text. The code is first evaluated as an expression; if that throws, it is evaluated again as statements (so a side effect before the exception happens twice) and the first exception is reported. Results are formatted: `undefined` gives "undefined", `null` "null", a string itself (no quotes), a number or boolean its text, anything else its JSON (a DOM element gives "{}"). A returned promise is not awaited: it gives "{}". The code is placed inside a JavaScript template literal, so a backtick breaks it, `${...}` is substituted before evaluation and backslash escapes are processed once: write `\\n` (a doubled backslash) where the code needs `\n` inside a string.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "code",
                   .description = R"md(JavaScript source; empty gives "undefined")md"},
                  timeoutParam("seconds allowed for the evaluation")},
       .reply = {.type = "string",
                 .note = R"md(The result text, always a JSON string ("2" for `1+1`, not 2).)md"},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"JavaScript execution timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to execute JavaScript: <the exception or syntax error>",
                   ErrorKind::javascriptError}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"eval-js","params":{"code":"document.title"}}'
# {"success":true,"data":"Example Domain"})md"},
      evalJS);
  // The two "failed to save screenshot" errors carry different kinds: a failed capture is a
  // protocol error, a failed write is `other`. Both keep the cause at the end of the message,
  // after the prefixes added in takeScreenshot.
  table.add(
      {.name = "screenshot",
       .area = "screenshots",
       .summary = "Saves a PNG of the viewport or of the whole page on the daemon's host.",
       .description =
           R"md(Saves a PNG of the tab's viewport, or of the whole page with `full-page` "true", at `output` on the daemon's host (created or overwritten, mode 0644 for a new file). Fetch it with `GET /download`. The parameter is `output`; an empty or missing `output` captures and then fails to write.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "output",
                   .required = true,
                   .description = "path of the PNG file on the daemon's host"},
                  {.name = "full-page",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" captures the whole page)md"},
                  timeoutParam("seconds allowed for capture and write together")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"taking screenshot timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to save screenshot: failed to capture screenshot: <cause>",
                   ErrorKind::protocol},
                  {"failed to save screenshot: failed to save screenshot to <output>: <cause, such "
                   "as open <output>: no such file or directory>",
                   ErrorKind::other}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"screenshot","params":{"output":"/tmp/page.png","full-page":"true"}}'
# {"success":true})md"},
      takeScreenshot);
}

}  // namespace brovik
