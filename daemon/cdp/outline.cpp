/*
 * Builds a text outline of a tab's page, iframes included, and turns the refs such an outline
 * hands out back into live elements. An outline takes its turn on the tab's book, runs a script in
 * the starting frame, then splices each iframe's outline in where the script left a placeholder
 * line. The book is the state shared by both directions: it supplies the next free number and
 * remembers which frame and document each run of numbers went to. A frame's run is recorded before
 * its iframes are read, so their numbering continues after it. Resolving a ref goes the other way,
 * from number to run to frame, and yields an element only while that same document is still loaded
 * there.
 */
#include "daemon/cdp/outline.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <random>

#include "daemon/base/json_fields.h"
#include "daemon/cdp/search.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// Frames in frames: an outline goes this many iframes deep, and reads this many frames at most.
constexpr int kFrameDepth = 6;
constexpr int kFrameCount = 64;
// Runs of refs a book remembers; the oldest are forgotten beyond it (their refs read as never
// given). Each outline of a document adds one run.
constexpr size_t kRuns = 100'000;

// A per-book name with 16 random hex digits, passed to each script call that gives or resolves
// refs. Draws of 0x1f and 0xab print as 0000001f000000ab.
std::string freshRegistry() {
  std::random_device random;
  return fmt::format("__brovik_refs_{:08x}{:08x}", random(), random());
}

// What one document's script gave.
struct FrameOutline {
  std::string text;
  bool cut = false;
  struct Placeholder {
    double x = 0, y = 0;  // where its frame's viewport sits
    // 0 when the script gave no ref; the frame id is then looked up each time and not cached.
    uint64_t ref = 0;     // the iframe's
  };
  // Indexed by the number that follows the \x01 mark in a placeholder line of `text`.
  std::vector<Placeholder> frames;
  std::string url;
  std::string title;
  FrameRoute route;
};

// The totals of one outline across its frames, so the limits on characters and iframes hold for
// the whole and not per frame.
struct OutlineRun {
  const OutlineOptions& options;
  RefBook& book;
  int framesRead = 0;
  size_t chars = 0;  // of the outline so far
  bool cut = false;
};

json::object scriptOptions(const OutlineRun& run, const Page& page, int indent, double ox,
                           double oy) {
  const OutlineOptions& o = run.options;
  // The script checks the time itself: it stops a little before the deadline, so that what it
  // has written still arrives in time.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(page.bound().remaining());
  // With 1000 ms left the script gets 700 ms; with 125 ms or less it gets 0.
  double budget = std::max<double>(0, static_cast<double>(left.count()) * 0.8 - 100);
  return {{"book", run.book.registry()},
          {"next", run.book.next()},
          {"mode", o.mode == OutlineMode::interactive ? "interactive" : "full"},
          {"depth", o.depth},
          {"boxes", o.boxes},
          {"indent", indent},
          {"ox", ox},
          {"oy", oy},
          {"maxChars", run.chars < o.maxChars ? o.maxChars - run.chars : 0},
          {"maxNodes", o.maxNodes},
          {"budgetMs", budget}};
}

