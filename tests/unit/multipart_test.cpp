/*
 * Tests the parsing of multipart/form-data bodies, from the boundary in the content type up to the
 * form that collects values and one file. A table of bodies is fed whole and in pieces, and the
 * result must not depend on where the cuts fall. The size limits and the errors that persist after
 * a failure follow. The spool tests work in a scratch directory and count open descriptors and
 * directory entries to see when file content leaves memory and when its storage is released. In
 * each successful case the order is feed, finish, then reading, copying, linking or replacing.
 */
#include "daemon/http/multipart.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brovik {
namespace {

using namespace std::string_literals;

// The body helpers below spell this boundary out in their text, so a change here has to be made
// there as well.
constexpr std::string_view kBoundary = "XyZ";

// Ends with the CRLF that belongs to the next delimiter and not to the value, so parts can be
// joined directly and must be followed by another part or by kClose.
std::string field(std::string_view name, std::string_view value) {
  return fmt::format("--XyZ\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", name,
                     value);
}

// Takes the whole disposition text instead of a name, so that a case can pass one that is
// malformed or not form-data.
std::string filePart(std::string_view disposition, std::string_view content) {
  return fmt::format(
      "--XyZ\r\nContent-Disposition: {}\r\nContent-Type: application/octet-stream\r\n\r\n{}\r\n",
      disposition, content);
}

const std::string kClose = "--XyZ--\r\n";

// What a form made of one body, however it was split, comes to.
struct Outcome {
  std::string error;  // empty on success
  std::map<std::string, std::string> values;
  // No value means that the form has no file, which differs from a file with empty content.
  std::optional<std::string> fileName;
  std::string content;

  // Compares all four members, so two failed parses are equal only if their full error texts are
  // equal.
  bool operator==(const Outcome&) const = default;
};

// The argument is only a part of the expected message. Such an outcome is searched for and not
// compared with ==.
Outcome failed(std::string fragment) { return Outcome{std::move(fragment), {}, std::nullopt, ""}; }

// GoogleTest finds this function by the argument's type and uses it in failure messages. It prints
// sizes in place of content, which may hold raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{error=" << o.error << ", values=" << o.values.size()
      << ", file=" << o.fileName.value_or("(none)") << ", content=" << o.content.size() << "B}";
}

// The content arrives through the callback in pieces whose sizes do not matter here. The check is
// an EXPECT because ASSERT cannot be used in a function that returns a value.
std::string contentOf(const FormFile& file) {
  std::string out;
  Status read = file.read([&](std::string_view data) -> Status {
    out += data;
    return {};
  });
  EXPECT_TRUE(read) << read.error().message;
  return out;
}

// Feeds `body` in pieces cut at `cuts` (ascending offsets).
Outcome parse(std::string_view body, const std::vector<std::size_t>& cuts,
              MultipartForm::Options options = {}) {
  MultipartForm form(std::string(kBoundary), std::move(options));
  Outcome out;
  std::size_t from = 0;
  Status status;
  for (std::size_t cut : cuts) {
    // After the first failure nothing more is fed, so the error returned is the one that stopped
    // the parse.
    if (status) status = form.feed(body.substr(from, cut - from));
    from = cut;
  }
  // The rest after the last cut, or the whole body when there are no cuts. A cut at the very end
  // gives an empty piece, which the parser has to accept.
  if (status) status = form.feed(body.substr(from));
  if (status) status = form.finish();
  // A failed parse reports its error alone. Values gathered before it are left out, because how
  // many there are could depend on the cuts.
  if (!status) {
    out.error = status.error().message;
    return out;
  }
  out.values = form.values();
  // A form without a file is not a failure here, so fileName simply stays unset.
  if (auto file = form.file()) {
    out.fileName = (*file)->name();
    out.content = contentOf(**file);
    EXPECT_EQ((*file)->size(), out.content.size());
  }
  return out;
}

// The cuts lie strictly inside the body, and parse adds the last piece itself: size 10 with step 4
// gives cuts 4 and 8, hence pieces of 4, 4 and 2 bytes. The step must be above 0 or the loop would
// not end.
std::vector<std::size_t> everyBytes(std::size_t size, std::size_t step) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = step; i < size; i += step) cuts.push_back(i);
  return cuts;
}

