/*
 * Translates key names and mouse gestures into DevTools input events and keeps enough state to
 * undo a gesture that is cut short. Mouse and Keyboard each bind a page to one session, check the
 * deadline before sending, and note a press or drag as held before its event goes out; a
 * successful release clears the note. Whatever is still held when a gesture fails is let go by
 * letGo, which waits for no answer. For a mouse aimed at an element, a guard script goes into the
 * page ahead of the first press made under a deadline. Drag interception subscribes to its event
 * before switching the browser's interception on.
 */
#include "daemon/cdp/input.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "daemon/cdp/session.h"

namespace brovik::cdp {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Installed in the element's window right before a press: once the press has reached the page,
// the click, double click, auxiliary click, context menu or drop it leads to is kept from the
// page if it comes after the gesture's deadline. A busy page handles input late, so a press
// sent in time (or the release that lets go of it) can still complete there after the timeout
// reply, and a client that retries would act twice. Removed after the gesture's mouseup or
// dragend, or at a later press or key that is not the gesture's.
constexpr std::string_view kLateGuardScript = R"((cutoffIn) => {
  const view = (this.ownerDocument || this).defaultView;
  if (!view) return;
  const clock = view.performance, cutoff = clock.now() + cutoffIn;
  const completing = ['click', 'dblclick', 'auxclick', 'contextmenu', 'drop'];
  const types = [...completing, 'mousedown', 'mouseup', 'dragend', 'keydown'];
  let pressed = false;
  const remove = () => types.forEach((type) => view.removeEventListener(type, judge, true));
  const judge = (event) => {
    if (!event.isTrusted) return;
    if (event.type === 'mousedown' || event.type === 'keydown') {
      if (pressed || event.timeStamp > cutoff) remove();
      else if (event.type === 'mousedown') pressed = true;
      return;
    }
    if (!pressed) return;
    if (completing.includes(event.type) && clock.now() > cutoff) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
    if (event.type === 'mouseup' || event.type === 'dragend') setTimeout(remove, 0);
  };
  types.forEach((type) => view.addEventListener(type, judge, true));
})";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the argument, so it must not outlive that text. Text made up of blanks
// alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Pieces between "+" signs, empty ones kept.
std::vector<std::string_view> pieces(std::string_view text) {
  // N plus signs give N + 1 pieces: "a++" gives "a", "" and "", and an empty text gives one empty
  // piece, so the list never comes back empty.
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    out.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) return out;
    start = plus + 1;
  }
}

// Key names (lower case) and their codes.
const std::map<std::string, std::string, std::less<>>& keyTable() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> t;
    // The offset within the alphabet carries over to upper case: 'c' - 'a' is 2, and 2 + 'A' is
    // 'C', so "c" maps to "KeyC".
    for (char c = 'a'; c <= 'z'; ++c)
      t[std::string(1, c)] = std::string("Key") + static_cast<char>(c - 'a' + 'A');
    for (char c = '0'; c <= '9'; ++c) t[std::string(1, c)] = std::string("Digit") + c;
    for (int n = 1; n <= 12; ++n) t["f" + std::to_string(n)] = "F" + std::to_string(n);
    // Aliases and the two characters of one physical key share a code, as ";" and ":" do. The code
    // alone does not tell which was meant; the key's own text does.
    const std::pair<const char*, const char*> named[] = {
        {"enter", "Enter"},
        {"return", "Enter"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"tab", "Tab"},
        {"space", "Space"},
        {" ", "Space"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"ins", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pgup", "PageUp"},
        {"pagedown", "PageDown"},
        {"pgdn", "PageDown"},
        {"arrowup", "ArrowUp"},
        {"up", "ArrowUp"},
        {"arrowdown", "ArrowDown"},
        {"down", "ArrowDown"},
        {"arrowleft", "ArrowLeft"},
        {"left", "ArrowLeft"},
        {"arrowright", "ArrowRight"},
        {"right", "ArrowRight"},
        {";", "Semicolon"},
        {":", "Semicolon"},
        {"=", "Equal"},
        {"+", "Equal"},
        {",", "Comma"},
        {"<", "Comma"},
        {"-", "Minus"},
        {"_", "Minus"},
        {".", "Period"},
        {">", "Period"},
        {"/", "Slash"},
        {"?", "Slash"},
        {"`", "Backquote"},
        {"~", "Backquote"},
        {"[", "BracketLeft"},
        {"{", "BracketLeft"},
        {"\\", "Backslash"},
        {"|", "Backslash"},
        {"]", "BracketRight"},
        {"}", "BracketRight"},
        {"'", "Quote"},
        {"\"", "Quote"},
    };
    for (const auto& [name, code] : named) t[name] = code;
    return t;
  }();
  return table;
}

