// The key table, modifier parsing and the key events built from them.
#include "daemon/cdp/input.h"

#include <gtest/gtest.h>

#include <set>

#include "daemon/actions/keyboard.h"
#include "daemon/base/json_writer.h"

namespace brovik {
namespace {

TEST(KeyTable, EveryNameAndItsCode) {
  std::vector<std::pair<std::string, std::string>> table;
  for (char c = 'a'; c <= 'z'; ++c)
    table.emplace_back(std::string(1, c), std::string("Key") + char(c - 'a' + 'A'));
  for (char c = '0'; c <= '9'; ++c) table.emplace_back(std::string(1, c), std::string("Digit") + c);
  for (int n = 1; n <= 12; ++n)
    table.emplace_back("F" + std::to_string(n), "F" + std::to_string(n));
  const std::pair<const char*, const char*> named[] = {
      {"Enter", "Enter"},
      {"Return", "Enter"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Tab", "Tab"},
      {"Space", "Space"},
      {" ", "Space"},
      {"Backspace", "Backspace"},
      {"Delete", "Delete"},
      {"Del", "Delete"},
      {"Insert", "Insert"},
      {"Ins", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "PageUp"},
      {"PgUp", "PageUp"},
      {"PageDown", "PageDown"},
      {"PgDn", "PageDown"},
      {"ArrowUp", "ArrowUp"},
      {"Up", "ArrowUp"},
      {"ArrowDown", "ArrowDown"},
      {"Down", "ArrowDown"},
      {"ArrowLeft", "ArrowLeft"},
      {"Left", "ArrowLeft"},
      {"ArrowRight", "ArrowRight"},
      {"Right", "ArrowRight"},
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
  for (const auto& [name, code] : named) table.emplace_back(name, code);
  ASSERT_EQ(table.size(), 96u);
  for (const auto& [name, code] : table) {
    EXPECT_EQ(getKeyCode(name), code) << name;
    std::string upper = name, lower = name;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(getKeyCode(upper), code) << upper;
    EXPECT_EQ(getKeyCode(lower), code) << lower;
    // Every code of the table has its virtual key code, so its default action runs.
    EXPECT_NE(cdp::virtualKeyCode(code), 0) << code;
  }
  // Not in the table: the name itself, its case kept.
  for (const char* name : {"MediaPlayPause", "F13", "", "  a", "é", "Key"})
    EXPECT_EQ(getKeyCode(name), name);
}

// Zero stands for a code without a virtual key. The argument is a code such as "Escape", not a key
// name, so "esc" gives 0 although getKeyCode accepts it. Function keys count up from F1, so F12 is
// 112 + 11 = 123, and F0, F13 and Fx fall outside the range.
TEST(KeyTable, VirtualKeyCodes) {
  const std::pair<const char*, int> cases[] = {
      {"KeyA", 65},   {"KeyZ", 90},      {"Digit0", 48},      {"Digit9", 57},  {"F1", 112},
      {"F12", 123},   {"Enter", 13},     {"Backspace", 8},    {"Tab", 9},      {"ArrowDown", 40},
      {"Quote", 222}, {"ShiftLeft", 16}, {"ControlLeft", 17}, {"AltLeft", 18}, {"MetaLeft", 91},
      {"F13", 0},     {"F0", 0},         {"Fx", 0},           {"esc", 0},      {"", 0},
  };
  for (const auto& [code, vk] : cases) EXPECT_EQ(cdp::virtualKeyCode(code), vk) << code;
}

// Each modifier is one bit, so a set of them is the OR of its bits. Case and surrounding blanks or
// tabs are ignored, but a blank inside a name makes it unknown, and an unknown or empty name gives
// no value instead of 0.
TEST(ModifierNames, Bits) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"alt", 1},
      {"ALT", 1},
      {"ctrl", 2},
      {" Control\t", 2},
      {"meta", 4},
      {"Cmd", 4},
      {"COMMAND", 4},
      {"shift", 8},
      {"Hyper", std::nullopt},
      {"", std::nullopt},
      {"ctr l", std::nullopt},
      {"option", std::nullopt},
  };
  for (const auto& [name, bit] : cases) EXPECT_EQ(cdp::modifierBit(name), bit) << name;
}

// The part after the last plus is the key, trimmed but with its case kept, and each part before it
// must name a modifier. "Ctrl+Shift+A" gives 2 | 8 = 10 and the key "A". "Ctrl+" is accepted with
// an empty key, while "Ctrl++" leaves an empty part in modifier position and fails.
TEST(ModifierNames, KeyCombinations) {
  struct Case {
    const char* keys;
    int mask;
    const char* key;
    // An empty text means the combination must parse, and then mask and key are compared.
    const char* error;
  };
  const Case cases[] = {
      {"Ctrl+Shift+A", 10, "A", ""},
      {" ctrl + a ", 2, "a", ""},
      {"Shift+Alt+x", 9, "x", ""},
      {"Cmd+c", 4, "c", ""},
      {"Meta+c", 4, "c", ""},
      {"COMMAND+c", 4, "c", ""},
      {"ctrl+CTRL+control+v", 2, "v", ""},  // named more than once, counted once
      {"Ctrl+", 2, "", ""},
      {"Ctrl+Return", 2, "Return", ""},
      {"a", 0, "", "invalid key combination format: a"},
      {"", 0, "", "invalid key combination format: "},
      {"Hyper+A", 0, "", "unknown modifier key: Hyper"},
      {"Ctrl+ Hyper +A", 0, "", "unknown modifier key: Hyper"},
      {"Ctrl++", 0, "", "unknown modifier key: "},
      {"+a", 0, "", "unknown modifier key: "},
  };
  for (const auto& c : cases) {
    auto parsed = cdp::parseKeyCombination(c.keys);
    // Looks at the first character of the expected error, which is the terminator when no error is
    // expected.
    if (*c.error) {
      ASSERT_FALSE(parsed) << c.keys;
      EXPECT_EQ(parsed.error().message, c.error);
      continue;
    }
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(parsed) << c.keys << ": " << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.mask) << c.keys;
    EXPECT_EQ(parsed->key, c.key) << c.keys;
  }
}