struct BodyCase {
  std::string label;
  std::string body;
  Outcome expected;  // for an error, only a fragment of the text
};

std::vector<BodyCase> bodyCases() {
  // The content holds "\r\n--Xy", the start of a delimiter that then breaks off. The parser has to
  // hold these bytes back and still return them as content. The content's own last CRLF is kept
  // too, since the delimiter brings another.
  const std::string upload =
      field("path", "/tmp/target.txt") +
      filePart(R"(form-data; name="file"; filename="a.txt")", "hello\r\nworld\r\n--Xy\r\n") +
      kClose;
  // A delimiter counts only at the start of a line and when followed by two dashes or by optional
  // blanks and a CRLF. For repeated fields the first one wins, and a file is taken only from a
  // part named "file" with a file name that is not empty. The last rows cut the body short or
  // break its syntax, and they expect an error.
  return {
      {"field and file",
       upload,
       {"", {{"path", "/tmp/target.txt"}}, "a.txt", "hello\r\nworld\r\n--Xy\r\n"}},
      {"preamble, padding and epilogue",
       "This is a preamble.\r\n--XyZ \t\r\nContent-Disposition: form-data; name=\"file\"; "
       "filename=\"p.bin\"\r\n\r\nP\r\n--XyZ--epilogue without a line end, --XyZ\r\n",
       {"", {}, "p.bin", "P"}},
      {"first boundary after an empty line",
       "\r\n" + filePart(R"(form-data; name="file"; filename="e.txt")", "x") + kClose,
       {"", {}, "e.txt", "x"}},
      {"empty file",
       filePart(R"(form-data; name="file"; filename="empty")", "") + kClose,
       {"", {}, "empty", ""}},
      {"delimiter look-alikes are content",
       filePart(R"(form-data; name="file"; filename="l")",
                "a\r\n--XyZx\r\n--XyZ-\r\n--XyZ \tx\r\n--XyZ\rb\r\r\n-") +
           kClose,
       {"", {}, "l", "a\r\n--XyZx\r\n--XyZ-\r\n--XyZ \tx\r\n--XyZ\rb\r\r\n-"}},
      {"windows path, kept last element",
       filePart(R"(form-data; name="file"; filename="C:\Users\me\report.pdf")", "r") + kClose,
       {"", {}, "report.pdf", "r"}},
      {"unix path, kept last element",
       filePart(R"(form-data; name="file"; filename="/home/me/dir/notes.txt")", "n") + kClose,
       {"", {}, "notes.txt", "n"}},
      {"unquoted parameters",
       filePart("form-data; name=file; filename=plain.txt", "u") + kClose,
       {"", {}, "plain.txt", "u"}},
      {"escaped quote in a file name",
       filePart(R"(form-data; name="file"; filename="say \"hi\".txt")", "q") + kClose,
       {"", {}, "say \"hi\".txt", "q"}},
      {"header names and parameters ignore case",
       "--XyZ\r\ncontent-disposition: Form-Data; NAME=\"file\"; FileName=\"c.txt\"\r\n\r\nc\r\n" +
           kClose,
       {"", {}, "c.txt", "c"}},
      {"folded header line",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"file\"; "
       "filename=\"f.txt\"\r\n\r\nf\r\n" +
           kClose,
       {"", {}, "f.txt", "f"}},
      {"first value and first file win",
       field("path", "one") + field("path", "two") +
           filePart(R"(form-data; name="file"; filename="1")", "first") +
           filePart(R"(form-data; name="file"; filename="2")", "second") + kClose,
       {"", {{"path", "one"}}, "1", "first"}},
      {"file under another name is not the file",
       field("path", "p") + filePart(R"(form-data; name="upload"; filename="x")", "x") + kClose,
       {"", {{"path", "p"}}, std::nullopt, ""}},
      {"empty file name is a plain value",
       filePart(R"(form-data; name="file"; filename="")", "") + kClose,
       {"", {{"file", ""}}, std::nullopt, ""}},
      {"parts without a form-data name are skipped",
       filePart(R"(attachment; name="file"; filename="a")", "a") +
           "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n" + kClose,
       {"", {}, std::nullopt, ""}},
      {"no parts at all", kClose, {"", {}, std::nullopt, ""}},
      {"missing final boundary", upload.substr(0, upload.size() - kClose.size()),
       failed("ends before the closing boundary")},
      {"cut inside a part", upload.substr(0, upload.size() / 2),
       failed("ends before the closing boundary")},
      {"cut inside the headers", "--XyZ\r\nContent-Disposition: form-da",
       failed("ends before the closing boundary")},
      {"garbage", "this is not a multipart body at all", failed("no boundary line")},
      {"empty body", "", failed("no boundary line")},
      {"bare LF line ends", "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nv\n--XyZ--\n",
       failed("no boundary line")},
      {"header line without a colon",
       "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n" + kClose,
       failed("malformed part header line")},
      {"continuation line first", "--XyZ\r\n folded\r\n\r\nx\r\n" + kClose,
       failed("continuation line")},
      {"control character in a header",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\0b\"\r\n\r\nx\r\n"s + kClose,
       failed("control character")},
      {"unterminated quote",
       filePart(R"(form-data; name="file"; filename="open.txt)", "x") + kClose,
       failed("unterminated quoted value of parameter filename")},
      {"duplicate parameter", filePart(R"(form-data; name="file"; name="other")", "x") + kClose,
       failed("duplicate parameter name")},
  };
}

