// Mouse actions: hover, right, double and middle clicks, mouse moves and the wheel.

#include "daemon/actions/catalog.h"
#include "daemon/actions/element_centre.h"
#include "daemon/cdp/input.h"
#include "daemon/core/element_lookup.h"
#include "daemon/core/operation.h"

namespace brovik {

using cdp::MouseButton;

// ---- shared with the keyboard actions ------------------------------------------------------

Result<ElementCentre> findElementCentre(const cdp::Page& page, const ElementTarget& target) {
  // Becomes part of the search's error text, "failed to find element with selector '<selector>':
  // <cause>", which the hover and click declarations list. Rewording it changes a documented
  // message.
  std::string noun = fmt::format("element with selector '{}'", target.selector);
  // No search timeout of its own: the search waits as long as the page handle's deadline.
  auto element = findElement(page, target, 0, {.noun = noun, .namesTimeout = false});
  // Passed on without a further prefix, unlike the next failure, because the search has already
  // been given the noun for its message.
  if (!element) return fail(element.error());
  auto centre = element->aimPoint({});
  if (!centre) return fail(wrap("failed to get element shape", centre.error()));
  // The element goes back together with the point, because callers build their mouse from the
  // element, with cdp::Mouse::at(), and not from the page they searched.
  return ElementCentre{*element, *centre};
}

namespace {

// How a click presses and releases, with its messages.
struct Click {
  // Serves as the action's name in the table and in the example command, so it is part of the
  // interface clients use.
  const char* name;
  MouseButton button;
  // Sent with the press and with the release alike. A value of 2 marks a single press and release
  // as a double-click; it does not make clickAt() repeat them.
  int clickCount;
  const char* doing;     // the debug line: "<doing> element: <selector or ref>"
  const char* activity;  // the timeout text: "<activity> timed out after <n> seconds"
  // Prefix for a failed press, and for a failure to bring the page to the front just before it.
  // clickDeclaration() builds the documented error from the same text.
  const char* pressFailed;
  // Prefix for a failed release, when the press has already gone through, so a caller can tell
  // that the page may have seen half a click.
  const char* releaseFailed;
  // A debug line written once both events have succeeded; the client's reply does not carry it.
  const char* done;
};

// Passed both to clickAt(), which acts on it, and to clickDeclaration(), which documents it. A
// change of wording here therefore reaches the behaviour and the documentation together.
constexpr Click kRightClick{"right-click",
                            MouseButton::right,
                            1,
                            "Right-clicking",
                            "right-click operation",
                            "failed to press right mouse button",
                            "failed to release right mouse button",
                            "Successfully right-clicked element"};
// The left button with count 2. As one press and release is sent, the page gets no separate single
// click first, and the action's description promises just that.
constexpr Click kDoubleClick{"double-click",
                             MouseButton::left,
                             2,
                             "Double-clicking",
                             "double-click operation",
                             "failed to press mouse button for double-click",
                             "failed to release mouse button for double-click",
                             "Successfully double-clicked element"};
// Differs from the right click in the button and the words alone, so both follow the same path
// through clickAt().
constexpr Click kMiddleClick{"middle-click",
                             MouseButton::middle,
                             1,
                             "Middle-clicking",
                             "middle-click operation",
                             "failed to press middle mouse button",
                             "failed to release middle mouse button",
                             "Successfully middle-clicked element"};

// The body of the three clicks. The target is read from the parameters before a tab is touched,
// then onTab() runs the lambda on the page: find the element and its point, bring the page to the
// front, press, release. Each step returns at its first failure, so no release is sent after a
// press that failed.
Result<Data> clickAt(Daemon& d, const Params& p, const Click& click) {
  auto element = readTarget(p);
  if (!element) return fail(element.error());
  d.debugLog("{} element: {}", click.doing, element->shown());
  return reply(onTab(d, p, click.activity, [&](const cdp::Page& page) -> Status {
    auto target = findElementCentre(page, *element);
    if (!target) return fail(target.error());
    // The mouse is made from the element found, and the page brought to the front is the mouse's
    // own, mouse.page(), not the page handle the search began with.
    auto mouse = cdp::Mouse::at(target->element);
    // Done before the press so that the events go to a page in front. A failure here is reported
    // with the press message, since from the caller's side the press is what did not happen.
    auto front = mouse.page().toFront();
    if (!front) return fail(wrap(click.pressFailed, front.error()));
    // The press and the release below use the same point, button and count, so that they form one
    // click. The point is not worked out anew in between, even if the press makes the page move
    // the element.
    if (auto pressed = mouse.press(target->centre, click.button, click.clickCount); !pressed) {
      // A failed call does not prove that the button stayed up, so the mouse is told to let go
      // before the error is returned. Otherwise a later action on the tab could start with a
      // button still held.
      mouse.letGo();
      return fail(wrap(click.pressFailed, pressed.error()));
    }
    if (auto released = mouse.release(target->centre, click.button, click.clickCount); !released) {
      // Here the press has succeeded, so the button counts as down. Letting go is the second
      // attempt to end that state, and its outcome does not replace the error of the release.
      mouse.letGo();
      return fail(wrap(click.releaseFailed, released.error()));
    }
    d.debugLog("{}", click.done);
    return {};
  }));
}

// The table's handlers take just the daemon and the parameters, so each of these three adds the
// Click that clickAt() needs. Another sort of click takes a constant, a function like these and an
// entry in registerMouseActions().
Result<Data> rightClick(Daemon& d, const Params& p) { return clickAt(d, p, kRightClick); }
Result<Data> doubleClick(Daemon& d, const Params& p) { return clickAt(d, p, kDoubleClick); }
Result<Data> middleClick(Daemon& d, const Params& p) { return clickAt(d, p, kMiddleClick); }

// Follows the same path as clickAt() up to the point where the page is in front, then sends one
// move. No button is pressed, so there is nothing to let go of when the move fails.
Result<Data> hover(Daemon& d, const Params& p) {
  auto element = readTarget(p);
  if (!element) return fail(element.error());
  d.debugLog("Hovering over element: {}", element->shown());
  return reply(onTab(d, p, "hover operation", [&](const cdp::Page& page) -> Status {
    auto target = findElementCentre(page, *element);
    if (!target) return fail(target.error());
    auto mouse = cdp::Mouse::at(target->element);
    auto front = mouse.page().toFront();
    // Shares its prefix with the failure of the move itself, so the one declared error, "failed to
    // move mouse to element: <cause>", covers both.
    if (!front) return fail(wrap("failed to move mouse to element", front.error()));
    if (auto moved = mouse.move(target->centre); !moved)
      return fail(wrap("failed to move mouse to element", moved.error()));
    d.debugLog("Successfully hovered over element");
    return {};
  }));
}

// One event through the page handle's frame, in front: a move or a wheel turn.
template <class Send>
Status pageEvent(const cdp::Page& page, const char* failed, Send send) {
  // For events aimed at a bare point there is no element to take the mouse from, so it comes from
  // the page, and that step can fail by itself. All three steps put the same prefix in front of
  // their error, which lets the caller declare one error for the whole event.
  auto mouse = cdp::Mouse::of(page);
  if (!mouse) return fail(wrap(failed, mouse.error()));
  auto front = page.toFront();
  if (!front) return fail(wrap(failed, front.error()));
  // send gets the mouse by reference and has to return a result that can be tested and asked for
  // its error(). It is called once, after the page is in front.
  if (auto sent = send(*mouse); !sent) return fail(wrap(failed, sent.error()));
  return {};
}

// Parses both numbers before the tab is looked up, so a missing or malformed coordinate is
// reported first. No element is searched for, and the point is sent as given, without a check
// against the size of the viewport.
Result<Data> mouseMove(Daemon& d, const Params& p) {
  auto xy = p.numbers({"x", "y"});
  if (!xy) return fail(xy.error());
  // The values are read by position, in the order the names were asked for in the call above. Keep
  // the two lists in step.
  long long x = (*xy)[0], y = (*xy)[1];
  d.debugLog("Moving mouse to coordinates: ({}, {})", x, y);
  return reply(onTab(d, p, "mouse move operation", [&](const cdp::Page& page) -> Status {
    // The parameters are whole numbers while the point holds doubles; the conversion is exact for
    // values up to 2^53 in size, far beyond a real viewport.
    cdp::Point at{static_cast<double>(x), static_cast<double>(y)};
    auto moved = pageEvent(page, "failed to move mouse to coordinates",
                           [&](cdp::Mouse& mouse) { return mouse.move(at); });
    // Returned as it is: pageEvent() has already put the prefix in front, and wrapping again would
    // repeat it.
    if (!moved) return moved;
    d.debugLog("Successfully moved mouse to coordinates");
    return {};
  }));
}

// Built like mouseMove(), with two more numbers: x and y say where the pointer is, delta-x and
// delta-y how far the wheel turns. The point matters because the browser scrolls what lies under
// it.
Result<Data> scrollWheel(Daemon& d, const Params& p) {
  auto v = p.numbers({"x", "y", "delta-x", "delta-y"});
  if (!v) return fail(v.error());
  // Again by position, and a slip would go unnoticed by the compiler as all four have the same
  // type: x=100, y=200, delta-x=0, delta-y=300 arrive as v[0] to v[3] in that order.
  long long x = (*v)[0], y = (*v)[1], deltaX = (*v)[2], deltaY = (*v)[3];
  d.debugLog("Scrolling with mouse wheel at ({}, {}) with delta ({}, {})", x, y, deltaX, deltaY);
  return reply(onTab(d, p, "scroll wheel operation", [&](const cdp::Page& page) -> Status {
    cdp::Point at{static_cast<double>(x), static_cast<double>(y)};
    auto turned = pageEvent(page, "failed to perform mouse wheel scroll", [&](cdp::Mouse& mouse) {
      // The amounts keep their sign, so a delta-y of 300 scrolls down and one of -300 scrolls up.
      // Zero for one of them leaves that direction alone.
      return mouse.wheel(at, static_cast<double>(deltaX), static_cast<double>(deltaY));
    });
    // The prefix is in place already, as with the mouse move, so the status goes out unchanged and
    // the success line is skipped.
    if (!turned) return turned;
    d.debugLog("Successfully performed mouse wheel scroll");
    return {};
  }));
}

// The parameters and errors the three clicks share; only the button's words differ.
ActionDecl clickDeclaration(const Click& click, std::string summary, std::string description) {
  // The text is a format string, so each literal brace is written twice and the single {} takes
  // the action's name: {{"success":true}} comes out as {"success":true}. The examples of the other
  // mouse actions are not formatted and use plain braces.
  std::string example = fmt::format(
      R"md(curl -s localhost:8989/command -d '{{"action":"{}","params":{{"selector":"#menu"}}}}'
# {{"success":true}})md",
      click.name);
  // The timeout, press and release errors are formatted from the Click, so they follow the
  // messages clickAt() gives. The selector is marked required with ref as its alternative, which
  // lets a request name the element by either.
  return {.name = click.name,
          .area = "mouse",
          .summary = std::move(summary),
          .description = std::move(description),
          .tab = TabUse::makesCurrent,
          .params = {tabParam(),
                     {.name = "selector",
                      .required = true,
                      .description = "CSS selector of the element",
                      .missing = "selector is required",
                      .alternative = "ref"},
                     refParam(),
                     timeoutParam("seconds allowed for the whole action")},
          .reply = {.type = "none", .note = "None."},
          .errors = {{"selector is required", ErrorKind::invalidArgument},
                     {"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                     {"tab not found: <tab>", ErrorKind::noSuchTab},
                     {fmt::format("{} timed out after <n> seconds", click.activity),
                      ErrorKind::timedOut, "(also when the selector never matches)"},
                     {"failed to find element with selector '<selector>': <cause>",
                      ErrorKind::javascriptError, "(at once, for a selector the browser rejects)"},
                     {"failed to get element shape: <cause>", ErrorKind::protocol},
                     {fmt::format("{}: <cause>", click.pressFailed), ErrorKind::protocol},
                     {fmt::format("{}: <cause>", click.releaseFailed), ErrorKind::protocol}},
          .example = std::move(example)};
}

// Where the clicks aim, as the descriptions say it.
constexpr const char* kClickAim =
    " The element is found and aimed at as `hover` finds it (scrolled into view when needed, "
    "the middle of what shows of its first box in the viewport); the events go to "
    "that point even when something covers it.";

}  // namespace

// Joins each handler above with its name, parameters and documented errors. For the clicks those
// texts come from clickDeclaration(); for hover, mouse-move and scroll-wheel they are written out
// here and have to be kept equal to the messages in their handlers.
void registerMouseActions(ActionTable& table) {
  table.add(
      {.name = "hover",
       .area = "mouse",
       .summary = "Moves the pointer to the centre of the element.",
       .description =
           "Moves the pointer to the centre of the element (one mouse move, no button). The "
           "element is scrolled into view when needed; the centre is the middle of the part of "
           "its first box that shows in the viewport, so an element larger than the viewport, "
           "or a wrapped span whose first line lies above it, is aimed at where it shows. The "
           "event goes to that point even when something covers it.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the element",
                   .missing = "selector is required",
                   .alternative = "ref"},
                  refParam(),
                  timeoutParam("seconds allowed for the whole action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"hover operation timed out after <n> seconds", ErrorKind::timedOut,
                   "(also when the selector never matches)"},
                  {"failed to find element with selector '<selector>': <cause>",
                   ErrorKind::javascriptError, "(at once, for a selector the browser rejects)"},
                  {"failed to get element shape: <cause>", ErrorKind::protocol},
                  {"failed to move mouse to element: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"hover","params":{"selector":"#menu"}}'
# {"success":true})md"},
      hover);
  // The first piece is made a std::string because two character pointers cannot be added; the
  // shared sentence about aiming then follows it. kClickAim starts with a space for this reason.
  table.add(clickDeclaration(
                kRightClick, "Presses and releases the right button at the centre of the element.",
                std::string("Presses and releases the right button at the centre of the "
                            "element.") +
                    kClickAim),
            rightClick);
  // The description says outright that no single click comes before, because a page that waits for
  // one will not see it from this action.
  table.add(
      clickDeclaration(kDoubleClick, "Double-clicks the left button at the centre of the element.",
                       std::string("One press and release of the left button with click count 2 "
                                   "at the centre of the element (no single click before it).") +
                           kClickAim),
      doubleClick);
  table.add(
      clickDeclaration(kMiddleClick,
                       "Presses and releases the middle button at the centre of the element.",
                       std::string("Presses and releases the middle button at the centre of the "
                                   "element.") +
                           kClickAim),
      middleClick);

  // Both coordinates share one text for a missing value, so leaving out either or both gives the
  // same message, while a value that is not a whole number is reported by its own name.
  table.add(
      {.name = "mouse-move",
       .area = "mouse",
       .summary = "Moves the pointer to a point of the viewport.",
       .description = "Moves the pointer to a point of the viewport (CSS pixels; negative values "
                      "are sent as they are).",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "x",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "horizontal position",
                   .missing = "x and y coordinates are required",
                   .invalid = "invalid x coordinate"},
                  {.name = "y",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "vertical position",
                   .missing = "x and y coordinates are required",
                   .invalid = "invalid y coordinate"},
                  timeoutParam("seconds allowed for the action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"mouse move operation timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to move mouse to coordinates: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"mouse-move","params":{"x":"200","y":"120"}}'
# {"success":true})md"},
      mouseMove);

  // The four numbers are all required, so a purely vertical turn still has to send delta-x as "0".
  // As above, one text covers a missing value and each has its own for an invalid one.
  table.add(
      {.name = "scroll-wheel",
       .area = "mouse",
       .summary = "Turns the mouse wheel at a point of the viewport.",
       .description = "Turns the mouse wheel at a point of the viewport by the given amounts in "
                      "CSS pixels (positive `delta-y` scrolls down).",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "x",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "pointer position",
                   .missing = "x, y, delta-x, and delta-y are required",
                   .invalid = "invalid x coordinate"},
                  {.name = "y",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "pointer position",
                   .missing = "x, y, delta-x, and delta-y are required",
                   .invalid = "invalid y coordinate"},
                  {.name = "delta-x",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "horizontal scroll amount",
                   .missing = "x, y, delta-x, and delta-y are required",
                   .invalid = "invalid delta-x value"},
                  {.name = "delta-y",
                   .kind = ParamKind::integer,
                   .required = true,
                   .unit = Unit::pixels,
                   .description = "vertical scroll amount",
                   .missing = "x, y, delta-x, and delta-y are required",
                   .invalid = "invalid delta-y value"},
                  timeoutParam("seconds allowed for the action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"scroll wheel operation timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to perform mouse wheel scroll: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"scroll-wheel","params":{"x":"100","y":"200","delta-x":"0","delta-y":"300"}}'
# {"success":true})md"},
      scrollWheel);
}

}  // namespace brovik
