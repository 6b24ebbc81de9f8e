// Snapshots for agents: "snapshot" writes a tab's outline with element refs, in pieces within a
// budget and as the changes since an earlier one; "find" searches a new one.
#include <boost/json.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include "daemon/actions/catalog.h"
#include "daemon/actions/outline_view.h"
#include "daemon/cdp/outline.h"
#include "daemon/core/element_lookup.h"
#include "daemon/core/operation.h"

namespace brovik {

namespace json = boost::json;

namespace {

// Used by both actions when max-chars is missing or empty, and by maxCharsParam, so the documented
// default follows it. An explicit 0 is different: it means no budget.
constexpr size_t kDefaultMaxChars = 20'000;
// What the daemon keeps of past outlines, so that cursors and `since` work: a few per tab, and
// within a total for all tabs (the least recently used go first).
constexpr size_t kRevisionsPerTab = 4;
// 96 times 1,048,576, or 100,663,296 bytes. It is measured by Revision::bytes, which counts
// outlines and changes but not URLs and titles.
constexpr size_t kKeptBytes = 96u << 20;
// A separate bound on entries, because dropping revisions to save bytes leaves the tab's entry in
// the map.
constexpr size_t kKeptTabs = 256;
// Begins with "- " like the outline's own lines, since takeSnapshot appends it as the last line of
// a cut outline.
constexpr std::string_view kCutLine =
    "- \u2026 the outline stops here: the page is too large to outline at once, or the time ran "
    "out (snapshot a part of it with scope)";

// One snapshot as it was taken: the outline, and the view the reply showed (the outline, or its
// changes since an earlier one) that a cursor goes on in.
struct Revision {
  // Real numbers start at 1, so 0 is free to mean "none" in the cursor and `since` checks.
  uint64_t number = 0;
  std::string url;
  std::string title;
  // Kept whole even when the reply showed only changes, because a later `since` compares full
  // outlines.
  std::string outline;
  std::optional<std::string> changes;  // the view, when it was `since` another
  // Filled together with `changes`; without `since` it stays empty and is not put in the reply.
  std::vector<uint64_t> removedRefs;
  // Makes `truncated` true for each piece of the view, the last one included.
  bool cut = false;
  // Of the view, counted once: every piece of it reports them.
  size_t chars = 0;
  size_t refs = 0;

  // Tests whether there are changes at all, not whether their text is empty: a page that has not
  // changed since gives an empty view, not the full outline.
  const std::string& view() const { return changes ? *changes : outline; }
  // The store adds this on keeping a revision and subtracts it on dropping it, so it has to stay
  // the same in between. Holding revisions as const takes care of that.
  size_t bytes() const { return outline.size() + (changes ? changes->size() : 0); }
};

// Keeps recent snapshots by tab, oldest first, within three bounds: revisions per tab, bytes in
// total and number of tabs. The public methods take the mutex, and the private helpers expect it
// to be held. Revisions are handed out as shared pointers to const, so a reader can finish with
// one that has been dropped meanwhile.
class RevisionStore {
 public:
  // Numbers count across tabs, so a number never names two snapshots.
  uint64_t nextNumber() {
    // The first number is 1. Two snapshots taken at once may be kept in another order than they
    // were numbered, which does no harm because `find` compares numbers, not positions.
    std::lock_guard lock(mu_);
    return ++numbers_;
  }

  // Adds the revision as the tab's newest and then applies the three bounds in turn.
  void keep(const std::string& tab, std::shared_ptr<const Revision> revision) {
    std::lock_guard lock(mu_);
    Tab& kept = tabs_[tab];
    // Stamped before anything is dropped, which makes this tab the most recently used and so the
    // last to lose its revisions.
    kept.used = ++clock_;
    // Has to be read before the pointer is moved on the next line.
    bytes_ += revision->bytes();
    kept.revisions.push_back(std::move(revision));
    // One call adds one revision, so the tab can be over by one at most and a single drop is
    // enough: the fifth pushes out the first.
    if (kept.revisions.size() > kRevisionsPerTab) dropOldest(kept);
    // Drops one revision at a time until the total fits or none are left. A single revision larger
    // than the whole bound is dropped at once too, but the caller still holds its own pointer to
    // it.
    while (bytes_ > kKeptBytes && dropLeastUsed()) {
    }
    // With the 257th tab the least recently used entry goes, along with its revisions. The tab
    // just stamped is the newest, so it stays.
    while (tabs_.size() > kKeptTabs && forgetLeastUsed()) {
    }
  }