// The unsplit parse is checked against the table, then it becomes the reference for all the split
// ones. For failing bodies this is stricter than the table, since the whole message must stay the
// same and not just the fragment.
TEST(MultipartForm, BodiesGiveTheSameOutcomeHoweverTheyAreSplit) {
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(c.label);
    Outcome whole = parse(c.body, {});
    if (c.expected.error.empty()) {
      EXPECT_EQ(whole, c.expected);
    } else {
      EXPECT_NE(whole.error.find(c.expected.error), std::string::npos) << whole.error;
    }
    EXPECT_EQ(parse(c.body, everyBytes(c.body.size(), 1)), whole) << "byte by byte";
    // Runs from 0 to the size inclusive, so an empty first piece and an empty last piece are
    // covered too.
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      ASSERT_EQ(parse(c.body, {cut}), whole) << "split at " << cut;
    }
  }
}

TEST(MultipartForm, HeaderBlockIsCapped) {
  // Returns a body with one part whose header block has exactly the size asked for. The blank line
  // that ends the headers is not counted.
  auto withHeaderOf = [](std::size_t blockSize) {
    // The block is the header lines with their CRLFs; pad one header to the wanted size.
    std::string first = "Content-Disposition: form-data; name=\"file\"; filename=\"h\"\r\n";
    std::string pad = "X-Pad: ";
    // What remains after the first header, the pad's own name and its CRLF: for 16384 that is
    // 16384 - 59 - 7 - 2 = 16316 filler bytes. The block size must be at least 68, or the
    // subtraction would wrap around.
    pad += std::string(blockSize - first.size() - pad.size() - 2, 'p');
    return "--XyZ\r\n" + first + pad + "\r\n\r\nbody\r\n" + kClose;
  };
  // Small steps cut inside lines and CRLFs, while the last step is larger than the body and feeds
  // it in one piece. The limit must fall on the same byte each time.
  for (std::size_t step :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(step);
    std::string fits = withHeaderOf(kMaxPartHeaderBytes);
    EXPECT_EQ(parse(fits, everyBytes(fits.size(), step)), (Outcome{"", {}, "h", "body"}));
    std::string over = withHeaderOf(kMaxPartHeaderBytes + 1);
    EXPECT_NE(parse(over, everyBytes(over.size(), step)).error.find("headers exceed 16384 bytes"),
              std::string::npos);
  }
  // A header block that never ends fails as soon as it is too long, not at the end of the body.
  MultipartForm form{std::string(kBoundary)};
  ASSERT_TRUE(form.feed("--XyZ\r\nX-Endless: "));
  Status fed;
  // Offers up to 100 KiB, over six times the limit, and stops at the first failure. A parser that
  // waited for the end of the headers would accept all of it and fail the next assertion.
  for (int i = 0; i < 100 && fed; ++i) fed = form.feed(std::string(1024, 'x'));
  ASSERT_FALSE(fed);
  EXPECT_NE(fed.error().message.find("headers exceed"), std::string::npos);
}

