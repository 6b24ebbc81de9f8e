// The rules print-pdf reads its input and its output by: page ranges, named papers, and the
// page count of the PDF it streams in pieces; and the viewport an emulation sends.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "daemon/actions/devices.h"
#include "daemon/cdp/emulation.h"
#include "daemon/cdp/page.h"

namespace brovik {
namespace {

// Pages count from 1 and a range may leave out one end but not both. Spaces around numbers, dashes
// and commas are fine. Blank text as a whole is valid, yet an empty item between or beside commas
// is not, and neither is a number too large for 64 bits.
TEST(PageRanges, AcceptsWhatTheBrowserReadsAndRefusesTheRest) {
  struct Case {
    const char* ranges;
    bool valid;
  } cases[] = {
      {"", true},        {"   ", true},        {"1", true},       {"1-3", true},
      {"3-3", true},     {"2-", true},         {"-4", true},      {"1-3, 5, 8-", true},
      {" 7 , 2 ", true}, {"1 - 3", true},      {"0", false},      {"3-1", false},
      {"-", false},      {"1,,2", false},      {"1,", false},     {",1", false},
      {"a", false},      {"1-2-3", false},     {"-0", false},     {"+1", false},
      {"1.5", false},    {"99999999999999999999", false},          {"1;2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validPageRanges(c.ranges), c.valid) << '"' << c.ranges << '"';
}

TEST(PageRanges, NamedPapersAreInPortraitInches) {
  EXPECT_EQ(namedPaper("letter")->width, 8.5);
  EXPECT_EQ(namedPaper("letter")->height, 11);
  // Paper sizes are in inches, so 25.4 turns them into millimetres. The half millimetre of slack
  // admits rounded inches: 8.27 gives 210.06.
  EXPECT_NEAR(namedPaper("a4")->width * 25.4, 210, 0.5);
  EXPECT_NEAR(namedPaper("a4")->height * 25.4, 297, 0.5);
  EXPECT_GT(namedPaper("ledger")->width, namedPaper("ledger")->height);  // the one made wide
  // Names match exactly: a capital letter or a trailing space is enough to find no paper.
  for (const char* name : {"A4", "b5", "", "letter "}) EXPECT_FALSE(namedPaper(name)) << name;
}

TEST(PdfPages, CountsPageObjectsWhereverThePiecesAreCut) {
  const std::string pdf =
      "%PDF-1.4\n1 0 obj <</Type /Pages /Count 3>>\n2 0 obj <</Type /Page\n/Parent 1 0 R>>\n"
      "3 0 obj <</Type /Page /Parent 1 0 R>>\n4 0 obj <</Type /Page>>\n%%EOF /Type /Page";
  // "/Type /Page" has 11 bytes, so the smaller pieces split every match over several feeds, and
  // the last size feeds the whole text at once.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{11}, size_t{12}, pdf.size()}) {
    PdfPageCounter counter;
    for (size_t at = 0; at < pdf.size(); at += piece) counter.feed(pdf.substr(at, piece));
    // "/Type /Pages" must not count, so a match is settled by the byte after it. The final one has
    // no such byte and still has to be in the total.
    EXPECT_EQ(counter.pages(), 4) << "pieces of " << piece;  // three, and one at the very end
  }
  PdfPageCounter none;
  none.feed("/Type /Pages");
  EXPECT_EQ(none.pages(), 0);
}

TEST(Emulation, TheDefaultsAreWhatTheAttachSends) {
  EXPECT_EQ(cdp::viewportParams(cdp::Emulation{}), cdp::defaultViewport());
  // Comparing the serialized text also pins the key order and the number form: a whole scale goes
  // out as the integer 1, while 2.5 is written as 2.5E0.
  EXPECT_EQ(boost::json::serialize(cdp::viewportParams(cdp::Emulation{})),
            R"({"width":1280,"height":800,"deviceScaleFactor":1,"mobile":false,)"
            R"("screenOrientation":{"type":"landscapePrimary","angle":90}})");
  cdp::Emulation phone;
  phone.width = 390;
  phone.height = 844;
  phone.deviceScale = 2.5;
  phone.mobile = true;
  // Taller than wide expects portrait at angle 0, where the 1280 by 800 default expects landscape
  // at 90.
  EXPECT_EQ(boost::json::serialize(cdp::viewportParams(phone)),
            R"({"width":390,"height":844,"deviceScaleFactor":2.5E0,"mobile":true,)"
            R"("screenOrientation":{"type":"portraitPrimary","angle":0}})");
}

}  // namespace
}  // namespace brovik
