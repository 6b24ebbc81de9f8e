// The pure parts of downloads: safe file names inside the directory, numbered names on a
// clash, the SHA-256 the daemon reports, the base64 of mocked bodies, and route patterns.
#include "daemon/core/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/base/base64.h"
#include "daemon/base/glob.h"
#include "daemon/base/sha256.h"
#include "daemon/cdp/request_routes.h"

namespace brovik {
namespace {

// Only the part after the last slash or backslash counts, without its leading and trailing dots.
// Control characters become underscores, and a name with nothing left becomes "download". A long
// name loses the end of its stem, not its extension: 196 letters and ".txt" make the 200 bytes
// allowed.
TEST(Downloads, SafeFileNamesStayInTheDirectory) {
  struct Case {
    std::string suggested, name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../evil.txt", "evil.txt"},
      {"../../etc/passwd", "passwd"},
      {"dir\\win.exe", "win.exe"},
      {"..", "download"},
      {"...", "download"},
      {"", "download"},
      {"a/", "download"},
      {".bashrc", "bashrc"},
      {"name.", "name"},
      {"tab\there\n.txt", "tab_here_.txt"},
      {"Résumé.pdf", "Résumé.pdf"},
      {std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
  };
  for (const auto& c : cases) {
    std::string name = safeFileName(c.suggested);
    EXPECT_EQ(name, c.name) << c.suggested;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_LE(name.size(), 200u);
  }
  // A cut never splits a character.
  std::string accents;
  // Each of these letters takes two bytes, 300 in all, so an odd size after the cut would mean
  // half a letter.
  for (int i = 0; i < 150; ++i) accents += "é";
  std::string cut = safeFileName(accents);
  EXPECT_EQ(cut.size() % 2, 0u);
  EXPECT_LE(cut.size(), 200u);
}

// The number goes before the last dot only, so "archive.tar.gz" keeps just ".gz" behind it.
// Without a dot it goes at the end.
TEST(Downloads, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numberedName("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(numberedName("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numberedName("README", 2), "README (2)");
}

TEST(Downloads, PreparedDirectoryIsAbsoluteAndADirectory) {
  std::string dir = testing::TempDir() + "brovik-dl-test";
  auto made = prepareDownloadDir(dir);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ((*made)[0], '/');
  std::string file = *made + "/plain";
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // call looks at it.
  std::ofstream(file) << "x";
  auto refused = prepareDownloadDir(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, file + " is not a directory");
  // The explicit length keeps the NUL inside the string; from the bare literal it would end after
  // "a".
  EXPECT_FALSE(prepareDownloadDir(std::string("a\0b", 3)));
}

// The 56-byte input leaves too little room in its 64-byte block for the padding and length, so the
// digest needs a second block.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Names a failing case by its size, as one input is a million characters long.
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.in), c.hex) << c.in.size();
  std::string file = testing::TempDir() + "brovik-sha-test";
  std::ofstream(file) << "abc";
  // The file holds the same "abc" as the second case, so both ways of hashing must agree.
  EXPECT_EQ(fileSha256Hex(file).value(), cases[1].hex);
  EXPECT_EQ(fileSha256Hex("/nonexistent/x").error().message,
            "open /nonexistent/x: no such file or directory");
}

// Lengths one to three cover each padding: two signs, one and none. The last input is given its
// length because it starts with a NUL byte.
TEST(Base64, EncodesWhatDecodeReads) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64(c.in), c.out);
    EXPECT_EQ(decodeBase64(c.out).value(), c.in);
  }
}

TEST(RoutePatterns, GlobsMatchTheWholeAddress) {
  struct Case {
    std::string pattern, url;
    bool matches;
  } cases[] = {
      {"*", "http://a/b", true},
      {"*/api/*", "http://a/api/user", true},
      {"*/api/*", "http://a/apix/user", false},
      {"http://a/?", "http://a/b", true},
      {"http://a/?", "http://a/bc", false},
      {"http://a/b", "http://a/b?x", false},
      {"*.png", "http://a/i.png", true},
      {"*.png", "http://a/i.png.html", false},
      {"*\\*", "http://a/*", true},
      {"*\\*", "http://a/x", false},
      {"*\\?", "http://a/?", true},
      {"**a*", "ba", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(globMatch(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
  // Unescaped, this pattern is a star and two backslashes, an escaped backslash. The next one ends
  // in a single backslash with nothing to escape and is refused.
  EXPECT_TRUE(cdp::checkGlob("*\\\\"));
  EXPECT_FALSE(cdp::checkGlob("*\\"));
  EXPECT_FALSE(cdp::checkGlob(""));
  EXPECT_TRUE(cdp::checkErrorReason("Aborted"));
  EXPECT_FALSE(cdp::checkErrorReason("aborted"));
}

}  // namespace
}  // namespace brovik