// Two limits apply, one for a single value and one for all values together. A value of exactly the
// permitted size is accepted, and one more byte fails.
TEST(MultipartForm, PlainValuesAreBounded) {
  std::string atLimit = field("path", std::string(kMaxFormValueBytes, 'v')) + kClose;
  // Cut into pieces of 64 KiB, so the size has to be added up across several calls of feed.
  EXPECT_EQ(parse(atLimit, everyBytes(atLimit.size(), 65536)).values.at("path").size(),
            kMaxFormValueBytes);
  std::string over = field("path", std::string(kMaxFormValueBytes + 1, 'v')) + kClose;
  EXPECT_EQ(parse(over, {}).error,
            fmt::format("form field path exceeds {} bytes", kMaxFormValueBytes));

  std::string many;
  // The names differ because a repeated field keeps only its first value. The error expected is
  // the one for the total, so each value of 1 MiB must pass the limit for a single value.
  for (int i = 0; i < 5; ++i) many += field(fmt::format("f{}", i), std::string(1 << 20, 'v'));
  EXPECT_NE(parse(many + kClose, {}).error.find("form values exceed"), std::string::npos);
}

TEST(MultipartForm, ErrorsAreSticky) {
  MultipartForm form{std::string(kBoundary)};
  Status first = form.feed("--XyZ\r\nno colon here\r\n\r\n");
  ASSERT_FALSE(first);
  // The closing boundary is valid in itself, yet the form must repeat its first error and not
  // start afresh. After that, finish fails as well.
  Status again = form.feed(kClose);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
  EXPECT_FALSE(form.finish());
}

// A form without a file parses successfully, and the error comes only when the file is asked for.
// A missing plain value is an empty optional and not an error.
TEST(MultipartForm, FileFieldMissingIsItsOwnError) {
  MultipartForm form{std::string(kBoundary)};
  ASSERT_TRUE(form.feed(field("path", "/tmp/x") + kClose));
  ASSERT_TRUE(form.finish());
  EXPECT_EQ(form.value("path"), "/tmp/x");
  EXPECT_EQ(form.value("other"), std::nullopt);
  auto file = form.file();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "form has no file field \"file\"");
}

