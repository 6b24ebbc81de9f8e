#pragma once

// Synthetic mouse and keyboard input to a tab.
//
//   Mouse mouse = Mouse::at(element);            // events land in the element's viewport
//   auto turn = element.page().toFront();        // hold the front only for the events
//   mouse.press(point, MouseButton::right, 1);
//   mouse.release(point, MouseButton::right, 1);
//
//   auto keyboard = Keyboard::of(page);
//   keyboard->down(Key::named("Enter"), 0);
//   keyboard->up(Key::named("Enter"), 0);
//
// Every event checks the handle's deadline right before it goes out, so work abandoned at a
// deadline sends nothing more. What a cut-short gesture still holds down (a button, keys) is
// let go with `letGo`, the one event allowed past the deadline, sent without waiting for its
// answer: a button or modifier left down in the browser would change what the next command
// does. A mouse aimed at an element keeps the page from completing a click, context menu or
// drop after the deadline (see `press`), so neither a late press nor the release of `letGo`
// acts on the page once the gesture has timed out.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

// ---- modifiers ----

// The protocol's modifier mask bits.
inline constexpr int kAlt = 1;
inline constexpr int kCtrl = 2;
inline constexpr int kMeta = 4;
inline constexpr int kShift = 8;

struct ModifierKey {
  int bit;
  std::string_view name;  // as messages name it: "Ctrl", "Alt", "Shift", "Meta"
  std::string_view key;   // the `key` of its key events
  std::string_view code;  // the `code` of its key events
};

// The modifiers in the order they go down (Ctrl, Alt, Shift, Meta); they come up in reverse.
const std::vector<ModifierKey>& modifierKeys();

// The bit of a modifier name: "alt"; "ctrl", "control"; "meta", "cmd", "command"; "shift"; in
// any case, surrounding white space ignored. Nullopt for anything else.
std::optional<int> modifierBit(std::string_view name);

// A key combination: modifier names and a main key joined by "+" ("Ctrl+Shift+A").
struct KeyCombination {
  int modifiers = 0;  // the mask (Alt 1, Ctrl 2, Meta 4, Shift 8)
  std::string key;    // the main key, trimmed, its case kept; may be empty ("Ctrl+")
};
// Fails with "invalid key combination format: %s" without a "+", "unknown modifier key: %s"
// (the trimmed piece in its own case) for a piece before the last that is no modifier.
Result<KeyCombination> parseKeyCombination(std::string_view keys);

// Modifier names joined by "+" ("ctrl+shift") as a mask. Fails with "unknown modifier: %s"
// (the piece trimmed and lower-cased) for any other piece, an empty one included.
Result<int> parseModifiers(std::string_view modifiers);

// ---- keys ----

// The physical key code (`code` of a key event) of a key name, matched without regard to
// case: "a" "KeyA", "7" "Digit7", "esc" "Escape", "?" "Slash". A name the table lacks is its
// own code, unchanged.
std::string keyCode(std::string_view name);

// The Windows virtual key code of a physical key code ("KeyA" 65, "Enter" 13, "ShiftLeft"
// 16), or 0 for a code without one. Chromium runs a key's default action (deleting, moving
// focus, editing shortcuts) only when the event carries it.
int virtualKeyCode(std::string_view code);

// One key of a key event: the `key` and `code` it carries (either may be empty).
struct Key {
  std::string key;
  std::string code;
  static Key named(std::string_view name) { return Key{std::string(name), keyCode(name)}; }
};

// The text a key types with `modifiers` held: Enter a carriage return, Space a blank, a key
// that is a single character that character; nothing with a modifier other than Shift held,
// and nothing for other keys.
std::string keyText(const Key& key, int modifiers);

// The Input.dispatchKeyEvent parameters of a key going down or up: `key`, `code` and
// `modifiers` (each left out when empty or 0), the virtual key code, and for a key that types
// something its `text` (a "keyDown"; a key that types nothing goes down as "rawKeyDown").
boost::json::object keyEvent(const Key& key, bool down, int modifiers);

// ---- the mouse ----

// The mean of a quad's four corners.
Point centreOf(const Quad& quad);