// Runs the outline script in `page`'s frame (at its current document), numbering new refs from
// the book's next number and recording them there.
Result<FrameOutline> outlineFrame(OutlineRun& run, const Page& page, int indent, double ox,
                                  double oy, const std::optional<Element>& scope) {
  // Empty on the first attempt; on the retry, the id of the context that was lost.
  std::string stale;
  for (int attempt = 0;; ++attempt) {
    auto where = page.where(stale);
    if (!where) return fail(where.error());
    std::vector<Arg> args{scriptOptions(run, page, indent, ox, oy)};
    if (scope) args.push_back(scope->arg());
    CallTarget target{where->sessionId, where->context.uniqueId, ""};
    Session session = page.sessionOf(where->sessionId);
    // A document that has run the script keeps it: later outlines send only a call of it.
    auto answer =
        session.callFunctionOn(target, detail::kOutlineAgainScript, args, true, page.bound());
    // Null means this document has not kept the script yet, so the full source is sent with the
    // same arguments.
    if (answer && remoteValue(*answer).is_null())
      answer = session.callFunctionOn(target, detail::kOutlineScript, args, true, page.bound());
    // Retried once only, and not with a scope: the scope element belonged to the document that
    // went away, so a new one has nothing to match it.
    if (!answer && attempt == 0 && !scope && answer.error().is(ErrorKind::contextLost)) {
      stale = where->context.uniqueId;  // a navigation replaced the document: the new one
      continue;
    }
    if (!answer) return fail(answer.error());
    json::value value = remoteValue(*answer);
    if (!value.is_object()) return fail("the outline script gave no outline");
    const json::object& got = value.get_object();
    FrameOutline out;
    out.text = stringAt(got, "text");
    out.url = stringAt(got, "url");
    out.title = stringAt(got, "title");
    out.route = *where;
    if (auto* cut = got.if_contains("cut"); cut && cut->is_bool()) out.cut = cut->get_bool();
    if (auto* frames = got.if_contains("frames"); frames && frames->is_array())
      for (const auto& f : frames->get_array())
        if (f.is_object()) {
          auto number = [&](const char* key) {
            auto* v = f.get_object().if_contains(key);
            return v && v->is_number() ? v->to_number<double>() : 0.0;
          };
          out.frames.push_back({number("x"), number("y"), static_cast<uint64_t>(number("ref"))});
        }
    if (auto* next = got.if_contains("next"); next && next->is_number()) {
      auto end = next->to_number<double>();
      // `next` is one past the last number used. If it has not moved, no refs were given and there
      // is no run to record.
      if (end > static_cast<double>(run.book.next()))
        run.book.record(static_cast<uint64_t>(end),
                        RefBook::Home{page.frameId(), where->context.uniqueId});
    }
    return out;
  }
}

// The frame an iframe placeholder of `outline` stands for.
Result<std::string> placeholderFrame(const OutlineRun& run, const Page& page,
                                     const FrameOutline& outline, int index) {
  // The call targets the very context that produced the outline, since the index means something
  // only in that document.
  CallTarget target{outline.route.sessionId, outline.route.context.uniqueId, ""};
  auto remote = page.sessionOf(outline.route.sessionId)
                    .callFunctionOn(target, detail::kFrameElementScript,
                                    {run.book.registry(), index}, false, page.bound());
  if (!remote) return fail(remote.error());
  auto element = detail::elementFrom(page, outline.route.sessionId, *remote);
  if (!element) return fail(element.error());
  if (!*element) return fail("the iframe has gone");
  auto frameId = (*element)->contentFrameId();
  if (!frameId) return fail(frameId.error());
  if (!*frameId) return fail("the iframe shows no document");
  return std::move(**frameId);
}