// A scratch directory of the test's own, gone afterwards.
class SpoolTest : public ::testing::Test {
 protected:
  // mkdtemp writes the generated name over the X characters in place, so it needs a string it may
  // change. dir_ is set only after the directory exists.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "multipart-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Linux lists the process's open descriptors in this directory. Reading it opens a descriptor
  // that is counted as well, so only the difference between two calls has a meaning.
  static std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
  }
  // Counts names. A spool file without a name does not show up here, though it does in
  // openDescriptors.
  std::size_t entriesInDir() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }
  // Content longer than memoryLimit goes to a spool file in the scratch directory. spoolNear is
  // left at its default, and tests that need it set it themselves.
  MultipartForm::Options options(std::size_t memoryLimit) const {
    MultipartForm::Options o;
    o.memoryLimit = memoryLimit;
    o.spoolDir = dir_.string();
    return o;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

// Bytes that look like line ends and dashes, so boundary matching is exercised too.
std::string noisyContent(std::size_t size) {
  std::string out;
  // A fixed start gives the same bytes in each run, so a failure at some offset can be repeated.
  std::uint32_t state = 12345;
  const char alphabet[] = "\r\n-Xy\0ab";  // no 'Z': the delimiter itself cannot come up
  while (out.size() < size) {
    state = state * 1103515245 + 12345;
    // The low bits of such a generator repeat after few steps, so higher ones are used.
    // Subtracting 1 drops the terminator but keeps the zero byte inside the alphabet, giving 8
    // characters to choose from.
    out += alphabet[(state >> 16) % (sizeof alphabet - 1)];
  }
  return out;
}

// Whether content is held in memory or spooled must not be visible in the name, size or bytes, but
// only in spooled() and in the descriptor count.
TEST_F(SpoolTest, ContentPastTheMemoryLimitIsSpooledAndReadBackInOrder) {
  const std::string content = noisyContent(100000);
  const std::string body = field("path", "p") +
                           filePart(R"(form-data; name="file"; filename="big.bin")", content) +
                           kClose;
  // The limits lie on both sides of the switch: 99999 spools the 100000 bytes, while 100000 and
  // 100001 keep them in memory.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, content.size() - 1,
                            content.size(), content.size() + 1}) {
    SCOPED_TRACE(limit);
    for (std::size_t step : {std::size_t{1000}, std::size_t{65536}}) {
      // Taken outside the inner block, so that the count after the block shows what the form's
      // destructor has released.
      const std::size_t before = openDescriptors();
      {
        MultipartForm form(std::string(kBoundary), options(limit));
        for (std::size_t from = 0; from < body.size(); from += step) {
          ASSERT_TRUE(form.feed(std::string_view(body).substr(from, step)));
        }
        ASSERT_TRUE(form.finish());
        auto file = form.file();
        ASSERT_TRUE(file);
        EXPECT_EQ((*file)->name(), "big.bin");
        EXPECT_EQ((*file)->size(), content.size());
        EXPECT_EQ((*file)->spooled(), limit < content.size());
        // A spooled file costs exactly one descriptor for as long as the form lives, and one held
        // in memory costs none.
        EXPECT_EQ(openDescriptors(), before + ((*file)->spooled() ? 1 : 0));
        EXPECT_EQ(entriesInDir(), 0u) << "the spool file has no name on disk";
        EXPECT_EQ(contentOf(**file), content);
        // The content has just been read once, so this also shows that reading does not use it up.
        ASSERT_TRUE((*file)->copyTo((dir_ / "out.bin").string()));
        EXPECT_EQ(readFile(dir_ / "out.bin"), content);
        // Otherwise the next round would find this file when it expects an empty directory.
        std::filesystem::remove(dir_ / "out.bin");
      }
      EXPECT_EQ(openDescriptors(), before) << "the spool file is released with the form";
    }
  }
}

