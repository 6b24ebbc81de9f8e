// The form actions' pure pieces: selector escaping, the readers of the clients' JSON texts,
// file paths made absolute.
#include "daemon/actions/forms.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/form_controls.h"

namespace brovik {
namespace {

// The result fits inside a single-quoted CSS string, which is why double quotes stay as they are.
// A line feed becomes "\a " with a space that ends the hex escape. Without it, a following letter
// from a to f or a digit would be read as part of the code.
TEST(CssEscape, OnlyQuotesBackslashesAndLineBreaksChange) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"email", "email"},
      {"user[name]", "user[name]"},
      {"", ""},
      {"it's", "it\\'s"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \"hi\""},
      {"two\nlines", "two\\a lines"},
      {"ünï", "ünï"},
  };
  for (const auto& c : cases) EXPECT_EQ(cssEscape(c.in), c.out) << c.in;
}

TEST(ParseInteractions, KeysAnyCaseOtherKeysIgnored) {
  auto items = parseInteractions(
      R"([{"SELECTOR":"#a","Action":"fill","value":"x","extra":1},null,{"selector":"#b","action":"click","value":null}])");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].selector, "#a");
  EXPECT_EQ((*items)[0].action, "fill");
  EXPECT_EQ((*items)[0].value, "x");
  EXPECT_EQ((*items)[1].selector, "");
  EXPECT_EQ((*items)[2].action, "click");
  EXPECT_EQ((*items)[2].value, "");
  // An exact key wins over one that differs in case.
  auto exact = parseInteractions(R"([{"Selector":"#wrong","selector":"#right"}])");
  ASSERT_TRUE(exact);
  EXPECT_EQ((*exact)[0].selector, "#right");

  ASSERT_TRUE(parseInteractions("null"));
  EXPECT_TRUE(parseInteractions("null")->empty());
  for (const char* bad : {"", "[", "{}", "[1]", R"([{"value":5}])", R"([{"action":true}])"}) {
    auto parsed = parseInteractions(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind, ErrorKind::invalidArgument) << bad;
  }
}

TEST(ParseFields, ClientOrderKept) {
  auto fields = parseFields(R"({"zeta":"1","alpha":"2","mid":null})");
  ASSERT_TRUE(fields) << fields.error().message;
  std::vector<std::pair<std::string, std::string>> expected = {
      {"zeta", "1"}, {"alpha", "2"}, {"mid", ""}};
  EXPECT_EQ(*fields, expected);
  ASSERT_TRUE(parseFields("null"));
  EXPECT_TRUE(parseFields("null")->empty());
  for (const char* bad : {"", "[]", R"({"a":5})", R"({"a":{}})", R"({"a":true})"}) {
    auto parsed = parseFields(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind, ErrorKind::invalidArgument) << bad;
  }
}

TEST(AbsolutePath, AgainstTheWorkingDirectory) {
  std::string cwd = std::filesystem::current_path().string();
  // An empty path gives the working directory itself. Dot segments are folded and a trailing slash
  // is dropped, except for the root, which would otherwise become empty.
  EXPECT_EQ(cdp::absolutePath(""), cwd);
  EXPECT_EQ(cdp::absolutePath("file.txt"), cwd + "/file.txt");
  EXPECT_EQ(cdp::absolutePath("./dir/../file.txt"), cwd + "/file.txt");
  EXPECT_EQ(cdp::absolutePath("/tmp/x/"), "/tmp/x");
  EXPECT_EQ(cdp::absolutePath("/"), "/");
}

TEST(FormRecords, OmittedKeys) {
  FormField field;
  field.name = "q";
  field.type = "text";
  // Empty strings and false flags of a field are still written out, so a client finds these keys
  // each time.
  EXPECT_EQ(
      writeJson(field.toJson()),
      R"({"name":"q","type":"text","value":"","required":false,"disabled":false,"readonly":false,"selector":""})");
  // The last member is empty and adds no key to the JSON. In the analysis below, by contrast, the
  // empty field list is written as [].
  InteractionResult ok{"#a", "click", true, ""};
  EXPECT_EQ(writeJson(ok.toJson()), R"({"selector":"#a","action":"click","success":true})");
  EXPECT_EQ(writeJson(FormAnalysisResult{}.toJson()),
            R"({"fields":[],"field_count":0,"can_submit":false})");
}

}  // namespace
}  // namespace brovik