// Whether `text` is exactly one UTF-8 encoded character.
bool oneCharacter(std::string_view text) {
  if (text.empty()) return false;
  auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the expected length, which must equal the whole size: 0xC3 announces 2
  // bytes, so "é" passes and "éa" does not. A continuation byte in front gives 0, which no
  // non-empty text matches. The bytes after the lead are not examined.
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return length == text.size();
}

// Optional fields are left out of the event when unset rather than sent as zero, so each caller
// decides which ones the browser sees.
json::object mouseEvent(std::string_view type, Point at, const MouseFields& fields) {
  json::object event{{"type", type}, {"x", at.x}, {"y", at.y}};
  if (fields.deltas) {
    event["deltaX"] = 0;
    event["deltaY"] = 0;
  }
  if (fields.button) event["button"] = buttonName(*fields.button);
  if (fields.clickCount) event["clickCount"] = *fields.clickCount;
  if (fields.modifiers) event["modifiers"] = *fields.modifiers;
  if (fields.buttons) event["buttons"] = *fields.buttons;
  return event;
}

}  // namespace

// ---- modifiers -----------------------------------------------------------------------------

const std::vector<ModifierKey>& modifierKeys() {
  static const std::vector<ModifierKey> keys = {
      {kCtrl, "Ctrl", "Control", "ControlLeft"},
      {kAlt, "Alt", "Alt", "AltLeft"},
      {kShift, "Shift", "Shift", "ShiftLeft"},
      {kMeta, "Meta", "Meta", "MetaLeft"},
  };
  return keys;
}

// Ignores case and surrounding blanks. An empty name matches nothing, which is how both parsers
// below come to refuse empty pieces.
std::optional<int> modifierBit(std::string_view name) {
  std::string n = lower(trimmed(name));
  if (n == "alt") return kAlt;
  if (n == "ctrl" || n == "control") return kCtrl;
  if (n == "meta" || n == "cmd" || n == "command") return kMeta;
  if (n == "shift") return kShift;
  return std::nullopt;
}

// Every piece but the last must be a modifier and the last is the key: "Ctrl+Shift+a" sets two
// bits and the key "a". In "Ctrl++" the middle piece is empty and is refused as a modifier; the
// plus key is written by its name or code instead. Repeating a modifier changes nothing, since the
// bits are or-ed.
Result<KeyCombination> parseKeyCombination(std::string_view keys) {
  auto parts = pieces(keys);
  if (parts.size() < 2)
    return failf(ErrorKind::invalidArgument, "invalid key combination format: {}", keys);
  KeyCombination combination;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto piece = trimmed(parts[i]);
    auto bit = modifierBit(piece);
    if (!bit) return failf(ErrorKind::invalidArgument, "unknown modifier key: {}", piece);
    combination.modifiers |= *bit;
  }
  combination.key = std::string(trimmed(parts.back()));
  return combination;
}

// Here every piece has to be a modifier. An empty string counts as one empty piece and fails, so a
// caller with no modifiers must not pass it.
Result<int> parseModifiers(std::string_view modifiers) {
  int mask = 0;
  for (auto part : pieces(modifiers)) {
    std::string piece = lower(trimmed(part));
    auto bit = modifierBit(piece);
    if (!bit) return failf(ErrorKind::invalidArgument, "unknown modifier: {}", piece);
    mask |= *bit;
  }
  return mask;
}

// ---- keys ----------------------------------------------------------------------------------

std::string keyCode(std::string_view name) {
  // A name missing from the table comes back unchanged, with its case kept, so a caller may also
  // pass a code directly: "KeyA" is looked up as "keya", not found, and returned as "KeyA".
  const auto& table = keyTable();
  if (auto found = table.find(lower(name)); found != table.end()) return found->second;
  return std::string(name);
}