TEST_F(SpoolTest, SpoolIsReleasedWhenTheBodyFails) {
  const std::size_t before = openDescriptors();
  {
    MultipartForm form(std::string(kBoundary), options(16));
    // The part is complete but the closing boundary is missing, so feed succeeds and finish fails.
    // With a limit of 16 bytes the content is already on disk by then.
    ASSERT_TRUE(
        form.feed(filePart(R"(form-data; name="file"; filename="cut")", noisyContent(5000))));
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_FALSE(form.finish());
  }
  EXPECT_EQ(openDescriptors(), before);
  {
    // The client went away mid-body: the form is just dropped.
    MultipartForm form(std::string(kBoundary), options(16));
    // Headers and content are fed separately and finish is not called, so the destructor alone has
    // to release the spool file.
    ASSERT_TRUE(form.feed(
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n"));
    ASSERT_TRUE(form.feed(noisyContent(5000)));
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(entriesInDir(), 0u);
}

// The content is longer than the 4 bytes allowed in memory, so a spool file is needed and cannot
// be created. The error comes from feed, at the time the content arrives, and not from finish.
TEST_F(SpoolTest, SpoolDirectoryThatCannotBeUsedFailsTheParse) {
  MultipartForm::Options o = options(4);
  o.spoolDir = (dir_ / "missing").string();
  MultipartForm form(std::string(kBoundary), o);
  Status fed =
      form.feed(filePart(R"(form-data; name="file"; filename="x")", "more than four") + kClose);
  ASSERT_FALSE(fed);
  EXPECT_NE(fed.error().message.find("create spool file in"), std::string::npos)
      << fed.error().message;
}

TEST_F(SpoolTest, CopyToReplacesAnExistingFileAndReportsTheSystemError) {
  MultipartForm form(std::string(kBoundary), options(kFormMemoryLimit));
  ASSERT_TRUE(form.feed(filePart(R"(form-data; name="file"; filename="x")", "new") + kClose));
  ASSERT_TRUE(form.finish());
  // The pointer refers to a file that the form owns, so the form has to outlive it.
  const FormFile* file = *form.file();

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // copy. Being longer than the new content, it would leave a tail behind if the copy did not
  // truncate the file.
  std::ofstream(dir_ / "existing") << "old content, longer than the new one";
  ASSERT_TRUE(file->copyTo((dir_ / "existing").string()));
  EXPECT_EQ(readFile(dir_ / "existing"), "new");

  std::string missing = (dir_ / "no-such-dir" / "f").string();
  Status copied = file->copyTo(missing);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "open " + missing + ": no such file or directory");
}

// When spoolNear names a directory, the spool file is created there, and linkTo can then give it a
// name without copying. A link needs both on the same file system, which is why the place is
// chosen from the target.
TEST_F(SpoolTest, SpoolNearTheTargetIsLinkedIntoPlaceWhole) {
  const std::string content = noisyContent(10000);
  std::ofstream(dir_ / "taken") << "old";
  std::string asked;
  MultipartForm::Options o = options(1000);
  // Called with the form as it stands at that point, so fields placed after the file in the body
  // would not be visible yet. Here "path" comes first and is found. The name has already been cut
  // down from "a/b.bin" to "b.bin".
  o.spoolNear = [&](const MultipartForm& form, const std::string& fileName) {
    asked = form.value("path").value_or("") + "|" + fileName;
    return dir_.string();
  };
  MultipartForm form(std::string(kBoundary), o);
  ASSERT_TRUE(form.feed(field("path", "p") +
                        filePart(R"(form-data; name="file"; filename="a/b.bin")", content) +
                        kClose));
  ASSERT_TRUE(form.finish());
  EXPECT_EQ(asked, "p|b.bin") << "asked with the values so far and the file's own name";
  FormFile* file = *form.file();
  // The one entry is "taken", written above.
  EXPECT_EQ(entriesInDir(), 1u) << "the spool file has no name on disk";

  // A failed link has to leave the spool file usable, since two failures come before the link that
  // succeeds.
  EXPECT_FALSE(file->linkTo((dir_ / "taken").string())) << "an existing file is never replaced";
  EXPECT_EQ(readFile(dir_ / "taken"), "old");
  EXPECT_FALSE(file->linkTo((dir_ / "missing" / "x").string()));
  ASSERT_TRUE(file->linkTo((dir_ / "linked").string()));
  EXPECT_EQ(readFile(dir_ / "linked"), content);
  // Reading goes on working after the link, because the form still holds its own descriptor.
  EXPECT_EQ(contentOf(*file), content);
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "linked").c_str(), &st), 0);
  // With a mask of 022 this is 0644. A spool file's own, possibly narrower, mode must not carry
  // over to the target.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "as a created target would be";
}

TEST_F(SpoolTest, WithoutASpoolFileNearTheTargetThereIsNothingToLink) {
  const std::string content = noisyContent(5000);
  // The first limit needs a spool file but names a directory that does not exist, and the second
  // keeps all the content in memory. Unlike a bad spoolDir, a bad answer from spoolNear does not
  // fail the parse, and the content stays available to copyTo.
  for (std::size_t limit : {std::size_t{100}, content.size()}) {
    SCOPED_TRACE(limit);
    MultipartForm::Options o = options(limit);
    // Held in memory only, or a directory that takes no spool file: the caller copies.
    o.spoolNear = [&](const MultipartForm&, const std::string&) {
      return (dir_ / "missing").string();
    };
    MultipartForm form(std::string(kBoundary), o);
    ASSERT_TRUE(form.feed(filePart(R"(form-data; name="file"; filename="x")", content) + kClose));
    ASSERT_TRUE(form.finish());
    FormFile* file = *form.file();
    EXPECT_FALSE(file->linkTo((dir_ / "target").string()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));
    ASSERT_TRUE(file->copyTo((dir_ / "target").string()));
    EXPECT_EQ(readFile(dir_ / "target"), content);
    // The check that linkTo created nothing means something in the next round only if the target
    // is gone.
    std::filesystem::remove(dir_ / "target");
  }
}

