// Base64 both ways: the images the browser sends, and the ones the MCP server hands on.
#include "daemon/base/base64.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

using namespace std::string_view_literals;

TEST(Base64, EncodesTheStandardAlphabetWithPaddingAndDecodesItBack) {
  for (auto [in, out] :
       {std::pair{""sv, ""sv}, std::pair{"f"sv, "Zg=="sv}, std::pair{"fo"sv, "Zm8="sv},
        std::pair{"foo"sv, "Zm9v"sv}, std::pair{"foobar"sv, "Zm9vYmFy"sv},
        std::pair{"\xff\xfe\x00"sv, "//4A"sv}}) {
    EXPECT_EQ(encodeBase64(in), out) << out;
    auto back = decodeBase64(out);
    ASSERT_TRUE(back.has_value()) << out;
    EXPECT_EQ(*back, in);
  }
  EXPECT_FALSE(decodeBase64("Zm9v*").has_value());
}

}  // namespace
}  // namespace brovik