int virtualKeyCode(std::string_view code) {
  // For letters and digits the virtual key code equals the ASCII value of the upper case
  // character: "KeyA" gives 65 and "Digit7" gives 55.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return code[3];
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5];
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    // A character that is not a digit sets n to -1000. With at most two characters, a digit after
    // it only drives n further down, so the range check below rejects the name. "F12" gives 1,
    // then 12, and so 123.
    for (char c : code.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -1000;
    if (n >= 1 && n <= 12) return 111 + n;
  }
  static const std::map<std::string_view, int> named = {
      {"Enter", 13},         {"Escape", 27},     {"Tab", 9},           {"Space", 32},
      {"Backspace", 8},      {"Delete", 46},     {"Insert", 45},       {"Home", 36},
      {"End", 35},           {"PageUp", 33},     {"PageDown", 34},     {"ArrowLeft", 37},
      {"ArrowUp", 38},       {"ArrowRight", 39}, {"ArrowDown", 40},    {"Semicolon", 186},
      {"Equal", 187},        {"Comma", 188},     {"Minus", 189},       {"Period", 190},
      {"Slash", 191},        {"Backquote", 192}, {"BracketLeft", 219}, {"Backslash", 220},
      {"BracketRight", 221}, {"Quote", 222},     {"ShiftLeft", 16},    {"ControlLeft", 17},
      {"AltLeft", 18},       {"MetaLeft", 91},
  };
  // 0 stands for "no known code", and keyEvent then leaves both virtual key fields out.
  auto found = named.find(code);
  return found == named.end() ? 0 : found->second;
}

std::string keyText(const Key& key, int modifiers) {
  // With Ctrl, Alt or Meta held the key is a shortcut and types nothing. Shift is let through but
  // not applied: key.key must already be the shifted character, "A" and not "a".
  if (modifiers & ~kShift) return {};
  if (key.code == "Enter") return "\r";
  if (key.code == "Space") return " ";
  if (key.code == "Tab") return {};  // moves focus; types nothing
  // Names longer than one character, such as "ArrowLeft", type no text.
  if (oneCharacter(key.key)) return key.key;
  return {};
}

// The text decides the type of a press: "a" alone is a "keyDown" with text "a", while with Ctrl it
// has no text and becomes a "rawKeyDown". A release carries no text in either case.
json::object keyEvent(const Key& key, bool down, int modifiers) {
  std::string text = down ? keyText(key, modifiers) : "";
  json::object event{{"type", !down ? "keyUp" : text.empty() ? "rawKeyDown" : "keyDown"}};
  if (modifiers) event["modifiers"] = modifiers;
  if (!key.code.empty()) event["code"] = key.code;
  if (!key.key.empty()) event["key"] = key.key;
  if (int vk = virtualKeyCode(key.code)) {
    event["windowsVirtualKeyCode"] = vk;
    event["nativeVirtualKeyCode"] = vk;
  }
  if (!text.empty()) {
    event["text"] = text;
    event["unmodifiedText"] = text;
  }
  return event;
}

// ---- the mouse -----------------------------------------------------------------------------

Point centreOf(const Quad& quad) {
  // Averages the four corners, which also works for a rotated box: (0,0), (10,0), (10,20) and
  // (0,20) sum to (20,40) and give (5,10).
  Point sum;
  for (const Point& corner : quad) {
    sum.x += corner.x;
    sum.y += corner.y;
  }
  return Point{sum.x * 0.25, sum.y * 0.25};
}

// The session is looked up once and kept, so all events of the gesture go to the same one.
Result<Mouse> Mouse::of(const Page& page) {
  auto session = page.session();
  if (!session) return fail(session.error());
  return Mouse(page, *session);
}

// Setting the target is what makes the late guard possible, since the script is called on that
// element to reach its window.
Mouse Mouse::at(const Element& element) {
  Mouse mouse(element.page(), element.sessionId());
  mouse.target_ = element;
  return mouse;
}

Status Mouse::guardLateCompletion() {
  // Without an element there is no window to guard, and without a deadline nothing can come late.
  // Once installed, the guard is not installed again by this mouse.
  if (!target_ || guarded_ || !page_.deadline().isSet()) return {};
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  // The time left is sent rather than a point in time, because the page adds it to its own clock,
  // which does not share our clock's origin.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(page_.deadline().remaining());
  auto installed = target_->callFunction(kLateGuardScript, {static_cast<int64_t>(left.count())});
  if (!installed) return fail(installed.error());
  // Set only after success, so a failed installation is tried again at the next press.
  guarded_ = true;
  return {};
}

Status Mouse::send(std::string_view method, json::object params) {
  // Checked here as well as in the connection: nothing goes out once the deadline has passed.
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  auto sent = page_.sessionOf(session_).call(method, params, page_.bound());
  if (!sent) return fail(sent.error());
  return {};
}

