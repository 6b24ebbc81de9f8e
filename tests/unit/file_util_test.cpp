/*
 * Checks the helpers that turn file metadata, names and patterns into text or matches: permission
 * strings, timestamps in the local zone, path and pattern checks, file globbing and the download
 * header. Most tests are tables compared with exact output. Time tests change the process's TZ
 * variable through a fixture, because the formatters use the local offset. Glob tests run against
 * a small real directory tree, so that matching, order and links are seen together. The header
 * test also tries each byte value, to hold the rules the table cannot cover in full.
 */
#include "daemon/base/file_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace brovik {
namespace {

// The prefix has letters for the file type and the special bits, and a dash stands there only when
// no letter does: a set-user-ID file starts "urwx", not "-urwx". The length therefore varies. The
// special bits leave the x letters alone, and a character device has D and c with the u between
// them when that bit is set.
TEST(PermissionString, OneLetterPerSpecialBitThenRwx) {
  struct Case {
    mode_t mode;
    std::string text;
  };
  const std::vector<Case> cases = {
      {S_IFREG | 0644, "-rw-r--r--"},
      {S_IFREG | 0, "----------"},
      {S_IFREG | 0777, "-rwxrwxrwx"},
      {S_IFREG | 0421, "-r---w---x"},
      {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 01777, "dtrwxrwxrwx"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFIFO | 0600, "prw-------"},
      {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFREG | S_ISGID | 0750, "grwxr-x---"},
      {S_IFREG | S_ISVTX | 0644, "trw-r--r--"},
      {S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0777, "ugtrwxrwxrwx"},
      {S_IFDIR | S_ISGID | S_ISVTX | 0770, "dgtrwxrwx---"},
      {S_IFCHR | S_ISUID | 0600, "Ducrw-------"},
      {0644, "?rw-r--r--"},  // no file type at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permissionString(c.mode), c.text) << std::oct << c.mode;
  }
}

// Only the prefix is compared, since the permission bits of these paths can differ between
// systems.
TEST(PermissionString, OfRealFiles) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  EXPECT_EQ(permissionString(st.st_mode)[0], 'd');
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_EQ(permissionString(st.st_mode).substr(0, 2), "Dc");
}

// Runs with a fixed TZ and puts the previous one back.
class TimeFormatTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // The C library keeps the zone it last read, so tzset must follow each change of the variable.
  void zone(const char* tz) {
    if (!saved_ && ::getenv("TZ") != nullptr) saved_ = ::getenv("TZ");
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  std::optional<std::string> saved_;
};

// The nanoseconds count forward from the second, also before 1970: -2 with 500000000 is one and a
// half seconds before the epoch, shown as 23:59:58.5.
std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanos) {
  return toTimePoint(std::timespec{static_cast<std::time_t>(seconds), static_cast<long>(nanos)});
}

// The short form drops the fraction without rounding, so 999999999 nanoseconds do not move the
// second on. The long form drops trailing zeros, and with them the point when nothing is left. An
// offset of zero is written as Z. At five and a half hours east, 22:13:20 becomes 03:43:20 on the
// next day.
TEST_F(TimeFormatTest, WholeSecondsAndFractionInTheLocalOffset) {
  struct Case {
    const char* tz;
    std::int64_t seconds;
    std::int64_t nanos;
    std::string whole;
    std::string fraction;
  };
  // POSIX TZ strings name the offset west of UTC, so "X-05:30" is five and a half hours east.
  const std::vector<Case> cases = {
      {"UTC0", 1700000000, 0, "2023-11-14T22:13:20Z", "2023-11-14T22:13:20Z"},
      {"UTC0", 1700000000, 500000000, "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.5Z"},
      {"UTC0", 1700000000, 123456789, "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.123456789Z"},
      {"UTC0", 1700000000, 1000, "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.000001Z"},
      {"UTC0", 1700000000, 999999999, "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.999999999Z"},
      {"UTC0", -2, 500000000, "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.5Z"},
      {"XYZ-05:30", 1700000000, 250000000, "2023-11-15T03:43:20+05:30",
       "2023-11-15T03:43:20.25+05:30"},
      {"XYZ+03:15", 1700000000, 0, "2023-11-14T18:58:20-03:15", "2023-11-14T18:58:20-03:15"},
      {"XYZ+10", 0, 10, "1969-12-31T14:00:00-10:00", "1969-12-31T14:00:00.00000001-10:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}.{}", c.tz, c.seconds, c.nanos));
    zone(c.tz);
    EXPECT_EQ(formatTime(at(c.seconds, c.nanos)), c.whole);
    EXPECT_EQ(formatTimeFraction(at(c.seconds, c.nanos)), c.fraction);
  }
}