  // Counts as a use of the tab even when the number is not found. Null means that the tab is
  // unknown or that the revision is no longer kept.
  std::shared_ptr<const Revision> find(const std::string& tab, uint64_t number) {
    std::lock_guard lock(mu_);
    auto it = tabs_.find(tab);
    if (it == tabs_.end()) return nullptr;
    it->second.used = ++clock_;
    for (const auto& revision : it->second.revisions)
      if (revision->number == number) return revision;
    return nullptr;
  }

  // Run when a tab closes. Revisions go through dropOldest rather than with the erased entry, so
  // that bytes_ is brought down as well. An unknown tab is ignored.
  void drop(const std::string& tab) {
    std::lock_guard lock(mu_);
    auto it = tabs_.find(tab);
    if (it == tabs_.end()) return;
    while (!it->second.revisions.empty()) dropOldest(it->second);
    tabs_.erase(it);
  }

 private:
  // `used` is the value of clock_ at the last keep or find, higher being more recent. The front of
  // the deque is the oldest revision.
  struct Tab {
    uint64_t used = 0;
    std::deque<std::shared_ptr<const Revision>> revisions;
  };

  // The deque must not be empty. The size is subtracted first, while the revision can still be
  // read.
  void dropOldest(Tab& tab) {
    bytes_ -= tab.revisions.front()->bytes();
    tab.revisions.pop_front();
  }
  // Takes one revision from the least recently used tab that has any. Empty tabs are skipped,
  // since they would free nothing and dropOldest needs a revision; false tells the loop in `keep`
  // that there is nothing more to drop.
  bool dropLeastUsed() {
    Tab* oldest = nullptr;
    for (auto& [id, tab] : tabs_)
      if (!tab.revisions.empty() && (!oldest || tab.used < oldest->used)) oldest = &tab;
    if (!oldest) return false;
    dropOldest(*oldest);
    return true;
  }
  // Unlike dropLeastUsed, this counts empty tabs too, because the aim is fewer entries rather than
  // fewer bytes.
  bool forgetLeastUsed() {
    // end() stands for "none chosen yet" during the search.
    auto oldest = tabs_.end();
    for (auto it = tabs_.begin(); it != tabs_.end(); ++it)
      if (oldest == tabs_.end() || it->second.used < oldest->second.used) oldest = it;
    if (oldest == tabs_.end()) return false;
    while (!oldest->second.revisions.empty()) dropOldest(oldest->second);
    tabs_.erase(oldest);
    return true;
  }

