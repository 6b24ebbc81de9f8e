#pragma once

// Outlines of a tab for agents, and the element refs they give.
//
//   auto outline = takeOutline(page.withTimeout(5), {.mode = OutlineMode::full});
//   // outline->text: "- button \"Sign in\" [ref=e14]\n- textbox \"Email\" [ref=e9]: ann@..."
//   auto el = elementForRef(page.withTimeout(5), "e14");  // the same button, or a stale-ref error
//
// An outline is one line per meaningful node of what the tab shows (iframes of any origin inline,
// open shadow roots, slots), written by a script in each frame's document (outline_script.cpp).
// A ref names one element for the life of its document: the document keeps the element under its
// number in the daemon's isolated world, and the tab's RefBook records which frame and which
// document (script context) each number was given in. Numbers are never given twice in a tab, so
// a ref can only ever find its own element: once that element has left the page, or its document
// has been replaced, the ref is stale.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

// Where the refs of one tab were given. Shared by the tab's handles (PageState::refs).
class RefBook {
 public:
  RefBook();

  // The document a run of refs was given in: its frame and the daemon-world script context.
  struct Home {
    std::string frameId;
    std::string contextId;
  };
  // The name of this book's registry in the documents: a fresh one per attached tab, so that
  // numbers another attach gave find nothing.
  const std::string& registry() const { return registry_; }
  // Outlines of one tab take turns: each hands out numbers from `next()` and records them.
  std::timed_mutex& turn() { return turn_; }
  uint64_t next() const;
  // Records that the numbers from next() up to `end` were given in `home`.
  void record(uint64_t end, Home home);
  // Where `ref` was given; nullopt for a number this book never gave (or has forgotten).
  std::optional<Home> home(uint64_t ref) const;
  // The frame an iframe element shows, by the element's ref: an iframe keeps its frame for as
  // long as it stays in its document, so outlines look it up once.
  std::optional<std::string> frameOf(uint64_t iframeRef) const;
  void rememberFrame(uint64_t iframeRef, std::string frameId);
  void forgetFrame(uint64_t iframeRef);

 private:
  struct Run {
    uint64_t first;
    uint64_t end;
    size_t home;
  };
  std::string registry_;
  std::timed_mutex turn_;
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::vector<Run> runs_;  // in order of `first`
  std::vector<Home> homes_;
  std::map<uint64_t, std::string> frames_;
};

enum class OutlineMode { full, interactive };

struct OutlineOptions {
  OutlineMode mode = OutlineMode::full;
  int depth = 0;       // levels of lines; 0 for all
  bool boxes = false;  // each element's box, in the tab's CSS pixels
  // What the outline may hold at most, in characters and elements, before it is cut.
  size_t maxChars = 4'000'000;
  size_t maxNodes = 400'000;
};

struct Outline {
  std::string url;
  std::string title;
  std::string text;  // lines joined by '\n'
  bool cut = false;  // a limit, or the deadline, stopped it before the end
};

// The outline of the tab of `page` from its top document, or of the subtree of `scope`; bounded
// by `page`'s deadline (an outline the deadline cuts short says so in `cut`, when anything of it
// is there to give).
Result<Outline> takeOutline(const Page& page, const OutlineOptions& options,
                            const std::optional<Element>& scope = std::nullopt);

// What a ref looks like: "e" and a number from 1.
std::optional<uint64_t> parseRef(std::string_view ref);
// The same as a check of what a command sent: fails with ErrorKind::invalidArgument ("invalid
// ref '<ref>': ...") for text that is no ref.
Result<uint64_t> refNumber(std::string_view ref);

// The element `ref` names on the tab of `page`, as a handle of the daemon's world in the
// element's own frame, with `page`'s deadline. Fails with ErrorKind::invalidArgument for text
// that is no ref, and ErrorKind::staleRef, naming the ref and why, for a ref this tab never gave
// or whose element is gone.
Result<Element> elementForRef(const Page& page, std::string_view ref);

namespace detail {
extern const std::string_view kOutlineScript;
extern const std::string_view kOutlineAgainScript;
extern const std::string_view kRefScript;
extern const std::string_view kFrameElementScript;
}  // namespace detail

}  // namespace brovik::cdp