TEST(TimePoint, FileTimesPastTheClocksRangeSaturate) {
  using Clock = std::chrono::system_clock;
  EXPECT_EQ(at(0, 5).time_since_epoch(), std::chrono::nanoseconds(5));
  // 2^33 seconds are about 8.6e18 nanoseconds and still fit in 64 bits; 2^40 seconds are about
  // 1.1e21 and do not. A wrapped result could land below the smaller time, so the order is checked
  // as well as the limit.
  EXPECT_GT(at(std::int64_t{1} << 40, 0), at(std::int64_t{1} << 33, 0));
  EXPECT_LE(at(std::int64_t{1} << 40, 0), Clock::time_point::max());
  EXPECT_LT(at(-(std::int64_t{1} << 40), 0), at(-(std::int64_t{1} << 33), 0));
  EXPECT_GE(at(-(std::int64_t{1} << 40), 0), Clock::time_point::min());
}

TEST(GlobPattern, SyntaxCheck) {
  // A closing bracket right after the opening one, or after its ! or ^, is a member of the set and
  // does not close it. Outside a set it is an ordinary character.
  for (const char* good :
       {"", "*", "/tmp/brovik-*", "a?c", "a[bc]d", "[!a]", "[^a]", "[]a]", "[!]a]", "[a-z]*", "\\[",
        "x\\*y", "[\\]]", "[[:alpha:]]", "a]b", "/tmp/[0-9]/[ab]*"}) {
    EXPECT_TRUE(checkGlobPattern(good)) << good;
  }
  struct Bad {
    std::string pattern;
    std::string message;
  };
  // "[]" and "[!]" fail by that same rule. A slash cannot stand inside a set, so "a[b/c]" counts
  // as unclosed. In "[[:alpha:]" the one closing bracket ends the class name and leaves the set
  // open, and in "[a\]" the backslash takes the bracket's meaning away.
  const std::vector<Bad> bad = {
      {"[", "syntax error in pattern: unclosed \"[\""},
      {"/tmp/[abc", "syntax error in pattern: unclosed \"[\""},
      {"[]", "syntax error in pattern: unclosed \"[\""},
      {"[!]", "syntax error in pattern: unclosed \"[\""},
      {"a[b/c]", "syntax error in pattern: unclosed \"[\""},
      {"[a\\]", "syntax error in pattern: unclosed \"[\""},
      {"[[:alpha:]", "syntax error in pattern: unclosed \"[\""},
      {"ok[a]then[", "syntax error in pattern: unclosed \"[\""},
      {"abc\\", "syntax error in pattern: trailing backslash"},
      {std::string("a\0b", 3), "\"a\\0b\" holds a NUL byte"},
  };
  for (const Bad& b : bad) {
    Status checked = checkGlobPattern(b.pattern);
    ASSERT_FALSE(checked) << b.pattern;
    EXPECT_EQ(checked.error().message, b.message) << b.pattern;
  }
}

// System calls read a path up to its first NUL, so "/x/secret.txt\0.png" would open another file
// than the whole name says. Control characters and bytes that are not UTF-8 are let through.
TEST(CheckPath, RefusesANulWhereverItStands) {
  for (std::string good : {"", "/tmp/a.txt", "rel/a b", "\x01\xff"}) EXPECT_TRUE(checkPath(good));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string("/x/secret.txt\0.png", 18), "\"/x/secret.txt\\0.png\" holds a NUL byte"},
      {std::string("\0", 1), "\"\\0\" holds a NUL byte"},
      {std::string("up\0\0", 4), "\"up\\0\\0\" holds a NUL byte"},
  };
  for (const auto& [path, message] : bad) {
    Status checked = checkPath(path);
    ASSERT_FALSE(checked) << message;
    EXPECT_EQ(checked.error().message, message);
  }
}

class GlobFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "glob-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The names are not created in sorted order, so a sorted result cannot simply be the order of
    // creation. The file "c[1]" has pattern characters in its own name.
    for (const char* file : {"b", ".hidden", "a-b/x", "a/x", "a/y", "c[1]"}) {
      std::filesystem::create_directories((dir_ / file).parent_path());
      std::ofstream(dir_ / file) << "x";
    }
    std::filesystem::create_symlink(dir_ / "missing", dir_ / "dangling");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Works on its own copy of the names and puts the scratch directory in front of each, to match
  // the full paths globFiles returns.
  std::vector<std::string> under(std::vector<std::string> names) const {
    for (auto& name : names) name = (dir_ / name).string();
    return names;
  }
  std::vector<std::string> glob(std::string_view pattern) const {
    auto found = globFiles((dir_ / pattern).string());
    EXPECT_TRUE(found) << found.error().message;
    // A failed search is recorded by the check above and then yields an empty list, so the caller
    // can go on comparing.
    return found.value_or(std::vector<std::string>{});
  }

  std::filesystem::path dir_;
};