// Here every part must be a modifier, with no key at the end, so a trailing plus is an error. "
// META + shift " gives 4 | 8 = 12. Repeats are ORed, so three names for bit 4 still give 4. Unlike
// parseKeyCombination, the error quotes the name in lower case: "Foo" is reported as "foo".
TEST(ModifierNames, ModifierLists) {
  const std::pair<const char*, int> good[] = {
      {"shift", 8}, {"Ctrl+Alt", 3}, {" META + shift ", 12}, {"cmd+command+meta", 4}};
  for (const auto& [text, mask] : good) {
    auto parsed = cdp::parseModifiers(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, mask) << text;
  }
  const std::pair<const char*, const char*> bad[] = {{"Ctrl+Foo", "unknown modifier: foo"},
                                                     {"ctrl+", "unknown modifier: "},
                                                     {" FOO ", "unknown modifier: foo"},
                                                     {"+shift", "unknown modifier: "}};
  for (const auto& [text, error] : bad) {
    auto parsed = cdp::parseModifiers(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, error);
  }
}

// The key events carry the key's virtual key code, and the text of a key that types one.
TEST(KeyEvents, Fields) {
  struct Case {
    const char* name;
    bool down;
    int modifiers;
    const char* event;
  };
  // The events are compared as text, so the order of the fields counts too. Modifiers of 0, a
  // virtual key code of 0 and empty names are left out. A press that types text is a keyDown with
  // text, other presses are rawKeyDown, and a release carries no text. Shift does not change the
  // text: "a" with mask 8 still types "a".
  const Case cases[] = {
      {"Enter", true, 0,
       R"({"type":"keyDown","code":"Enter","key":"Enter","windowsVirtualKeyCode":13,)"
       R"("nativeVirtualKeyCode":13,"text":"\r","unmodifiedText":"\r"})"},
      {"Enter", false, 0,
       R"({"type":"keyUp","code":"Enter","key":"Enter","windowsVirtualKeyCode":13,)"
       R"("nativeVirtualKeyCode":13})"},
      {"a", true, 8,
       R"({"type":"keyDown","modifiers":8,"code":"KeyA","key":"a","windowsVirtualKeyCode":65,)"
       R"("nativeVirtualKeyCode":65,"text":"a","unmodifiedText":"a"})"},
      // With Ctrl held a letter is a shortcut, not text.
      {"A", true, 2,
       R"({"type":"rawKeyDown","modifiers":2,"code":"KeyA","key":"A",)"
       R"("windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65})"},
      {"Backspace", true, 0,
       R"({"type":"rawKeyDown","code":"Backspace","key":"Backspace",)"
       R"("windowsVirtualKeyCode":8,"nativeVirtualKeyCode":8})"},
      {"Tab", true, 0,
       R"({"type":"rawKeyDown","code":"Tab","key":"Tab","windowsVirtualKeyCode":9,)"
       R"("nativeVirtualKeyCode":9})"},
      {" ", true, 0,
       R"({"type":"keyDown","code":"Space","key":" ","windowsVirtualKeyCode":32,)"
       R"("nativeVirtualKeyCode":32,"text":" ","unmodifiedText":" "})"},
      {"esc", true, 0,
       R"({"type":"rawKeyDown","code":"Escape","key":"esc","windowsVirtualKeyCode":27,)"
       R"("nativeVirtualKeyCode":27})"},
      // Not in the table: its name as key and code, and the character it is.
      {"é", true, 0, R"({"type":"keyDown","code":"é","key":"é","text":"é","unmodifiedText":"é"})"},
      {"MediaPlayPause", true, 0,
       R"({"type":"rawKeyDown","code":"MediaPlayPause","key":"MediaPlayPause"})"},
      {"", true, 2, R"({"type":"rawKeyDown","modifiers":2})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writeJson(cdp::keyEvent(cdp::Key::named(c.name), c.down, c.modifiers)), c.event)
        << c.name;
}

// The centre is the mean of the corners and is not rounded: (10 + 111 + 111 + 10) / 4 = 60.5.
// Halves are exact in binary, so comparing for equality is fine here.
TEST(MouseGeometry, CentreOfAQuad) {
  cdp::Quad box{{{10, 20}, {110, 20}, {110, 60}, {10, 60}}};
  EXPECT_EQ(cdp::centreOf(box).x, 60);
  EXPECT_EQ(cdp::centreOf(box).y, 40);
  cdp::Quad odd{{{10, 20}, {111, 20}, {111, 61}, {10, 61}}};
  EXPECT_EQ(cdp::centreOf(odd).x, 60.5);
  EXPECT_EQ(cdp::centreOf(odd).y, 40.5);
}

}  // namespace
}  // namespace brovik