Status Mouse::move(Point at, MouseFields fields) {
  // Noted before sending: if the answer never comes, letGo still acts where the pointer may
  // already be.
  last_ = at;
  return send("Input.dispatchMouseEvent", mouseEvent("mouseMoved", at, fields));
}

Status Mouse::press(Point at, MouseButton button, int clickCount, MouseFields fields) {
  fields.button = button;
  fields.clickCount = clickCount;
  // The guard must be in the page before the press can reach it. Installing it takes a round trip,
  // hence the second look at the deadline; returning there leaves held_ alone, as no press was
  // sent.
  if (auto guarded = guardLateCompletion(); !guarded) return guarded;
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  last_ = at;
  // Held from here on: a press whose answer never comes may still have landed.
  held_ = fields;
  return send("Input.dispatchMouseEvent", mouseEvent("mousePressed", at, fields));
}

Status Mouse::release(Point at, MouseButton button, int clickCount, MouseFields fields) {
  fields.button = button;
  fields.clickCount = clickCount;
  last_ = at;
  auto sent = send("Input.dispatchMouseEvent", mouseEvent("mouseReleased", at, fields));
  // A failed release keeps held_, so letGo sends another one.
  if (sent) held_.reset();
  return sent;
}

// Starts both events before waiting for either answer, which saves a round trip between moving and
// pressing. The guard comes first, since the press follows too closely to fit it in between.
Status Mouse::moveAndPress(Point at, MouseFields moveFields, MouseButton button, int clickCount,
                           MouseFields pressFields) {
  if (auto guarded = guardLateCompletion(); !guarded) return guarded;
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  Session session = page_.sessionOf(session_);
  last_ = at;
  auto moving = session.start("Input.dispatchMouseEvent", mouseEvent("mouseMoved", at, moveFields),
                              page_.bound());
  pressFields.button = button;
  pressFields.clickCount = clickCount;
  // Only the move has gone out here, so the button is not marked as held.
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  held_ = pressFields;  // see press()
  auto pressing = session.start("Input.dispatchMouseEvent",
                                mouseEvent("mousePressed", at, pressFields), page_.bound());
  // Both answers are collected before either is judged, because what to repeat depends on the
  // pair.
  auto moved = moving.wait();
  auto pressed = pressing.wait();
  auto refused = [](const Result<json::object>& reply) {
    return !reply && reply.error().is(ErrorKind::notAttached);
  };
  // Refused while the page was between documents: the browser ran neither; again, one by one.
  if (refused(moved) && refused(pressed)) {
    if (auto again = move(at, moveFields); !again) return again;
    return press(at, button, clickCount, pressFields);
  }
  // A move that failed for another reason fails the gesture even if the press went through; held_
  // is still set then, so letGo can release the button.
  if (!moved && !refused(moved)) return fail(moved.error());
  // Only the press was refused: the move need not be repeated. If only the move was refused, the
  // result of the press decides.
  if (refused(pressed)) return press(at, button, clickCount, pressFields);
  if (!pressed) return fail(pressed.error());
  return {};
}

Status Mouse::wheel(Point at, double deltaX, double deltaY) {
  last_ = at;
  // With no fields given, mouseEvent adds no deltas of its own; the real ones are set here.
  json::object event = mouseEvent("mouseWheel", at, {});
  event["deltaX"] = deltaX;
  event["deltaY"] = deltaY;
  return send("Input.dispatchMouseEvent", std::move(event));
}

Status Mouse::drag(std::string_view type, Point at, const json::object& data, int modifiers) {
  json::object event{{"type", type}, {"x", at.x}, {"y", at.y}, {"data", data}};
  if (modifiers) event["modifiers"] = modifiers;
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  last_ = at;
  // A drop or a cancel ends the drag. Any other type records the data before sending, so that
  // letGo can cancel a drag whose answer never came, and a failed ending keeps the earlier record
  // for the same purpose.
  bool ends = type == "drop" || type == "dragCancel";
  if (!ends) dragging_ = data;
  auto sent = send("Input.dispatchDragEvent", std::move(event));
  if (sent && ends) dragging_.reset();
  return sent;
}

void Mouse::letGo() {
  // Sent without waiting for the answers: a busy page answers only once it has handled them,
  // and the gesture's reply is due at its deadline. The guard keeps the release from clicking.
  // A plain send goes out also for a client that went away.
  if (dragging_)
    page_.connection().send(
        session_, "Input.dispatchDragEvent",
        {{"type", "dragCancel"}, {"x", last_.x}, {"y", last_.y}, {"data", *dragging_}});
  // Reuses the fields of the press, so the release names the same button and click count, at the
  // last known position. It follows the cancel, so the drag ends before the button comes up.
  if (held_)
    page_.connection().send(session_, "Input.dispatchMouseEvent",
                            mouseEvent("mouseReleased", last_, *held_));
  dragging_.reset();
  held_.reset();
}