// In each case replace either puts the new content in place with mode, owner, group and link count
// unchanged, or returns false and leaves the target as it was. The upload must be readable
// afterwards in both cases, because a caller falls back to copyTo.
TEST_F(SpoolTest, ReplaceTakesAnExistingFilesPlaceOnlyWhenNothingButTheContentChanges) {
  const std::string content = noisyContent(10000);
  namespace fs = std::filesystem;
  const fs::path target = dir_ / "target";
  struct Case {
    std::string label;
    // The lambdas capture target and dir_ by reference and change the file system directly, so
    // they must run after the target has been written.
    std::function<void()> prepare;  // the target is a plain file of mode 0600 before it
    // What replace should return, which also selects the checks made on the target's content.
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"a plain file, its mode kept", [&] { ::chmod(target.c_str(), 0640); }, true},
      {"through a symbolic link, which stays",
       [&] {
         fs::rename(target, dir_ / "real");
         fs::create_symlink(dir_ / "real", target);
       },
       true},
      {"a second link would keep the old content",
       [&] { fs::create_hard_link(target, dir_ / "second"); }, false},
      {"a set-id bit a rewrite would clear", [&] { ::chmod(target.c_str(), 02750); }, false},
      {"a missing file is for linkTo", [&] { fs::remove(target); }, false},
      {"a directory",
       [&] {
         fs::remove(target);
         fs::create_directory(target);
       },
       false},
      // Last: it may skip the rest.
      {"an extended attribute of its own",
       [&] {
         // Fails on file systems without user attributes, where the case cannot be set up.
         if (::setxattr(target.c_str(), "user.kept", "1", 1, 0) != 0)
           GTEST_SKIP() << "no user extended attributes here";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty directory, so a link or directory left by the one before
    // cannot affect it.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0600);
    c.prepare();
    // A skip or fatal failure inside prepare returns only from the lambda, so the test has to look
    // for it and stop here itself.
    if (HasFatalFailure() || IsSkipped()) return;
    struct stat before {};
    // stat follows symbolic links, so the comparison is about the real file. For a missing target
    // both structures stay zeroed and the checks below compare equal.
    const bool existed = ::stat(target.c_str(), &before) == 0;
    MultipartForm::Options o = options(1000);
    o.spoolNear = [&](const MultipartForm&, const std::string&) { return dir_.string(); };
    MultipartForm form(std::string(kBoundary), o);
    ASSERT_TRUE(form.feed(filePart(R"(form-data; name="file"; filename="x")", content) + kClose));
    ASSERT_TRUE(form.finish());
    FormFile* file = *form.file();
    ASSERT_EQ(file->replace(target.string()), c.replaced);
    struct stat after {};
    // A missing target must not be created by replace either.
    ASSERT_EQ(::stat(target.c_str(), &after) == 0, existed);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (c.replaced) {
      EXPECT_EQ(readFile(target), content);
      // The one case that starts as a symbolic link must still be one, with the new content in the
      // file it points to. The label tells which case it is.
      EXPECT_EQ(fs::is_symlink(target), c.label.starts_with("through"));
    } else if (fs::is_regular_file(target)) {
      EXPECT_EQ(readFile(target), "old") << "left for the copy";
    }
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".brovik-upload-"))
          << "no passing name is left";
    EXPECT_EQ(contentOf(*file), content) << "the content is still whole for a copy";
  }
}

