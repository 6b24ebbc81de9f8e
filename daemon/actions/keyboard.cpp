// Keyboard input: key combinations, special keys and clicks with modifiers held.
#include "daemon/actions/keyboard.h"

#include "daemon/actions/catalog.h"
#include "daemon/actions/element_centre.h"
#include "daemon/cdp/input.h"
#include "daemon/core/operation.h"

namespace brovik {

namespace {

// The modifiers of `mask` going down (Ctrl, Alt, Shift, Meta) or up (the reverse order).
Status pressModifiers(cdp::Keyboard& keyboard, int mask) {
  // The table's order decides, not the order the client typed: Shift+Ctrl+A still sends Ctrl down
  // before Shift.
  for (const auto& modifier : cdp::modifierKeys()) {
    if (!(mask & modifier.bit)) continue;
    cdp::Key key{std::string(modifier.key), std::string(modifier.code)};
    // Each event carries the whole mask, so with Ctrl+Shift the first event, Ctrl down, already
    // reports Shift as well. A failure stops the loop with the earlier modifiers still down;
    // cleaning up is left to the caller.
    if (auto sent = keyboard.down(key, mask); !sent)
      return fail(wrap(fmt::format("failed to send {} key down", modifier.name), sent.error()));
  }
  return {};
}

// Undoes pressModifiers with the same mask, so Ctrl+Shift comes up as Shift, then Ctrl. It also
// stops at the first failure and leaves the remaining keys to the caller's letGo.
Status releaseModifiers(cdp::Keyboard& keyboard, int mask) {
  const auto& modifiers = cdp::modifierKeys();
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (!(mask & it->bit)) continue;
    cdp::Key key{std::string(it->key), std::string(it->code)};
    if (auto sent = keyboard.up(key, mask); !sent)
      return fail(wrap(fmt::format("failed to send {} key up", it->name), sent.error()));
  }
  return {};
}

// The message of the first event of a key sequence, which also covers getting in front.
std::string firstKeyDown(int mask, std::string_view otherwise) {
  // Walks the same table in the same order as pressModifiers, so it names the key that would go
  // down first. A mask with Ctrl and Shift gives "failed to send Ctrl key down"; an empty mask
  // gives `otherwise`.
  for (const auto& modifier : cdp::modifierKeys())
    if (mask & modifier.bit) return fmt::format("failed to send {} key down", modifier.name);
  return std::string(otherwise);
}

// Splits the text into a modifier mask and one main key, then sends modifiers down, main key down
// and up, modifiers up. A missing `keys` is refused before the tab is touched.
Result<Data> keyCombination(Daemon& d, const Params& p) {
  auto keys = p.required("keys");
  if (!keys) return fail(keys.error());
  d.debugLog("Sending key combination: {}", *keys);
  return reply(onTab(d, p, "key combination operation", [&](const cdp::Page& page) -> Status {
    // Parsed inside the tab operation, so a problem with the tab is reported ahead of a malformed
    // combination. Ctrl+A becomes a mask with the Ctrl bit and the main key A.
    auto combination = cdp::parseKeyCombination(*keys);
    if (!combination) return fail(combination.error());
    int mask = combination->modifiers;
    cdp::Key main{combination->key, getKeyCode(combination->key)};

    // Getting the keyboard and coming to the front have no message of their own. If either fails
    // for Ctrl+A, the client sees "failed to send Ctrl key down" followed by the cause.
    std::string first = firstKeyDown(mask, "failed to send main key down");
    auto keyboard = cdp::Keyboard::of(page);
    if (!keyboard) return fail(wrap(first, keyboard.error()));
    // Done before the first key and outside the sequence: if it fails, no key has been sent and
    // there is nothing to let go.
    auto front = keyboard->page().toFront();
    if (!front) return fail(wrap(first, front.error()));
    // The steps sit in one lambda so that each early return passes through the single cleanup
    // below. A new step that sends input belongs in here too, or its failure would skip letGo.
    auto sequence = [&]() -> Status {
      if (auto pressed = pressModifiers(*keyboard, mask); !pressed) return pressed;
      // The mask goes with the main key as well, so that the page sees the key as modified and not
      // as plain typing.
      if (auto down = keyboard->down(main, mask); !down)
        return fail(wrap("failed to send main key down", down.error()));
      if (auto up = keyboard->up(main, mask); !up)
        return fail(wrap("failed to send main key up", up.error()));
      return releaseModifiers(*keyboard, mask);
    };
    // If A fails after Ctrl went down, Ctrl would stay pressed for whatever comes next, so the
    // keyboard is let go first. The client still gets the error of the step that failed.
    if (auto sent = sequence(); !sent) {
      keyboard->letGo();
      return sent;
    }
    d.debugLog("Successfully sent key combination");
    return {};
  }));
}

// Sends one key down and up with an empty mask. The name is not split at `+`, so "Ctrl+A" would be
// taken as the name of a single key.
Result<Data> specialKey(Daemon& d, const Params& p) {
  auto key = p.required("key");
  if (!key) return fail(key.error());
  d.debugLog("Sending special key: {}", *key);
  return reply(onTab(d, p, "special key operation", [&](const cdp::Page& page) -> Status {
    // The name is used as given, and only the code is derived from it. No check turns down a name
    // that is not known.
    cdp::Key named{*key, getKeyCode(*key)};
    auto keyboard = cdp::Keyboard::of(page);
    if (!keyboard) return fail(wrap("failed to send key down", keyboard.error()));
    auto front = keyboard->page().toFront();
    if (!front) return fail(wrap("failed to send key down", front.error()));
    // Let go even though the press itself failed: an error, such as a timeout while waiting for
    // the answer, does not prove that the browser never got the key.
    if (auto down = keyboard->down(named, 0); !down) {
      keyboard->letGo();
      return fail(wrap("failed to send key down", down.error()));
    }
    // Here the key is known to be down, so without letGo it would stay held after the command has
    // ended.
    if (auto up = keyboard->up(named, 0); !up) {
      keyboard->letGo();
      return fail(wrap("failed to send key up", up.error()));
    }
    d.debugLog("Successfully sent special key");
    return {};
  }));
}

// Finds the element, then wraps a left click at its centre in the same modifier presses and
// releases that keyCombination uses. Only the presence of the parameters is checked up front, the
// target before the modifiers.
Result<Data> modifierClick(Daemon& d, const Params& p) {
  auto element = readTarget(p);
  if (!element) return fail(element.error());
  auto modifiers = p.required("modifiers");
  if (!modifiers) return fail(modifiers.error());
  d.debugLog("Performing modifier click on element: {} with modifiers: {}", element->shown(),
             *modifiers);
  return reply(onTab(d, p, "modifier click operation", [&](const cdp::Page& page) -> Status {
    // The element first: an unknown modifier is reported only once it is found.
    auto target = findElementCentre(page, *element);
    if (!target) return fail(target.error());
    // Takes modifier names only, so a lone "ctrl" is fine here, while key-combination refuses text
    // without a `+`. Its message for a bad name also differs: "unknown modifier" here, "unknown
    // modifier key" there.
    auto mask = cdp::parseModifiers(*modifiers);
    if (!mask) return fail(mask.error());

    // The keys go to the element's own frame, which a ref may put in an out-of-process iframe.
    const cdp::Page& frame = target->element.page();
    // With at least one modifier the first event is a key, otherwise it is the mouse press.
    // Failures before any input are reported under the message of that event.
    std::string first = firstKeyDown(*mask, "failed to press mouse button with modifiers");
    auto keyboard = cdp::Keyboard::of(frame);
    if (!keyboard) return fail(wrap(first, keyboard.error()));
    auto mouse = cdp::Mouse::at(target->element);
    auto front = frame.toFront();
    if (!front) return fail(wrap(first, front.error()));
    auto sequence = [&]() -> Status {
      if (auto pressed = pressModifiers(*keyboard, *mask); !pressed) return pressed;
      // Mouse events state their modifiers themselves. Without this mask the page would get an
      // ordinary click, even though the keys were sent down before it.
      cdp::MouseFields held;
      held.modifiers = *mask;
      // Press and release use the same point, button and count of 1, which is what makes the
      // browser see them as one single click.
      if (auto down = mouse.press(target->centre, cdp::MouseButton::left, 1, held); !down)
        return fail(wrap("failed to press mouse button with modifiers", down.error()));
      if (auto up = mouse.release(target->centre, cdp::MouseButton::left, 1, held); !up)
        return fail(wrap("failed to release mouse button with modifiers", up.error()));
      return releaseModifiers(*keyboard, *mask);
    };
    // Both are let go whichever step failed, even if the button was never pressed. The mouse comes
    // first, so the button is handled before the modifiers, the reverse of the order they went
    // down in.
    if (auto sent = sequence(); !sent) {
      mouse.letGo();
      keyboard->letGo();
      return sent;
    }
    d.debugLog("Successfully performed modifier click");
    return {};
  }));
}

}  // namespace