// ---- drag interception ---------------------------------------------------------------------

struct DragInterception::Seen {
  // Guards `data`, which the event callback writes and intercepted() reads.
  std::mutex mu;
  std::optional<json::object> data;
};

std::unique_ptr<DragInterception> DragInterception::start(const Mouse& mouse) {
  std::unique_ptr<DragInterception> watch(new DragInterception);
  watch->page_ = mouse.page();
  watch->session_ = mouse.sessionId();
  // Shared with the callback, which holds its own reference and so can still write here if it runs
  // while the watch is going away.
  watch->seen_ = std::make_shared<Seen>();
  // Subscribing before the command below means that no drag intercepted right after it is missed.
  watch->subscription_ = mouse.page().connection().subscribe(
      mouse.sessionId(), [seen = watch->seen_](const Event& event) {
        if (event.method != "Input.dragIntercepted") return;
        const auto* data = event.params.if_contains("data");
        std::lock_guard lock(seen->mu);
        // An event without usable data still stores an empty object, so a caller can tell an
        // intercepted drag from none at all. A later event replaces an earlier one.
        seen->data = data && data->is_object() ? data->get_object() : json::object();
      });
  if (mouse.page().deadline().passed()) return watch;
  // A browser that cannot intercept drags still gets the mouse events.
  watch->enabled_ = mouse.page()
                        .sessionOf(mouse.sessionId())
                        .call("Input.setInterceptDrags", {{"enabled", true}}, mouse.page().bound())
                        .has_value();
  return watch;
}

DragInterception::~DragInterception() {
  subscription_.reset();
  // Also past the deadline or the client, and not waited for (as Mouse::letGo): left on, the
  // tab's own drags would wait for us forever.
  if (enabled_) page_.connection().send(session_, "Input.setInterceptDrags", {{"enabled", false}});
}

std::optional<json::object> DragInterception::intercepted() const {
  // Returns a copy made under the lock, empty until an event has arrived; it does not wait for
  // one.
  std::lock_guard lock(seen_->mu);
  return seen_->data;
}

// ---- the keyboard --------------------------------------------------------------------------

Result<Keyboard> Keyboard::of(const Page& page) {
  auto session = page.session();
  if (!session) return fail(session.error());
  return Keyboard(page, *session);
}

// Unlike Mouse::send, this does not look at the deadline itself: down and up do so first, before
// held_ changes.
Status Keyboard::send(const Key& key, bool down, int modifiers, const Deadline& deadline) {
  auto sent = page_.sessionOf(session_).call("Input.dispatchKeyEvent",
                                             keyEvent(key, down, modifiers), deadline);
  if (!sent) return fail(sent.error());
  return {};
}

Status Keyboard::down(const Key& key, int modifiers) {
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  // Recorded before sending, as with a mouse press: a key whose answer is lost may still be down.
  // The modifiers are kept for the release that letGo would send.
  held_.emplace_back(key, modifiers);
  return send(key, true, modifiers, page_.bound());
}

Status Keyboard::up(const Key& key, int modifiers) {
  if (page_.deadline().passed()) return fail(deadlineExceeded());
  auto sent = send(key, false, modifiers, page_.bound());
  if (sent) {
    auto same = [&](const auto& held) {
      // Modifiers are not compared, since they may have changed between the press and the release
      // of the same key.
      return held.first.key == key.key && held.first.code == key.code;
    };
    // Searches from the newest press, so a key pressed twice loses its latest entry. A reverse
    // iterator's base() lies one past its element, so next(it).base() is the element itself: with
    // Ctrl and then "a" held, releasing "a" erases index 1.
    if (auto it = std::find_if(held_.rbegin(), held_.rend(), same); it != held_.rend())
      held_.erase(std::next(it).base());
  }
  return sent;
}

// Releases in reverse order of pressing: after Ctrl and then "a", the "a" comes up first, while
// Ctrl is still down.
void Keyboard::letGo() {
  // Not waited for, and sent also for a client that went away, as Mouse::letGo.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    page_.connection().send(session_, "Input.dispatchKeyEvent",
                            keyEvent(it->first, false, it->second));
  held_.clear();
}

}  // namespace brovik::cdp
