// Keyboard input: key combinations, special keys and clicks with modifiers held.
#include "daemon/cdp/input.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_centre.h"

namespace brovik {

namespace {

// The modifiers of `mask` going down (Ctrl, Alt, Shift, Meta) or up (the reverse order).
Status pressModifiers(cdp::Keyboard& keyboard, int mask) {
  for (const auto& modifier : cdp::modifierKeys()) {
    if (!(mask & modifier.bit)) continue;
    cdp::Key key{std::string(modifier.key), std::string(modifier.code)};
    if (auto sent = keyboard.down(key, mask); !sent)
      return fail(wrap(fmt::format("failed to send {} key down", modifier.name), sent.error()));
  }
  return {};
}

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
  for (const auto& modifier : cdp::modifierKeys())
    if (mask & modifier.bit) return fmt::format("failed to send {} key down", modifier.name);
  return std::string(otherwise);
}

}  // namespace

std::string Daemon::getKeyCode(const std::string& key) { return cdp::keyCode(key); }

// ---- operations ----------------------------------------------------------------------------

Status Daemon::keyCombination(const std::string& tabID, const std::string& keys, int timeout) {
  debugLog("Sending key combination: {}", keys);
  return runAction(timeout, "key combination operation",
                   [this, tabID, keys](const cdp::Deadline& deadline) {
                     return performKeyCombination(tabID, keys, deadline);
                   });
}

Status Daemon::specialKey(const std::string& tabID, const std::string& key, int timeout) {
  debugLog("Sending special key: {}", key);
  return runAction(timeout, "special key operation",
                   [this, tabID, key](const cdp::Deadline& deadline) {
                     return performSpecialKey(tabID, key, deadline);
                   });
}

Status Daemon::modifierClick(const std::string& tabID, const std::string& selector,
                             const std::string& modifiers, int timeout) {
  debugLog("Performing modifier click on element: {} with modifiers: {}", selector, modifiers);
  return runAction(timeout, "modifier click operation",
                   [this, tabID, selector, modifiers](const cdp::Deadline& deadline) {
                     return performModifierClick(tabID, selector, modifiers, deadline);
                   });
}

// ---- workers -------------------------------------------------------------------------------

Status Daemon::performKeyCombination(const std::string& tabID, const std::string& keys,
                                     const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto combination = cdp::parseKeyCombination(keys);
  if (!combination) return fail(combination.error());
  int mask = combination->modifiers;
  cdp::Key main{combination->key, getKeyCode(combination->key)};

  std::string first = firstKeyDown(mask, "failed to send main key down");
  auto keyboard = cdp::Keyboard::of(page->withDeadline(deadline));
  if (!keyboard) return fail(wrap(first, keyboard.error()));
  auto front = keyboard->page().toFront();
  if (!front) return fail(wrap(first, front.error()));
  auto sequence = [&]() -> Status {
    if (auto pressed = pressModifiers(*keyboard, mask); !pressed) return pressed;
    if (auto down = keyboard->down(main, mask); !down)
      return fail(wrap("failed to send main key down", down.error()));
    if (auto up = keyboard->up(main, mask); !up)
      return fail(wrap("failed to send main key up", up.error()));
    return releaseModifiers(*keyboard, mask);
  };
  if (auto sent = sequence(); !sent) {
    keyboard->letGo();
    return sent;
  }
  debugLog("Successfully sent key combination");
  return {};
}

Status Daemon::performSpecialKey(const std::string& tabID, const std::string& key,
                                 const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  cdp::Key named{key, getKeyCode(key)};
  auto keyboard = cdp::Keyboard::of(page->withDeadline(deadline));
  if (!keyboard) return fail(wrap("failed to send key down", keyboard.error()));
  auto front = keyboard->page().toFront();
  if (!front) return fail(wrap("failed to send key down", front.error()));
  if (auto down = keyboard->down(named, 0); !down) {
    keyboard->letGo();
    return fail(wrap("failed to send key down", down.error()));
  }
  if (auto up = keyboard->up(named, 0); !up) {
    keyboard->letGo();
    return fail(wrap("failed to send key up", up.error()));
  }
  debugLog("Successfully sent special key");
  return {};
}

Status Daemon::performModifierClick(const std::string& tabID, const std::string& selector,
                                    const std::string& modifiers, const cdp::Deadline& deadline) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  cdp::Page bounded = page->withDeadline(deadline);
  auto target = findElementCentre(bounded, selector);
  if (!target) return fail(target.error());
  auto mask = cdp::parseModifiers(modifiers);
  if (!mask) return fail(mask.error());

  std::string first = firstKeyDown(*mask, "failed to press mouse button with modifiers");
  auto keyboard = cdp::Keyboard::of(bounded);
  if (!keyboard) return fail(wrap(first, keyboard.error()));
  auto mouse = cdp::Mouse::at(target->element);
  auto front = bounded.toFront();
  if (!front) return fail(wrap(first, front.error()));
  auto sequence = [&]() -> Status {
    if (auto pressed = pressModifiers(*keyboard, *mask); !pressed) return pressed;
    cdp::MouseFields held;
    held.modifiers = *mask;
    if (auto down = mouse.press(target->centre, cdp::MouseButton::left, 1, held); !down)
      return fail(wrap("failed to press mouse button with modifiers", down.error()));
    if (auto up = mouse.release(target->centre, cdp::MouseButton::left, 1, held); !up)
      return fail(wrap("failed to release mouse button with modifiers", up.error()));
    return releaseModifiers(*keyboard, *mask);
  };
  if (auto sent = sequence(); !sent) {
    mouse.letGo();
    keyboard->letGo();
    return sent;
  }
  debugLog("Successfully performed modifier click");
  return {};
}

}  // namespace brovik