// Stands outside the unnamed namespace so that other sources can call it too; the handlers above
// use it for the code of their key.
std::string getKeyCode(const std::string& key) { return cdp::keyCode(key); }

// Each handler's operation name reappears in its timeout text: "key combination operation" with a
// timeout of 5 reads "key combination operation timed out after 5 seconds". Renaming one in a
// handler means changing the error list here.
void registerKeyboardActions(ActionTable& table) {
  table.add(
      {.name = "key-combination",
       .area = "keyboard",
       .summary = "Presses the modifiers, taps the main key and releases the modifiers.",
       .description =
           "Presses the modifiers, taps the main key and releases the modifiers. `keys` is "
           "modifier names and a main key joined by `+`, blanks around each piece ignored: "
           "modifiers are alt, ctrl (control), meta (cmd, command) and shift, in any case; they "
           "are always pressed in the order Ctrl, Alt, Shift, Meta and released in reverse. Key "
           "names are those listed under [Keyboard](#keyboard).",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "keys",
                   .required = true,
                   .description = R"md(such as "Ctrl+A" or "Ctrl+Shift+Tab")md",
                   .missing = "keys parameter is required"},
                  timeoutParam("seconds allowed for the whole action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"invalid key combination format: <keys>", ErrorKind::invalidArgument,
                   "(no `+` in it)"},
                  {"unknown modifier key: <piece>", ErrorKind::invalidArgument},
                  {"key combination operation timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to send <Ctrl, Alt, Shift or Meta> key down: <cause>",
                   ErrorKind::protocol},
                  {"failed to send main key down: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"key-combination","params":{"keys":"Ctrl+A"}}'
# {"success":true})md"},
      keyCombination);

  // No invalidArgument error is listed, since specialKey passes on whatever name it is given.
  table.add(
      {.name = "special-key",
       .area = "keyboard",
       .summary = "Taps one named key, without modifiers.",
       .description = "Taps one named key, without modifiers. Key names are those listed under "
                      "[Keyboard](#keyboard); `key` is sent as written.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "key",
                   .required = true,
                   .description = R"md(the key's name, such as "Enter", "Escape" or "ArrowDown")md",
                   .missing = "key parameter is required"},
                  timeoutParam("seconds allowed for the action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"special key operation timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to send key down: <cause>", ErrorKind::protocol},
                  {"failed to send key up: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"special-key","params":{"key":"Enter"}}'
# {"success":true})md"},
      specialKey);

  // One timeout covers both the search and the click, unlike switch-iframe, where the second step
  // starts afresh. A slow search therefore leaves less time for the keys and the mouse.
  table.add(
      {.name = "modifier-click",
       .area = "keyboard",
       .summary = "Clicks the centre of the element with modifier keys held.",
       .description =
           "Holds modifier keys while clicking the left button at the centre of the element (as "
           "`hover` finds it), for example Ctrl+click or Shift+click. The element is searched "
           "for before the modifiers are checked, so an unknown modifier is reported only once "
           "the element was found.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the element",
                   .missing = "selector is required",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "modifiers",
                   .required = true,
                   .description =
                       R"md(modifier names joined by `+`, such as "ctrl" or "ctrl+shift")md",
                   .missing = "modifiers parameter is required"},
                  timeoutParam("seconds allowed for the whole action")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"modifier click operation timed out after <n> seconds", ErrorKind::timedOut,
                   "(also when the selector never matches)"},
                  {"unknown modifier: <piece in lower case>", ErrorKind::invalidArgument},
                  {"failed to find element with selector '<selector>': <cause>",
                   ErrorKind::javascriptError, "(at once, for a selector the browser rejects)"},
                  {"failed to send <Ctrl, Alt, Shift or Meta> key down: <cause>",
                   ErrorKind::protocol},
                  {"failed to press mouse button with modifiers: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"modifier-click","params":{"selector":"a#docs","modifiers":"ctrl"}}'
# {"success":true})md"},
      modifierClick);
}

}  // namespace brovik
