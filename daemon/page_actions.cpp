// The basic page actions: click-element, eval-js and screenshot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/element.h"
#include "daemon/command.h"
#include "daemon/daemon.h"
#include "daemon/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kAfterClickPause = 100ms;
constexpr auto kAfterClickStableSpan = 1s;

// eval-js runs the client's code through this script, the code spliced in three times.
constexpr std::string_view kEvalHead =
    "() => {\n\t\tvar result;\n\t\ttry {\n\t\t\t// Try to evaluate as an expression first\n"
    "\t\t\tresult = eval(`";
// This part runs in the page only when the first eval threw. The second eval runs the code again
// and its value is dropped, so success here comes back as the text "undefined"; if it throws too,
// the first error goes out.
constexpr std::string_view kEvalMiddle =
    ");\n\t\t} catch(e) {\n\t\t\t// If that fails, try to execute as statements\n\t\t\ttry {\n"
    "\t\t\t\teval(";
// Turns the result into text inside the page: strings stay unquoted, so the string 5 and the
// number 5 read the same. A value that makes JSON.stringify throw, such as an object that contains
// itself, falls back to String().
constexpr std::string_view kEvalTail =
    ");\n\t\t\t\tresult = undefined;\n\t\t\t} catch(e2) {\n\t\t\t\tthrow e; // Re-throw the "
    "original error\n\t\t\t}\n\t\t}\n\n\t\t// Format the result for return\n\t\tif (typeof "
    "result === 'undefined') return 'undefined';\n\t\tif (result === null) return 'null';\n\t\tif "
    "(typeof result === 'string') return result;\n\t\tif (typeof result === 'number' || typeof "
    "result === 'boolean') return String(result);\n\t\ttry {\n\t\t\treturn "
    "JSON.stringify(result);\n\t\t} catch(e) {\n\t\t\treturn String(result);\n\t\t}\n\t}";

// The code goes in twice, both times between backticks, so eval receives it as a template literal.
// The reserve is exact: three fixed parts, two copies of the code and the three backticks added
// here; the fourth backtick ends kEvalHead.
std::string evalScript(const std::string& code) {
  std::string script;
  script.reserve(kEvalHead.size() + kEvalMiddle.size() + kEvalTail.size() + 2 * code.size() + 3);
  script.append(kEvalHead).append(code).append("`");
  script.append(kEvalMiddle).append("`").append(code).append("`");
  script.append(kEvalTail);
  return script;
}

// A value as plain text: a string as it is, anything else as its JSON.
std::string plainText(const json::value& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return std::string(value.get_string());
  return writeJson(value);
}

// Replaces whatever the file held. The file is truncated before the first byte is written, so a
// failure on the way leaves it empty or partly written.
Status writeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::system_category().message(errno));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before anything was written; the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // The message is taken from errno before close, which may set errno itself.
      Error error{std::system_category().message(errno)};
      ::close(fd);
      return fail(std::move(error));
    }
    // write may accept fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
    // byte 4096 with 5904 left.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return fail(std::system_category().message(errno));
  return {};
}

}  // namespace

// The order matters: the element is found, scrolled into view, then clicked. Resolving the page
// through getTab also makes this tab the current one, even if a later step fails.
Status Daemon::clickElement(const std::string& tabID, const std::string& selector,
                            int selectionTimeout, int actionTimeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());

  auto element = findElement(*page, selector, selectionTimeout);
  if (!element) return fail(element.error());
  if (auto scrolled = element->scrollIntoView(); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));

  Status clicked;
  // An action timeout below 1 means no race; the click is then bound by the element's own deadline
  // alone.
  if (actionTimeout < 1) {
    clicked = element->click();
  } else {
    // The click runs under both deadlines: the element's (selection) and the action's.
    auto outcome = cdp::raceFor(actionTimeout, [element = *element](cdp::Deadline deadline) {
      return element.withDeadline(deadline).click();
    });
    if (!outcome) return failf("click action timed out after {} seconds", actionTimeout);
    // Two layers of result: an empty outcome means the time ran out, while the value inside says
    // whether the click itself worked.
    clicked = *outcome;
  }
  if (!clicked) return fail(wrap("failed to click element", clicked.error()));

  // Gives the page a moment to start reacting, so that the stability check does not run on the
  // state before the click.
  std::this_thread::sleep_for(kAfterClickPause);
  // Bounded, so a page that never settles cannot hold the request; expiry is only a warning.
  int stableLimit = actionTimeout < 1 ? 5 : actionTimeout;
  // The action timeout is used afresh here. With 3, the click may take up to 3 seconds and the
  // settling another 3 after the pause; with 0, the settling gets 5.
  if (auto stable = page->withTimeout(stableLimit).waitStable(kAfterClickStableSpan); !stable)
    logf("Warning: page not stable after click: {}", stable.error().message);
  return {};
}

Result<std::string> Daemon::evalJS(const std::string& tabID, const std::string& jsCode,
                                   int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  std::string script = evalScript(jsCode);
  // Shared by the timed and untimed paths. It owns a copy of the script, so the copy handed to the
  // race does not refer to this call's locals.
  auto evaluate = [script](const cdp::Page& p) -> Result<std::string> {
    auto value = p.callFunction(script);
    if (!value) return fail(wrap("failed to execute JavaScript", value.error()));
    return plainText(*value);
  };
  if (timeout < 1) return evaluate(*page);
  auto outcome = cdp::raceFor(timeout, [page = *page, evaluate](cdp::Deadline deadline) {
    return evaluate(page.withDeadline(deadline));
  });
  if (!outcome) return failf("JavaScript execution timed out after {} seconds", timeout);
  return *outcome;
}

// Saves the PNG at outputPath on the daemon's own host. Capture and file write form one unit of
// work, so the timeout counts both.
Status Daemon::takeScreenshot(const std::string& tabID, const std::string& outputPath,
                              bool fullPage, int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto captureAndSave = [outputPath, fullPage](const cdp::Page& p) -> Status {
    auto png = p.screenshot(fullPage);
    if (!png) return fail(wrap("failed to capture screenshot", png.error()));
    if (auto saved = writeFile(outputPath, *png); !saved)
      return fail(wrap(fmt::format("failed to save screenshot to {}", outputPath), saved.error()));
    return {};
  };
  if (timeout < 1) return captureAndSave(*page);
  auto outcome = cdp::raceFor(timeout, [page = *page, captureAndSave](cdp::Deadline deadline) {
    return captureAndSave(page.withDeadline(deadline));
  });
  if (!outcome) return failf("taking screenshot timed out after {} seconds", timeout);
  // The timed path adds a prefix of its own: a capture failure reads "failed to save screenshot:
  // failed to capture screenshot: ...", while the untimed path returns it without the first part.
  if (!*outcome) return fail(wrap("failed to save screenshot", outcome->error()));
  return {};
}

// The action and parameter names below are what requests must use; renaming one breaks its
// callers.
void registerPageActions(ActionTable& table) {
  table.add("click-element", [](Daemon& d, const Params& p) {
    return reply(d.clickElement(p.str("tab"), p.str("selector"), p.integer("selection-timeout"),
                                p.integer("action-timeout")));
  });
  table.add("eval-js", [](Daemon& d, const Params& p) {
    return reply(d.evalJS(p.str("tab"), p.str("code"), p.integer("timeout")));
  });
  table.add("screenshot", [](Daemon& d, const Params& p) {
    return reply(
        d.takeScreenshot(p.str("tab"), p.str("output"), p.flag("full-page"), p.integer("timeout")));
  });
}

}  // namespace brovik