  // Guards all the members below it.
  std::mutex mu_;
  std::map<std::string, Tab> tabs_;
  // The sum of bytes() over the revisions held in tabs_. Adding or dropping a revision has to
  // adjust it, or the byte bound stops meaning anything.
  size_t bytes_ = 0;
  // A count of uses, not a time: it goes up by one on each keep and on each find of a known tab,
  // so no two stamps are equal.
  uint64_t clock_ = 0;
  uint64_t numbers_ = 0;
};

// Creating the store also hooks it to closed tabs. The callback holds the store by shared pointer,
// so the store lives at least as long as the callback.
std::shared_ptr<RevisionStore> revisions(Daemon& d) {
  return d.moduleState<RevisionStore>([&d] {
    auto store = std::make_shared<RevisionStore>();
    d.tabRegistry().onClosed([store](const std::string& id) { store->drop(id); });
    return store;
  });
}

// A count parameter: its default when missing or empty, else a whole number of 0 or more.
Result<size_t> countParam(const Params& p, std::string_view key, size_t fallback) {
  const std::string& text = p.str(key);
  if (text.empty()) return fallback;
  size_t n = 0;
  // from_chars accepts no sign and no leading space for an unsigned number, so "-1", "+5" and " 5"
  // fail. "12a" parses as 12 but stops before the "a", which the test of `end` catches, and a
  // number too large for size_t sets ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size())
    return failf(ErrorKind::invalidArgument, "{} must be a whole number of 0 or more, not '{}'",
                 key, text);
  return n;
}

// A place in a kept view: the snapshot's number and the line where the next piece starts.
struct Cursor {
  uint64_t revision = 0;
  size_t line = 0;
};

std::string cursorText(uint64_t revision, size_t line) {
  return fmt::format("{}:{}", revision, line);
}

Result<Cursor> parseCursor(std::string_view text) {
  Cursor cursor;
  size_t colon = text.find(':');
  // One refusal for each way a cursor can be malformed, quoting the text as it was given.
  auto bad = [&] {
    return failf(ErrorKind::invalidArgument,
                 "invalid cursor '{}': pass the cursor of a cut snapshot as it came", text);
  };
  if (colon == std::string_view::npos) return bad();
  // Both numbers have to fill their side of the colon. ":5" and "7:" have an empty side, and
  // "7:1:2" stops at the second colon; all three are refused. Revision 0 is refused because no
  // snapshot has it.
  auto r = std::from_chars(text.data(), text.data() + colon, cursor.revision);
  auto l = std::from_chars(text.data() + colon + 1, text.data() + text.size(), cursor.line);
  if (r.ec != std::errc() || r.ptr != text.data() + colon || l.ec != std::errc() ||
      l.ptr != text.data() + text.size() || cursor.revision == 0)
    return bad();
  return cursor;
}

// The reply: one piece of a revision's view, from line `from`, within `maxChars`.
json::object snapshotRecord(const Revision& revision, size_t from, size_t maxChars) {
  const std::string& view = revision.view();
  OutlinePiece piece = outlinePiece(view, from, maxChars);
  // The last piece of a cut outline has `truncated` true but no cursor: something is missing, yet
  // there is nothing more to fetch.
  json::object out{{"revision", revision.number},
                   {"url", revision.url},
                   {"title", revision.title},
                   {"text", piece.text},
                   {"truncated", piece.next != 0 || revision.cut}};
  if (piece.next) out["cursor"] = cursorText(revision.number, piece.next);
  // These describe the whole view, so they are the same in every piece of it.
  out["chars"] = revision.chars;
  out["refs"] = revision.refs;
  // With `since` the key is present even when no ref was removed, as an empty list; without it the
  // key is absent.
  if (revision.changes) {
    json::array removed;
    for (uint64_t ref : revision.removedRefs)
      removed.push_back(json::string("e" + std::to_string(ref)));
    out["removed_refs"] = std::move(removed);
  }
  return out;
}

// The element `scope` names: a ref, or the first match of a CSS selector in `page`.
Result<cdp::Element> scopeElement(const cdp::Page& page, const std::string& scope) {
  // Text that parses as a ref is looked up as one, with no second try as a selector if that fails.
  if (cdp::parseRef(scope)) return cdp::elementForRef(page, scope);
  return findElement(page, scope, 0, {.noun = "scope element", .namesTimeout = false});
}

// `find` passes this empty, so a change to a default here also changes what `find` searches.
struct TakeOptions {
  cdp::OutlineOptions outline;
  std::string scope;
};

// A new snapshot of the tab, kept as its next revision.
Result<std::shared_ptr<const Revision>> takeSnapshot(RevisionStore& store, const cdp::Page& page,
                                                     const TakeOptions& options,
                                                     std::shared_ptr<const Revision> since) {
  std::optional<cdp::Element> scope;
  // An empty scope leaves the optional unset, and the whole page is outlined.
  if (!options.scope.empty()) {
    auto found = scopeElement(page, options.scope);
    if (!found) return fail(found.error());
    scope = std::move(*found);
  }
  auto outline = cdp::takeOutline(page, options.outline, scope);
  if (!outline) return fail(outline.error());
  auto revision = std::make_shared<Revision>();
  // Taken after the outline has succeeded, so a failed attempt uses up no number.
  revision->number = store.nextNumber();
  revision->url = std::move(outline->url);
  revision->title = std::move(outline->title);
  revision->outline = std::move(outline->text);
  revision->cut = outline->cut;
  // The notice is added before comparing and counting, so it is part of the outline in both. The
  // line break is left out when the outline is empty, which avoids a blank first line.
  if (revision->cut) {
    if (!revision->outline.empty()) revision->outline += '\n';
    revision->outline += kCutLine;
  }
  // Compares outline with outline, whatever view the earlier reply showed, so `since` may name a
  // snapshot that was itself taken with `since`.
  if (since) {
    OutlineChanges changes = outlineChanges(since->outline, revision->outline);
    revision->changes = std::move(changes.text);
    revision->removedRefs = std::move(changes.removedRefs);
  }
  // Counted only after the changes are set, because view() switches to them.
  revision->chars = countChars(revision->view());
  revision->refs = countRefs(revision->view());
  // The store gets its own pointer, and the revision is not altered from here on. The returned
  // pointer keeps it readable even if the store drops it straight away.
  store.keep(page.targetId(), revision);
  return std::shared_ptr<const Revision>(std::move(revision));
}

// Checks all the parameters before touching the tab, so a bad one costs no browser work. Then one
// of three ways follows: go on in a kept view with `cursor`, take a new snapshot and compare it
// with `since`, or take a plain new one.
Result<Data> snapshot(Daemon& d, const Params& p) {
  auto maxChars = countParam(p, "max-chars", kDefaultMaxChars);
  if (!maxChars) return fail(maxChars.error());
  auto depth = countParam(p, "depth", 0);
  if (!depth) return fail(depth.error());
  const std::string& cursorParam = p.str("cursor");
  const std::string& sinceParam = p.str("since");
  if (!cursorParam.empty() && !sinceParam.empty())
    return fail(ErrorKind::invalidArgument, "give cursor or since, not both");
  std::optional<Cursor> cursor;
  if (!cursorParam.empty()) {
    auto parsed = parseCursor(cursorParam);
    if (!parsed) return fail(parsed.error());
    cursor = *parsed;
  }
  // 0 means no `since` was given. A client that writes "0" is refused below, so it does not get a
  // full snapshot by accident.
  uint64_t sinceNumber = 0;
  if (!sinceParam.empty()) {
    auto [end, ec] =
        std::from_chars(sinceParam.data(), sinceParam.data() + sinceParam.size(), sinceNumber);
    if (ec != std::errc() || end != sinceParam.data() + sinceParam.size() || sinceNumber == 0)
      return failf(ErrorKind::invalidArgument,
                   "invalid since '{}': give the revision of an "
                   "earlier snapshot of the tab",
                   sinceParam);
  }
  TakeOptions options;
  const std::string& mode = p.str("mode");
  if (!mode.empty() && mode != "full" && mode != "interactive")
    return failf(ErrorKind::invalidArgument, "unknown mode '{}': full or interactive", mode);
  // An empty mode counts as full; other unknown words were refused just above.
  options.outline.mode =
      mode == "interactive" ? cdp::OutlineMode::interactive : cdp::OutlineMode::full;
  // Limited before the cast: 5,000,000,000 would not fit an int and becomes 1000 instead. The 0
  // for "all levels" passes unchanged.
  options.outline.depth = static_cast<int>(std::min<size_t>(*depth, 1000));
  options.outline.boxes = p.flag("boxes");
  options.scope = p.str("scope");

  return reply(onTab(d, p, "snapshot", [&](const cdp::Page& page) -> Result<json::object> {
    auto store = revisions(d);
    // Goes on in the view as it was taken, without a new outline, so the pieces fit together even
    // if the page has changed. The outline options play no part here.
    if (cursor) {
      // Looked up under this tab's ID, so a cursor from another tab is not found although numbers
      // are unique across tabs.
      auto kept = store->find(page.targetId(), cursor->revision);
      if (!kept)
        return failf(ErrorKind::invalidArgument,
                     "cursor {} is no longer available: take a new snapshot", cursorParam);
      // The cursor names a line, not a piece, so max-chars may differ from one piece to the next.
      return snapshotRecord(*kept, cursor->line, *maxChars);
    }
    std::shared_ptr<const Revision> since;
    if (sinceNumber) {
      // Fetched before the new snapshot, for two reasons: a missing revision fails without the
      // cost of an outline, and the pointer keeps the old one alive if storing the new one pushes
      // it out.
      since = store->find(page.targetId(), sinceNumber);
      if (!since)
        return failf(ErrorKind::invalidArgument,
                     "revision {} of this tab is not kept: take a snapshot without since",
                     sinceNumber);
    }
    auto taken = takeSnapshot(*store, page, options, since);
    if (!taken) return fail(taken.error());
    return snapshotRecord(**taken, 0, *maxChars);
  }));
}

// Parses the patterns, takes a full snapshot, collects the matching lines and then fills the reply
// up to the budget. The snapshot is kept like any other, so its number can serve as `since` later.
Result<Data> find(Daemon& d, const Params& p) {
  OutlineQuery query;
  for (auto [key, match] : {std::pair{"role", &query.role}, std::pair{"name", &query.name},
                            std::pair{"text", &query.text}}) {
    // The loop ties each parameter to the query field it fills; the first pattern that does not
    // parse ends the action.
    auto parsed = TextMatch::parse(key, p.str(key));
    if (!parsed) return fail(parsed.error());
    *match = std::move(*parsed);
  }
  // Comes after parsing because an ungiven parameter shows up as an empty match. With all three
  // empty there would be nothing to select by.
  if (query.role.empty() && query.name.empty() && query.text.empty())
    return fail(ErrorKind::invalidArgument, "give at least one of role, name and text");
  auto maxChars = countParam(p, "max-chars", kDefaultMaxChars);
  if (!maxChars) return fail(maxChars.error());

  return reply(onTab(d, p, "find", [&](const cdp::Page& page) -> Result<json::object> {
    // The page as it is now: a search of an older outline would give lines of a page gone.
    auto latest = takeSnapshot(*revisions(d), page, {}, nullptr);
    if (!latest) return fail(latest.error());
    std::vector<OutlineMatch> matches = findInOutline((*latest)->outline, query);
    json::array list;
    size_t chars = 0;
    bool truncated = false;
    for (const auto& match : matches) {
      // A match costs its own line plus the lines above it. Ancestors that two matches share are
      // counted for both, since the reply repeats them.
      size_t cost = countChars(match.line);
      for (const auto& above : match.ancestors) cost += countChars(above);
      // The first match goes in whatever its size. With a budget of 100 and costs of 60, 50 and
      // 10, the second would make 110, so the list stops after one; the third is not tried, which
      // keeps the list an unbroken start of the matches. A budget of 0 skips the test.
      if (*maxChars && !list.empty() && chars + cost > *maxChars) {
        truncated = true;
        break;
      }
      chars += cost;
      json::object item{{"line", match.line}};
      // A ref of 0 means that the line has none, and the key is then left out.
      if (match.ref) item["ref"] = "e" + std::to_string(match.ref);
      item["ancestors"] = json::value_from(match.ancestors);
      list.push_back(std::move(item));
    }
    // `count` is taken from all the matches, so it can exceed the length of `matches` when the
    // budget ended the loop.
    return json::object{{"revision", (*latest)->number},
                        {"matches", std::move(list)},
                        {"count", matches.size()},
                        {"truncated", truncated}};
  }));
}

// Both actions declare the same parameter with different descriptions; the default is taken from
// kDefaultMaxChars.
ParamDecl maxCharsParam(std::string description) {
  return {.name = "max-chars",
          .defaultValue = std::to_string(kDefaultMaxChars),
          .description = std::move(description)};
}

}  // namespace

void registerSnapshotActions(ActionTable& table) {
  // Follows the keys of snapshotRecord. `cursor` and `removed_refs` are marked true because that
  // function adds them only in some replies.
  table.addRecord(
      {.name = "Snapshot",
       .description = "A tab's outline, or a piece of it.",
       .fields = {
           {"revision", "integer", false,
            "the snapshot's number: it grows with every snapshot the daemon takes, of any tab; "
            "a piece given for a `cursor` has the number of the snapshot it belongs to"},
           {"url", "string", false, "the document's URL"},
           {"title", "string", false, "the document's title"},
           {"text", "string", false, "the outline's lines, or this piece of them"},
           {"truncated", "boolean", false,
            "more lines follow (see `cursor`), or the outline itself was cut at its limits"},
           {"cursor", "string", true,
            "pass it as `cursor` for the lines after this piece; absent on the last piece"},
           {"chars", "integer", false, "characters of the whole outline (or of the changes)"},
           {"refs", "integer", false, "refs in the whole outline (or in the changes)"},
           {"removed_refs", "list<string>", true,
            "with `since`: the refs that snapshot had and this one has not"}}});
  // `ref` is the optional field here, matching the test for 0 in `find`.
  table.addRecord(
      {.name = "FoundLine",
       .description = "A line of an outline that matched a `find`.",
       .fields = {{"line", "string", false, R"md(the line, without its indent and "- ")md"},
                  {"ref", "string", true, "its ref, when the line has one"},
                  {"ancestors", "list<string>", false,
                   R"md(the lines above it, outermost first, as `role "name" [ref=eN]`)md"}}});
  table.addRecord({.name = "FindResult",
                   .description = "What a `find` matched.",
                   .fields = {{"revision", "integer", false, "the snapshot searched"},
                              {"matches", "list<FoundLine>", false, "the lines that matched"},
                              {"count", "integer", false, "every line that matched"},
                              {"truncated", "boolean", false,
                               "`matches` stops within `max-chars`; `count` has them all"}}});

  // The description states some limits as plain text. "The last four are kept" repeats
  // kRevisionsPerTab and has to be changed with it.
  table.add(
      {.name = "snapshot",
       .area = "snapshots",
       .summary = "An outline of what the tab shows, with a ref for each element to act on.",
       .description =
           R"md(One line per meaningful node of the tab, indented two spaces per level:

```
- heading "Orders" [level=2]
- textbox "Email" [required] [ref=e9]: ann@example.org
- link "Orders" [ref=e21] /orders
- row: 1042 | Shipped | 12.50
- button "Sign in" [ref=e14]
```

Each line is a role, the name in quotes, states (`[level=N]`, `[checked]`, `[checked=mixed]`, `[disabled]`, `[expanded]`, `[selected]`, `[pressed]`, `[required]`), the ref, a link's `href`, and after a colon a control's value or the node's text. Elements that only group their content (a plain `div`) leave no line of their own; a name that says all the element's text stands for its text; a row of plain cells is one line. Open shadow roots and iframes of any origin are outlined in place, below the iframe's line. What a person does not see is left out: `display: none`, `visibility: hidden`, `aria-hidden`, elements of no size, closed `details`. Names longer than 100 characters and texts longer than 250 end in "…". Password fields show "••••".

**Refs.** Controls, links and the main regions get a ref, `e` and a number. Pass it as `ref` to any action that takes a `selector` (`click-element`, `fill-form`, `hover`, `drag-and-drop` with `source-ref` and `target-ref`, ...): the action uses that element, in its own frame, without a search, and makes every check it makes after a search. A ref stays bound to its element: another snapshot of an unchanged page gives the same refs, numbers are never given twice in a tab, and once the element has left the page or its document has been replaced, the ref fails with kind `stale-ref` rather than find another element.

**Budgets.** `text` holds whole lines up to `max-chars` characters; `truncated` and `cursor` say that more follow: pass `cursor` (and nothing else but `tab` and `max-chars`) for the next piece. The pieces together are the whole outline, each line once. An outline stops at about 4 million characters, 400,000 elements or its `timeout`, whichever comes first, with a last line that says so.

**Changes.** With `since` (the `revision` of an earlier snapshot of the tab; the last four are kept) `text` holds only the lines that are new or changed, each with the lines above it that lead there, and `removed_refs` the refs that are gone.)md",
       .tab = TabUse::registeredOnly,
       .params =
           {tabParam(),
            {.name = "scope",
             .description = "a ref, or a CSS selector (its first match): only that element "
                            "and what is inside it"},
            {.name = "mode",
             .kind = ParamKind::choice,
             .defaultValue = "full",
             .description =
                 R"md("interactive": only what can be acted on, with the headings, rows and dialogs it stands in)md",
             .choices = {"full", "interactive"}},
            {.name = "depth",
             .description = "levels of lines at most; a line whose content is left out "
                            "ends in \"…\"; empty or 0 for all"},
            maxCharsParam("characters of `text` at most (whole lines, at least one); 0 "
                          "for no budget"),
            {.name = "cursor", .description = "go on after a piece: its `cursor`"},
            {.name = "since",
             .description = "the `revision` of an earlier snapshot of the tab: only what "
                            "changed since"},
            {.name = "boxes",
             .kind = ParamKind::flag,
             .defaultValue = "false",
             .description =
                 R"md("true": each element's line gets `[box=x,y,width,height]`, its border box in CSS pixels of the tab's viewport)md"},
            {.name = "timeout",
             .kind = ParamKind::integer,
             .defaultValue = "10",
             .unit = Unit::seconds,
             .description = "seconds for the whole snapshot; a page too large for it gives "
                            "the outline as far as it got"}},
       .reply = {.type = "Snapshot", .records = {"Snapshot"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"<key> must be a whole number of 0 or more, not '<value>'",
                   ErrorKind::invalidArgument, "(`max-chars`, `depth`)"},
                  {"unknown mode '<mode>': full or interactive", ErrorKind::invalidArgument},
                  {"give cursor or since, not both", ErrorKind::invalidArgument},
                  {"invalid cursor '<cursor>': pass the cursor of a cut snapshot as it came",
                   ErrorKind::invalidArgument},
                  {"cursor <cursor> is no longer available: take a new snapshot",
                   ErrorKind::invalidArgument},
                  {"invalid since '<since>': give the revision of an earlier snapshot of the tab",
                   ErrorKind::invalidArgument},
                  {"revision <n> of this tab is not kept: take a snapshot without since",
                   ErrorKind::invalidArgument},
                  {"failed to find scope element: <cause>", ErrorKind::noSuchElement},
                  {"ref <ref> is stale: <why>", ErrorKind::staleRef, "(a `scope` ref)"},
                  {"snapshot timed out after <n> seconds", ErrorKind::timedOut}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"snapshot","params":{"mode":"interactive"}}'
# {"success":true,"data":{"revision":1,"url":"http://localhost:8000/login","title":"Sign in","text":"- heading \"Sign in\" [level=1]\n- textbox \"Email\" [required] [ref=e3]\n- button \"Sign in\" [ref=e4]","truncated":false,"chars":85,"refs":2}})md"},
      snapshot);

  // The errors leave out those of scope, cursor and `since`, because `find` passes none of them to
  // takeSnapshot.
  table.add(
      {.name = "find",
       .area = "snapshots",
       .summary = "Lines of the tab's outline by role, name or text, with their refs.",
       .description =
           R"md(Takes a full `snapshot` of the tab as it is now (kept as a revision, like any other: its number is in the reply, for a later `since`) and gives the lines that match every one of `role`, `name` and `text` that is given, with the lines above each. A value is plain text, matched without regard to case (`role` must equal the role; `name` and `text` may match any part), or a regular expression written `/pattern/` or `/pattern/i` (RE2 syntax, `i` ignores case). `text` is matched against the whole line, so a table row, one line with its controls, is found by any of its cells: `{"text":"#1137"}` gives `row: #1137 | Ann | link "Open" [ref=e9] /orders/1137`, and the match's `ref` is its first control's.)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "role",
                   .description =
                       R"md(a role, as the lines have it (`button`, `link`, `textbox`))md"},
                  {.name = "name", .description = "the quoted name"},
                  {.name = "text", .description = "anything in the line: a value, a text, a URL"},
                  maxCharsParam("characters of the matched lines and their ancestors at most "
                                "(at least one match); 0 for no budget"),
                  {.name = "timeout",
                   .kind = ParamKind::integer,
                   .defaultValue = "10",
                   .unit = Unit::seconds,
                   .description = "seconds for the snapshot it takes"}},
       .reply = {.type = "FindResult", .records = {"FindResult", "FoundLine"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"give at least one of role, name and text", ErrorKind::invalidArgument},
                  {"invalid <role|name|text> pattern: <cause>", ErrorKind::invalidArgument},
                  {"<key> must be a whole number of 0 or more, not '<value>'",
                   ErrorKind::invalidArgument},
                  {"find timed out after <n> seconds", ErrorKind::timedOut}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"find","params":{"role":"button","name":"/sign ?in/i"}}'
# {"success":true,"data":{"revision":3,"matches":[{"line":"button \"Sign in\" [ref=e14]","ref":"e14","ancestors":["main [ref=e2]","form [ref=e7]"]}],"count":1,"truncated":false}})md"},
      find);
}

}  // namespace brovik