TEST_F(GlobFilesTest, MatchesInDirectoryOrder) {
  // Names that start with a dot match a wildcard here, unlike in a shell, and so does a link whose
  // target is missing.
  EXPECT_EQ(glob("*"), under({".hidden", "a", "a-b", "b", "c[1]", "dangling"}));
  EXPECT_EQ(glob("a*"), under({"a", "a-b"}));
  // Each directory's names are sorted: "a" before "a-b", though '-' sorts before '/'.
  EXPECT_EQ(glob("*/*"), under({"a/x", "a/y", "a-b/x"}));
  EXPECT_EQ(glob("[ab]"), under({"a", "b"}));
  EXPECT_EQ(glob("[!ab]*"), under({".hidden", "c[1]", "dangling"}));
  EXPECT_EQ(glob("?"), under({"a", "b"}));
  // The backslash makes the bracket literal. Unescaped, "c[1]" would be a set and match a file
  // named "c1".
  EXPECT_EQ(glob("c\\[1]"), under({"c[1]"}));
  EXPECT_EQ(glob(".*"), under({".hidden"}));
  EXPECT_EQ(glob("a/x"), under({"a/x"}));            // no wildcard: the path itself
  EXPECT_EQ(glob("dangling"), under({"dangling"}));  // even a link to nowhere
  // Finding nothing is a success with an empty list, with or without a wildcard in the pattern.
  EXPECT_TRUE(glob("nothing*").empty());
  EXPECT_TRUE(glob("nothing").empty());
  EXPECT_TRUE(glob("b/*").empty());  // not a directory
}

// A malformed pattern is an error, which keeps it apart from a pattern that matches nothing.
TEST_F(GlobFilesTest, MalformedPatternFails) {
  auto found = globFiles((dir_ / "c[1").string());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "syntax error in pattern: unclosed \"[\"");
}

TEST(AttachmentDisposition, EscapesAndEncodesNames) {
  struct Case {
    std::string name;
    std::string header;
  };
  // The plain name has one underscore for each control or non-ASCII character, not for each byte,
  // so the two bytes of "é" give one. The encoded name is added only when a printable non-ASCII
  // character or an invalid byte is present. Each invalid byte counts as U+FFFD, written
  // %EF%BF%BD: "\xc0\xaf" gives two of them.
  const std::vector<Case> cases = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {"my file (1).txt", R"(attachment; filename="my file (1).txt")"},
      {"", R"(attachment; filename="")"},
      {"say \"hi\".txt", R"(attachment; filename="say \"hi\".txt")"},
      {"back\\slash", R"(attachment; filename="back\\slash")"},
      {"two\r\nlines\t\x7f", R"(attachment; filename="two__lines__")"},
      {std::string("nul\0byte", 8), R"(attachment; filename="nul_byte")"},
      {"résumé.pdf", R"(attachment; filename="r_sum_.pdf"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf)"},
      {"日本 \"q\".txt",
       R"(attachment; filename="__ \"q\".txt"; filename*=UTF-8''%E6%97%A5%E6%9C%AC%20%22q%22.txt)"},
      {"\xff.bin", R"(attachment; filename="_.bin"; filename*=UTF-8''%EF%BF%BD.bin)"},
      {"\xc0\xaf", R"(attachment; filename="__"; filename*=UTF-8''%EF%BF%BD%EF%BF%BD)"},
      {"\xc2\x85x", R"(attachment; filename="_x")"},  // U+0085 is a control character
      {"emoji\xf0\x9f\x98\x80",
       R"(attachment; filename="emoji_"; filename*=UTF-8''emoji%F0%9F%98%80)"},
  };
  for (const Case& c : cases) EXPECT_EQ(attachmentDisposition(c.name), c.header) << c.name;
}

TEST(AttachmentDisposition, EveryByteGivesAValidHeader) {
  for (int byte = 0; byte < 256; ++byte) {
    // From 0x80 up the single byte is never valid UTF-8 here, because an ASCII letter follows it.
    std::string header = attachmentDisposition(std::string("a") + static_cast<char>(byte) + "b");
    SCOPED_TRACE(byte);
    for (char c : header) {
      auto u = static_cast<unsigned char>(c);
      // A line break would end the header line early, so nothing outside printable ASCII may
      // remain.
      ASSERT_TRUE(u >= 0x20 && u < 0x7f) << "byte " << int(u) << " in " << header;
    }
    // The quoted string ends where the header or its filename* part begins.
    std::string_view rest =
        std::string_view(header).substr(std::string_view("attachment; filename=\"").size());
    // Each backslash is skipped together with the character after it, so an escaped quote is not
    // taken for the end. If the closing quote were missing, the index would run to the end and the
    // next check would fail.
    std::size_t i = 0;
    while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
    ASSERT_LT(i, rest.size());
    std::string_view after = rest.substr(i + 1);
    EXPECT_TRUE(after.empty() || after.starts_with("; filename*=UTF-8''")) << header;
  }
}

}  // namespace
}  // namespace brovik