// Type and parameter names ignore case, but the boundary keeps its own. Blanks and semicolons need
// quotes, and an escaped quote is unescaped. A boundary may have up to 70 characters, so 71 is
// refused, as is one that ends in a space or holds a tab. A repeated parameter is an error even
// though each value would be valid alone.
TEST(MultipartBoundary, ReadsTheBoundaryOfAFormContentType) {
  struct Case {
    std::string contentType;
    std::string boundary;  // empty: an error containing `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc", ""},
      {"Multipart/Form-Data ; charset=utf-8;BOUNDARY=----WebKitFormBoundary7MA4YWxk",
       "----WebKitFormBoundary7MA4YWxk", ""},
      {"multipart/form-data; boundary=\"with space;semi\"", "with space;semi", ""},
      {"multipart/form-data; boundary=\"q\\\"q\";", "q\"q", ""},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b'), ""},
      {"", "", "malformed content type: missing type"},
      {"text/plain", "", "content type text/plain is not multipart/form-data"},
      {"application/x-www-form-urlencoded; boundary=x", "", "is not multipart/form-data"},
      {"multipart/mixed; boundary=x", "", "is not multipart/form-data"},
      {"multipart/form-data", "", "multipart content type has no boundary"},
      {"multipart/form-data; boundary=", "", "parameter boundary has no value"},
      {"multipart/form-data; boundary=\"open", "", "unterminated quoted value"},
      {"multipart/form-data; boundary=a; boundary=b", "", "duplicate parameter boundary"},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), "", "invalid multipart boundary"},
      {"multipart/form-data; boundary=\"ends in space \"", "", "invalid multipart boundary"},
      {"multipart/form-data; boundary=\"tab\there\"", "", "invalid multipart boundary"},
      {"multipart/form-data junk", "", "unexpected character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    auto got = multipartBoundary(c.contentType);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.boundary);
    } else {
      // The value is streamed only if the assertion fails, which is exactly when there is one.
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
  }
}

// Records what the parser reports, to check the raw part stream.
class Recorder : public MultipartHandler {
 public:
  Status onPartBegin(const PartHeaders& headers) override {
    parts.push_back(headers);
    // Adds an entry for each part, including parts without content, so data[i] belongs to
    // parts[i].
    data.emplace_back();
    return {};
  }
  Status onPartData(std::string_view chunk) override {
    // Returned to the parser before anything is stored, to show how a handler's failure reaches
    // the caller of feed.
    if (failOnData) return fail("sink is full");
    // One part may arrive in several chunks, so they are joined. This relies on onPartBegin having
    // been called first.
    data.back() += chunk;
    return {};
  }
  Status onPartEnd() override {
    ++ended;
    return {};
  }

  std::vector<PartHeaders> parts;
  std::vector<std::string> data;
  int ended = 0;
  bool failOnData = false;
};

TEST(MultipartParser, ReportsEachPartsHeadersAndContent) {
  Recorder recorder;
  MultipartParser parser("b", recorder);
  // The second part starts with a blank line and so has no headers at all, and the body ends right
  // after the closing dashes without a CRLF. Both are accepted.
  ASSERT_TRUE(
      parser.feed("--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"dir\\\\a.txt\"\r\n"
                  "Content-Type: text/plain\r\nX-Extra:  spaced  \r\n\r\none\r\n"
                  "--b\r\n\r\ntwo\r\n--b--"));
  ASSERT_TRUE(parser.finish());
  ASSERT_EQ(recorder.parts.size(), 2u);
  EXPECT_EQ(recorder.ended, 2);
  const PartHeaders& first = recorder.parts[0];
  EXPECT_EQ(first.disposition, "form-data");
  EXPECT_EQ(first.name, "f");
  // Only the last path element is kept, and the backslash counts as a separator.
  EXPECT_EQ(first.filename, "a.txt");
  EXPECT_EQ(first.contentType, "text/plain");
  ASSERT_EQ(first.fields.size(), 3u);
  // Header fields are kept in the order of the body, with blanks around the value removed.
  EXPECT_EQ(first.fields[2], (std::pair<std::string, std::string>{"X-Extra", "spaced"}));
  EXPECT_EQ(recorder.data[0], "one");
  const PartHeaders& second = recorder.parts[1];
  EXPECT_TRUE(second.fields.empty());
  EXPECT_EQ(second.filename, std::nullopt);
  EXPECT_EQ(recorder.data[1], "two");
}

TEST(MultipartParser, HandlerFailureStopsTheParse) {
  Recorder recorder;
  recorder.failOnData = true;
  MultipartParser parser("b", recorder);
  // There is no delimiter after "data", so the content is handed over during this call and the
  // handler's error comes straight back with its text unchanged.
  Status fed = parser.feed("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata");
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message, "sink is full");
  // The input would close the body properly, but a parser that has failed stays failed.
  EXPECT_FALSE(parser.feed("\r\n--b--"));
  EXPECT_FALSE(parser.finish());
}

}  // namespace
}  // namespace brovik