// The fields beyond type and position that an event carries; those unset are not sent.
struct MouseFields {
  std::optional<MouseButton> button;  // a move's button during a drag; set by press and release
  std::optional<int> clickCount;      // set by press and release
  std::optional<int> modifiers;
  std::optional<int> buttons;  // the mask of buttons held (left 1, right 2, middle 4)
  bool deltas = true;          // `deltaX` and `deltaY` (0 except for the wheel)
};

class Mouse {
 public:
  // Events for the viewport of the page handle's frame.
  static Result<Mouse> of(const Page& page);
  // Events for the viewport `element` lives in (the tab's, or an out-of-process iframe's).
  static Mouse at(const Element& element);

  const Page& page() const { return page_; }
  const std::string& sessionId() const { return session_; }

  Status move(Point at, MouseFields fields = {});
  // For a mouse aimed at an element under a deadline, the first press first installs a guard
  // in the element's page: what the press leads to there after the deadline (a click, double
  // click, auxiliary click, context menu or drop) is kept from the page.
  Status press(Point at, MouseButton button, int clickCount, MouseFields fields = {});
  Status release(Point at, MouseButton button, int clickCount, MouseFields fields = {});
  // A move to `at` and the press there, sent together: a move alone is answered only at the
  // renderer's next frame, while a press right behind it has the renderer handle both at
  // once, in order. The first failure is reported.
  Status moveAndPress(Point at, MouseFields moveFields, MouseButton button, int clickCount,
                      MouseFields pressFields);
  Status wheel(Point at, double deltaX, double deltaY);
  // Input.dispatchDragEvent: "dragEnter", "dragOver", "drop" or "dragCancel" with the data of
  // an intercepted drag.
  Status drag(std::string_view type, Point at, const boost::json::object& data, int modifiers = 0);

  // Cancels a native drag entered and not yet dropped, and releases a button pressed and not
  // yet released, where the pointer is, whatever the deadline says (see the top of this file).
  void letGo();

 private:
  Mouse(Page page, std::string sessionId)
      : page_(std::move(page)), session_(std::move(sessionId)) {}
  Status send(std::string_view method, boost::json::object params);
  Status guardLateCompletion();

  Page page_;
  std::string session_;
  std::optional<Element> target_;  // the element aimed at, whose page the guard goes into
  bool guarded_ = false;
  Point last_;
  std::optional<MouseFields> held_;              // the press of a button still down
  std::optional<boost::json::object> dragging_;  // the data of a native drag entered
};

// While one lives, native drags (HTML drag and drop) that mouse input starts in the session of
// `mouse` are not run by the browser but handed over as Input.dragIntercepted, so that
// drag events can carry them to the drop point. Ends interception when it goes.
class DragInterception {
 public:
  // Never fails: with a browser that cannot intercept, the watch just never sees a drag.
  static std::unique_ptr<DragInterception> start(const Mouse& mouse);
  ~DragInterception();
  DragInterception(const DragInterception&) = delete;
  DragInterception& operator=(const DragInterception&) = delete;

  // The drag's data once the browser has intercepted one.
  std::optional<boost::json::object> intercepted() const;

 private:
  struct Seen;
  DragInterception() = default;
  Page page_;
  std::string session_;
  bool enabled_ = false;
  std::shared_ptr<Seen> seen_;
  std::shared_ptr<Subscription> subscription_;
};

// ---- the keyboard ----

class Keyboard {
 public:
  // Key events for the page handle's frame.
  static Result<Keyboard> of(const Page& page);

  const Page& page() const { return page_; }

  Status down(const Key& key, int modifiers);
  Status up(const Key& key, int modifiers);
  // Sends the key-up of every key still down, the last pressed first (see the top of this
  // file).
  void letGo();

 private:
  Keyboard(Page page, std::string sessionId)
      : page_(std::move(page)), session_(std::move(sessionId)) {}
  Status send(const Key& key, bool down, int modifiers, const Deadline& deadline);

  Page page_;
  std::string session_;
  std::vector<std::pair<Key, int>> held_;  // keys down, with the mask they went down with
};

}  // namespace brovik::cdp
