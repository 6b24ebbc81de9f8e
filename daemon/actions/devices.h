#pragma once

// The rules print-pdf reads its paper and page ranges by, apart for their tests.

#include <optional>
#include <string>
#include <string_view>

namespace brovik {

struct PaperSize {
  double width = 0;  // inches
  double height = 0;
};

// A named paper size (letter, legal, tabloid, ledger, a0 to a6; exact, lower case) in portrait.
std::optional<PaperSize> namedPaper(std::string_view name);

// Whether `ranges` is a list of page ranges the browser reads: items separated by commas, each
// a page ("3"), a span ("2-5", first not after last), or one open at an end ("4-", "-2"), pages
// counted from 1, blanks around the items allowed. An empty text (every page) passes.
bool validPageRanges(std::string_view ranges);

// Counts the pages of a PDF file the browser writes, read in pieces: its page objects
// ("/Type /Page", not "/Type /Pages"), wherever the pieces are cut.
class PdfPageCounter {
 public:
  void feed(std::string_view piece);
  // The count once every piece has been fed.
  int pages() const;

 private:
  std::string tail_;  // the end of what was fed, not yet looked at whole
  int pages_ = 0;
};

}  // namespace brovik