// Appends the outline of `page`'s frame to `out`, with the outlines of its iframes in place of
// their placeholders.
Status appendFrame(OutlineRun& run, const Page& page, int indent, double ox, double oy, int level,
                   const std::optional<Element>& scope, std::string& out, Outline* top) {
  auto outline = outlineFrame(run, page, indent, ox, oy, scope);
  if (!outline) return fail(outline.error());
  if (top) {
    top->url = outline->url;
    top->title = outline->title;
  }
  // Once set, this stays set for the run. Being set before the lines are walked, a cut in this
  // frame also leaves out all of its iframes.
  run.cut = run.cut || outline->cut;
  std::string_view text = outline->text;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t spaces = line.find_first_not_of(' ');
    // A placeholder line is blanks, \x01 and an index. Four blanks, \x01 and 2 stand for
    // frames[2], outlined from indent 2, as a level is two blanks wide. The line itself never
    // reaches the output.
    if (spaces != std::string_view::npos && line[spaces] == '\x01') {
      int index = 0;
      std::from_chars(line.data() + spaces + 1, line.data() + line.size(), index);
      if (level >= kFrameDepth || run.framesRead >= kFrameCount || index < 0 ||
          static_cast<size_t>(index) >= outline->frames.size() || run.cut)
        continue;
      // Counted before the attempt, so iframes that fail to be read use up the allowance too. The
      // starting frame is not counted.
      ++run.framesRead;
      const auto& at = outline->frames[static_cast<size_t>(index)];
      auto appendChild = [&](const std::string& frameId) {
        return appendFrame(run, page.frame(frameId).withDeadline(page.deadline()),
                           static_cast<int>(spaces / 2), at.x, at.y, level + 1, std::nullopt, out,
                           nullptr);
      };
      // A remembered frame id saves the calls that resolve the iframe element.
      if (auto known = run.book.frameOf(at.ref)) {
        auto appended = appendChild(*known);
        // Any failure other than the deadline comes from reading the child itself, before it has
        // added to `out`, so trying again below cannot duplicate lines.
        if (appended || appended.error().is(ErrorKind::deadline)) {
          if (!appended) return appended;
          continue;
        }
        run.book.forgetFrame(at.ref);  // the iframe was moved, and shows a new frame
      }
      // A frame that cannot be read (gone, between documents) leaves its iframe's line alone.
      auto frameId = placeholderFrame(run, page, *outline, index);
      if (!frameId) continue;
      if (at.ref) run.book.rememberFrame(at.ref, *frameId);
      if (auto appended = appendChild(*frameId);
          !appended && appended.error().is(ErrorKind::deadline))
        return appended;
      continue;
    }
    // The separator goes before a line, so the joined text has no trailing newline, whichever
    // frame the line came from.
    if (!out.empty()) out += '\n';
    out += line;
    run.chars += line.size() + 1;
  }
  return {};
}

}  // namespace

// ---- the book ------------------------------------------------------------------------------

RefBook::RefBook() : registry_(freshRegistry()) {}

uint64_t RefBook::next() const {
  std::lock_guard lock(mu_);
  return next_;
}

void RefBook::record(uint64_t end, Home home) {
  std::lock_guard lock(mu_);
  // Each run starts where the last one ended, which keeps `runs_` sorted and without gaps; `home`
  // relies on that for its binary search.
  if (end <= next_) return;
  size_t index = homes_.size();
  if (!homes_.empty() && homes_.back().frameId == home.frameId &&
      homes_.back().contextId == home.contextId)
    index = homes_.size() - 1;
  else
    homes_.push_back(std::move(home));
  // The end is exclusive: with `next_` at 15 and `end` at 20 the run holds refs 15 to 19, and the
  // next outline starts at 20.
  runs_.push_back(Run{next_, end, index});
  next_ = end;
  // Drops the oldest 10,000 at once, so the costly erase at the front is rare. `homes_` must keep
  // its entries, because runs refer to them by index.
  if (runs_.size() > kRuns) runs_.erase(runs_.begin(), runs_.begin() + kRuns / 10);
}

std::optional<RefBook::Home> RefBook::home(uint64_t ref) const {
  std::lock_guard lock(mu_);
  // Finds the first run starting beyond `ref`; the one before it is the only candidate. With runs
  // 1 to 14 and 15 to 19, ref 17 lands in the second. No earlier run means the ref is 0 or
  // forgotten, and a ref at or past the end was not given yet.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), ref,
                                [](uint64_t n, const Run& run) { return n < run.first; });
  if (after == runs_.begin()) return std::nullopt;
  const Run& run = *std::prev(after);
  if (ref >= run.end) return std::nullopt;
  return homes_[run.home];
}

std::optional<std::string> RefBook::frameOf(uint64_t iframeRef) const {
  std::lock_guard lock(mu_);
  auto it = frames_.find(iframeRef);
  if (it == frames_.end()) return std::nullopt;
  return it->second;
}

void RefBook::rememberFrame(uint64_t iframeRef, std::string frameId) {
  std::lock_guard lock(mu_);
  // This is only a cache, so emptying it at 1024 entries costs fresh lookups and loses no refs.
  if (frames_.size() >= kFrameCount * 16) frames_.clear();
  frames_[iframeRef] = std::move(frameId);
}

void RefBook::forgetFrame(uint64_t iframeRef) {
  std::lock_guard lock(mu_);
  frames_.erase(iframeRef);
}

// ---- outlines ------------------------------------------------------------------------------

Result<Outline> takeOutline(const Page& page, const OutlineOptions& options,
                            const std::optional<Element>& scope) {
  RefBook& book = *page.state()->refs;
  Deadline limit = page.bound();
  std::unique_lock turn(book.turn(), std::defer_lock);
  // One outline at a time per book: two running together would read the same next number and give
  // it to different elements. Waiting for the turn counts against the deadline.
  if (!turn.try_lock_until(limit.until())) return fail(deadlineExceeded());
  OutlineRun run{options, book};
  Outline outline;
  // The tab's top document, or the frame the scope element is in.
  Page from = scope ? scope->page().withDeadline(limit) : Page(page.state()).withDeadline(limit);
  if (auto appended = appendFrame(run, from, 0, 0, 0, 0, scope, outline.text, &outline); !appended)
    return fail(appended.error());
  outline.cut = run.cut;
  return outline;
}

std::optional<uint64_t> parseRef(std::string_view ref) {
  // At most 19 digits fit after the "e", and any such number fits in 64 bits. Refusing a leading
  // zero gives each ref a single spelling and keeps 0 free to mean no ref.
  if (ref.size() < 2 || ref.size() > 20 || ref[0] != 'e' || ref[1] == '0') return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(ref.data() + 1, ref.data() + ref.size(), n);
  // The whole string must be digits, so "e14x" is refused.
  if (ec != std::errc() || end != ref.data() + ref.size()) return std::nullopt;
  return n;
}

Result<uint64_t> refNumber(std::string_view ref) {
  auto number = parseRef(ref);
  if (!number)
    return failf(ErrorKind::invalidArgument,
                 "invalid ref '{}': a ref is e and a number, as a "
                 "snapshot gives it (e14)",
                 ref);
  return *number;
}

Result<Element> elementForRef(const Page& page, std::string_view ref) {
  auto number = refNumber(ref);
  if (!number) return fail(number.error());
  auto stale = [&](std::string_view why) {
    return failf(ErrorKind::staleRef, "ref {} is stale: {}", ref, why);
  };
  RefBook& book = *page.state()->refs;
  auto home = book.home(*number);
  if (!home) return stale("no snapshot of this tab gave it");
  // The top document's frame id equals the target id, so it is reached through the tab's state and
  // not as a child frame.
  Page frame = (home->frameId == page.targetId() ? Page(page.state()) : page.frame(home->frameId))
                   .withDeadline(page.deadline());
  auto where = frame.where();
  if (!where) {
    // Running out of time says nothing about the ref, so it is not reported as stale.
    if (where.error().is(ErrorKind::deadline)) return fail(where.error());
    return stale("its frame is gone");
  }
  // The frame may be the same while its document is not; the context id tells them apart.
  if (where->context.uniqueId != home->contextId)
    return stale("its document was replaced (the frame navigated or reloaded)");
  CallTarget target{where->sessionId, where->context.uniqueId, ""};
  auto remote =
      frame.sessionOf(where->sessionId)
          .callFunctionOn(target, detail::kRefScript,
                          {book.registry(), static_cast<double>(*number)}, false, frame.bound());
  if (!remote) {
    // The document can still be replaced between the check above and this call, which ends in the
    // same answer.
    if (remote.error().is(ErrorKind::contextLost))
      return stale("its document was replaced (the frame navigated or reloaded)");
    return fail(remote.error());
  }
  if (stringAt(*remote, "subtype") != "node") return stale("its element is no longer in the page");
  return Element(frame, where->sessionId, stringAt(*remote, "objectId"));
}

}  // namespace brovik::cdp
