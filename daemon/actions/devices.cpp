// Pages as documents and devices: print-pdf, emulate, reset-emulation; and the tab's history:
// reload, go-back, go-forward.
#include "daemon/actions/devices.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>

#include "daemon/base/base64.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/write_file.h"
#include "daemon/cdp/emulation.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

// ---- rules ---------------------------------------------------------------------------------

std::optional<PaperSize> namedPaper(std::string_view name) {
  // Width and height in inches, in portrait, except that ledger is tabloid laid on its side (17 by
  // 11). The names match exactly, lower case only. registerPrintPDF lists the same names as the
  // choices of `paper`.
  static constexpr std::array<std::pair<std::string_view, PaperSize>, 11> kPapers{{
      {"letter", {8.5, 11}},
      {"legal", {8.5, 14}},
      {"tabloid", {11, 17}},
      {"ledger", {17, 11}},
      {"a0", {33.11, 46.81}},
      {"a1", {23.39, 33.11}},
      {"a2", {16.54, 23.39}},
      {"a3", {11.69, 16.54}},
      {"a4", {8.27, 11.69}},
      {"a5", {5.83, 8.27}},
      {"a6", {4.13, 5.83}},
  }};
  for (const auto& [key, size] : kPapers)
    if (key == name) return size;
  return std::nullopt;
}

namespace {

// Strips blanks only; a tab or line break stays and makes the number parsing fail. Text of blanks
// alone becomes empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A page number of 1 or more; nullopt for anything else.
std::optional<long> pageNumber(std::string_view text) {
  text = trimmed(text);
  long value = 0;
  // from_chars stops at the first character that is no digit, so the end must be compared too:
  // "3x" reads 3 but leaves the "x" and is refused. A number too large for a long comes back as an
  // error code, and 0 or a negative number fails the last test.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

}  // namespace

// Goes through the items between commas, each a page, "a-b", "a-" or "-b". Blank text as a whole
// means every page and is valid, but a blank item within a list is not: "1,,3" fails at its second
// item and "1," at the empty one after the comma. Whether the pages exist is left to the browser,
// since the count is not known here.
bool validPageRanges(std::string_view ranges) {
  if (trimmed(ranges).empty()) return true;
  while (true) {
    size_t comma = ranges.find(',');
    std::string_view item = trimmed(ranges.substr(0, comma));
    // The split is at the first dash. In "1--3" the second half is therefore "-3", which
    // pageNumber refuses as below 1.
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!pageNumber(item)) return false;
    } else {
      std::string_view first = trimmed(item.substr(0, dash));
      std::string_view last = trimmed(item.substr(dash + 1));
      // A dash alone names no page at either end.
      if (first.empty() && last.empty()) return false;
      // An open start counts from page 1, so "-5" is 1 to 5. An open end takes the value of the
      // start, only so that the order test holds: "8-" compares 8 with 8 and passes, while "5-3"
      // compares 5 with 3 and fails.
      auto from = first.empty() ? std::optional<long>(1) : pageNumber(first);
      auto to = last.empty() ? from : pageNumber(last);
      if (!from || !to || *from > *to) return false;
    }
    // Tested after the item is checked, so the last one is checked as well.
    if (comma == std::string_view::npos) return true;
    ranges.remove_prefix(comma + 1);
  }
}

namespace {
// The text that marks a page object in the PDF. It is also the start of "/Type /Pages", the node
// that groups pages, which is why the counter must see the following byte. The count depends on
// the objects standing in the file as plain text with this spacing.
constexpr std::string_view kPageObject = "/Type /Page";
}  // namespace

// Counts page objects in a stream without keeping it, carrying the last 11 bytes (the length of
// kPageObject) from one piece to the next. If one piece ends in "/Type /Pa" and the next begins
// with "ge ", the text is whole in tail_ at the second call and is counted there.
void PdfPageCounter::feed(std::string_view piece) {
  tail_.append(piece);
  // A match is counted once the byte after it is known.
  size_t checked = tail_.size() > kPageObject.size() ? tail_.size() - kPageObject.size() : 0;
  // Only matches starting before `checked` are judged, as they have a byte after them. With 20
  // bytes in tail_, `checked` is 9: a match at 8 ends before byte 19, which exists and can be
  // looked at. A match at 9 waits for the next piece.
  for (size_t at = tail_.find(kPageObject); at != std::string::npos && at < checked;
       at = tail_.find(kPageObject, at + 1))
    if (tail_[at + kPageObject.size()] != 's') ++pages_;
  // Drops exactly the starting points that were judged, so no match is counted twice and at most
  // 11 bytes remain.
  tail_.erase(0, checked);
}

// At the end of the stream no further byte will come. A tail that is the whole text then stands
// for one more page. Calling this between pieces gives a provisional number, since an "s" may
// still follow.
int PdfPageCounter::pages() const { return pages_ + (tail_ == kPageObject ? 1 : 0); }

namespace {

// Bytes asked for in one IO.read of the PDF stream.
constexpr int kReadPiece = 1 << 20;

// ---- parameters ----------------------------------------------------------------------------

// An optional number in [low, high]; nullopt when not given.
Result<std::optional<double>> optionalNumber(const Params& p, std::string_view key, double low,
                                             double high) {
  // The result has two layers: an error for a bad value, and an empty optional for a parameter
  // that was not given. Callers keep their earlier or default value in the second case.
  if (p.str(key).empty()) return std::optional<double>();
  auto value = p.decimal(key);
  // The test for finite values is needed beside the range: NaN makes both comparisons false and
  // would pass them. Both bounds are allowed values.
  if (!value || !std::isfinite(*value) || *value < low || *value > high)
    return failf(ErrorKind::invalidArgument, "invalid {} \"{}\": a number from {} to {}", key,
                 p.str(key), low, high);
  return std::optional<double>(*value);
}

// "true" or "false"; nullopt when not given.
Result<std::optional<bool>> optionalFlag(const Params& p, std::string_view key) {
  // Keeps "not given" apart from "false". `emulate` needs the difference, because "false" switches
  // a setting off while an omitted parameter leaves it as it is.
  const std::string& text = p.str(key);
  if (text.empty()) return std::optional<bool>();
  if (text != "true" && text != "false")
    return failf(ErrorKind::invalidArgument, "invalid {} \"{}\": true or false", key, text);
  return std::optional<bool>(text == "true");
}

// One of `choices`; "" when not given.
Result<std::string> optionalChoice(const Params& p, std::string_view key) {
  const std::string& text = p.str(key);
  if (text.empty()) return text;
  // The choices come from the parameter's own declaration, so the check and the reference cannot
  // drift apart. `key` must be declared for the action, as the declaration is dereferenced
  // untested.
  const auto& choices = p.decl(key)->choices;
  if (std::find(choices.begin(), choices.end(), text) == choices.end())
    return failf(ErrorKind::invalidArgument, "invalid {} \"{}\": {}", key, text,
                 fmt::join(choices, ", "));
  return text;
}

// The tab's main frame, whatever frame its commands are directed to: devices and history are
// the tab's business.
Result<cdp::Page> mainFrameOf(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  // A page built from the shared state alone, without the frame the resolved page may point at.
  return cdp::Page(page->state());
}

// ---- print-pdf -----------------------------------------------------------------------------

Result<json::object> printParams(const Params& p) {
  // The named size is looked up even when explicit measures replace it below, so an unknown name
  // is refused in either case. Nothing given means letter.
  auto paper = namedPaper(p.str("paper").empty() ? "letter" : p.str("paper"));
  if (!paper)
    return failf(ErrorKind::invalidArgument,
                 "unknown paper \"{}\": letter, legal, tabloid, ledger or a0 to a6", p.str("paper"));
  auto width = optionalNumber(p, "paper-width", 0.1, 200);
  if (!width) return fail(width.error());
  auto height = optionalNumber(p, "paper-height", 0.1, 200);
  if (!height) return fail(height.error());
  // Compares whether each was given, not the numbers; one measure alone would leave the other to
  // the named paper and give a mixture.
  if (width->has_value() != height->has_value())
    return fail(ErrorKind::invalidArgument, "give paper-width and paper-height together");
  if (*width) *paper = {**width, **height};
  // The size stays in portrait and turning it is left to the browser: a4 in landscape is sent as
  // 8.27 by 11.69 with `landscape` true. "ReturnAsStream" makes the answer carry a handle for
  // IO.read instead of the whole document as one text.
  json::object params{{"paperWidth", paper->width},
                      {"paperHeight", paper->height},
                      {"landscape", p.flag("landscape")},
                      {"printBackground", p.flag("print-background")},
                      {"transferMode", "ReturnAsStream"}};
  // A margin that was not given is left out of the call, so that the browser's own default
  // applies. Sending 0 would mean no margin, which is a valid wish of its own.
  for (auto [key, field] : {std::pair{"margin-top", "marginTop"}, {"margin-bottom", "marginBottom"},
                            {"margin-left", "marginLeft"}, {"margin-right", "marginRight"}}) {
    auto margin = optionalNumber(p, key, 0, 100);
    if (!margin) return fail(margin.error());
    if (*margin) params[field] = **margin;
  }
  auto scale = optionalNumber(p, "scale", 0.1, 2);
  if (!scale) return fail(scale.error());
  if (*scale) params["scale"] = **scale;
  const std::string& ranges = p.str("page-ranges");
  if (!validPageRanges(ranges))
    return failf(ErrorKind::invalidArgument,
                 "invalid page-ranges \"{}\": pages from 1, as in \"1-3, 5, 8-\"", ranges);
  // Left out when empty, which prints every page.
  if (!ranges.empty()) params["pageRanges"] = ranges;
  return params;
}

// What the browser's refusal to print means for the client.
Error printRefusal(const Params& p, const Error& why) {
  // The browser gives no finer error here than its text, so the refusals are told apart by
  // fragments of its wording. Any other text, a changed wording included, ends as the general
  // failure with the cause attached.
  if (why.message.find("not implemented") != std::string::npos)
    return Error{"print-pdf needs a headless browser: the browser answered: " + why.message,
                 ErrorKind::unsupported};
  // The one mistake in page-ranges that validPageRanges cannot find, because the number of pages
  // is known only after layout. It is reported as an invalid argument, like the others.
  if (why.message.find("Page range exceeds page count") != std::string::npos)
    return Error{fmt::format("page-ranges \"{}\" go beyond the document's last page",
                             p.str("page-ranges")),
                 ErrorKind::invalidArgument};
  return wrap("failed to print the page", why);
}

// Checks everything that needs no browser work first, then prints and copies the stream piece by
// piece into a draft file. The draft becomes the output only by the commit at the end, and each
// failure before that returns without committing.
Result<Data> printPDF(Daemon& d, const Params& p) {
  auto output = p.required("output");
  if (!output) return fail(output.error());
  auto params = printParams(p);
  if (!params) return fail(params.error());
  auto page = mainFrameOf(d, p);
  if (!page) return fail(page.error());
  // A path that cannot be written fails before the page is printed.
  auto draft = FileDraft::open(*output, kScreenshotFileMode);
  if (!draft) return fail(wrap(fmt::format("failed to save PDF to {}", *output), draft.error()));
  cdp::Session tab = page->tabSession();
  // One deadline covers printing, reading and writing together; a slow print leaves less time for
  // the rest.
  return runAction(p.integer("timeout"), "printing to PDF", [&](const cdp::Deadline& deadline)
                                                                -> Result<Data> {
    auto printed = tab.call("Page.printToPDF", *params, deadline);
    if (!printed) return fail(printRefusal(p, printed.error()));
    std::string stream = stringAt(*printed, "stream");
    // Without a handle there is nothing to read or to close, so this must come before the Closer
    // is made.
    if (stream.empty()) return fail("failed to print the page: the browser gave no stream");
    // The stream is closed however the reading ends.
    struct Closer {
      // Holds its own copies of the session and the handle. The destructor only sends the request
      // and looks at no answer: it also runs on the error returns, where there is no one left to
      // report to.
      cdp::Session tab;
      std::string stream;
      ~Closer() { tab.connection().send(tab.id(), "IO.close", {{"handle", stream}}); }
    } closer{tab, stream};
    PdfPageCounter counter;
    uint64_t size = 0;
    // Reads until the browser reports the end. A piece without a boolean "eof" counts as not the
    // last, so another read follows; a stream that never ends is stopped by the deadline of the
    // calls. At up to 1 MiB a piece, a document of 2.5 MiB takes at least three reads.
    for (bool eof = false; !eof;) {
      auto piece = tab.call("IO.read", {{"handle", stream}, {"size", kReadPiece}}, deadline);
      if (!piece) return fail(wrap("failed to read the PDF", piece.error()));
      std::string data = stringAt(*piece, "data");
      // Each piece says for itself whether it is base64. It is decoded before anything else uses
      // it, as the counter, the size and the file all need the bytes of the PDF and not their
      // encoding.
      if (auto* encoded = piece->if_contains("base64Encoded");
          encoded && encoded->is_bool() && encoded->get_bool()) {
        auto bytes = decodeBase64(data);
        if (!bytes) return fail(wrap("failed to read the PDF", bytes.error()));
        data = std::move(*bytes);
      }
      auto* end = piece->if_contains("eof");
      eof = end && end->is_bool() && end->get_bool();
      // The last piece may be empty and still has to pass through here; an empty piece changes
      // neither the count nor the size.
      counter.feed(data);
      size += data.size();
      // Written at once, so that no more than one piece is held in memory however long the
      // document is.
      if (auto written = draft->write(data, deadline); !written)
        return fail(wrap(fmt::format("failed to save PDF to {}", *output), written.error()));
    }
    // Reached only after the end of the stream, so an incomplete document is never put in place.
    if (auto saved = draft->commit(deadline); !saved)
      return fail(wrap(fmt::format("failed to save PDF to {}", *output), saved.error()));
    return Data(json::value(json::object{{"path", *output},
                                         {"size", static_cast<int64_t>(size)},
                                         {"pages", counter.pages()}}));
  });
}

// ---- emulate -------------------------------------------------------------------------------

// The settings `p` gives, over `now`.
Result<cdp::Emulation> emulationFrom(const Params& p, cdp::Emulation now) {
  // `now` is the function's own copy. The helpers here write into it, and an error anywhere
  // returns without the tab's recorded settings having been touched. In each helper `*value` asks
  // whether the parameter was given and `**value` is its content, so a given 0 or false still
  // counts as given.
  auto integerIn = [&](std::string_view key, int& into) -> Status {
    auto value = optionalNumber(p, key, 1, 10000);
    if (!value) return fail(value.error());
    // A fraction is refused rather than cut off: 390.5 would otherwise become 390 in the
    // conversion to int.
    if (*value && **value != std::floor(**value))
      return failf(ErrorKind::invalidArgument, "invalid {} \"{}\": a number from 1 to 10000", key,
                   p.str(key));
    if (*value) into = static_cast<int>(**value);
    return {};
  };
  auto numberIn = [&](std::string_view key, double low, double high, double& into) -> Status {
    auto value = optionalNumber(p, key, low, high);
    if (!value) return fail(value.error());
    if (*value) into = **value;
    return {};
  };
  auto flagIn = [&](std::string_view key, bool& into) -> Status {
    auto value = optionalFlag(p, key);
    if (!value) return fail(value.error());
    if (*value) into = **value;
    return {};
  };
  auto choiceIn = [&](std::string_view key, std::string& into) -> Status {
    auto value = optionalChoice(p, key);
    if (!value) return fail(value.error());
    // An omitted choice changes nothing, while "none" stores the empty text that stands for no
    // override. The two must not be mixed up, or a setting could not be lifted on its own.
    if (!value->empty()) into = *value == "none" ? "" : *value;
    return {};
  };
  // Throughput in kilobits per second, as the browser's own throttling presets name it; the
  // browser takes bytes per second.
  auto throughputIn = [&](std::string_view key, double& into) -> Status {
    // Converts kilobits to bytes: 1600 becomes 1600 * 1000 / 8 = 200000 bytes per second. Zero
    // means no bound to the client and is stored as -1, not as a bound of zero.
    auto value = optionalNumber(p, key, 0, 1e7);
    if (!value) return fail(value.error());
    if (*value) into = **value == 0 ? -1 : **value * 1000 / 8;
    return {};
  };
  // The whole list is evaluated, in the order written, before the loop looks at it. With several
  // bad values the first in this order is reported, and the steps after it have run too, though
  // only on the copy.
  for (Status step : {integerIn("width", now.width), integerIn("height", now.height),
                      numberIn("device-scale", 0.1, 10, now.deviceScale),
                      flagIn("mobile", now.mobile), flagIn("touch", now.touch),
                      choiceIn("media", now.media), choiceIn("color-scheme", now.colorScheme),
                      choiceIn("reduced-motion", now.reducedMotion),
                      flagIn("offline", now.offline), numberIn("latency", 0, 600000, now.latencyMs),
                      throughputIn("download-kbps", now.downloadBytesPerSecond),
                      throughputIn("upload-kbps", now.uploadBytesPerSecond),
                      numberIn("cpu-rate", 1, 100, now.cpuRate)})
    if (!step) return fail(step.error());
  // For these three an empty text means not given, so `emulate` can replace them but not clear
  // them. Clearing is the work of `reset-emulation`, which starts from a default Emulation.
  if (!p.str("user-agent").empty()) now.userAgent = p.str("user-agent");
  if (!p.str("locale").empty()) now.locale = p.str("locale");
  if (!p.str("time-zone").empty()) now.timeZone = p.str("time-zone");

  bool latitude = !p.str("latitude").empty(), longitude = !p.str("longitude").empty();
  if (latitude != longitude)
    return fail(ErrorKind::invalidArgument, "give latitude and longitude together");
  // Accuracy alone is refused even when the tab already emulates a position: the position is
  // replaced as a whole, never in part.
  if (!latitude && !p.str("accuracy").empty())
    return fail(ErrorKind::invalidArgument, "accuracy goes with latitude and longitude");
  if (latitude) {
    // Starts from a fresh value, so an omitted accuracy returns to the default of Geolocation and
    // does not keep that of the earlier position.
    cdp::Geolocation place;
    for (Status step : {numberIn("latitude", -90, 90, place.latitude),
                        numberIn("longitude", -180, 180, place.longitude),
                        numberIn("accuracy", 0, 1e7, place.accuracy)})
      if (!step) return fail(step.error());
    now.geolocation = place;
  }
  return now;
}

// The browser context of the tab, for its permissions ("" for the default one).
Result<std::string> browserContextOf(Daemon& d, const cdp::Page& page,
                                     const cdp::Deadline& deadline) {
  // Asked of the browser's own session, not the tab's, since contexts and their permissions belong
  // to the browser.
  auto info = d.browserClient().call("Target.getTargetInfo", {{"targetId", page.targetId()}},
                                     deadline);
  if (!info) return fail(info.error());
  const json::object* target = objectAt(*info, "targetInfo");
  // A missing target or ID becomes "", which inContext treats as the default context.
  return target ? stringAt(*target, "browserContextId") : std::string();
}

json::object inContext(json::object params, const std::string& context) {
  // The default context is named by leaving the field out, so an empty ID must not be sent.
  if (!context.empty()) params["browserContextId"] = context;
  return params;
}

// Takes the tab from what it emulates to `next`, or with `everything` sends every setting.
Status changeEmulation(Daemon& d, const cdp::Page& page, const cdp::Emulation& next,
                       bool everything, const cdp::Deadline& deadline) {
  // Sends the settings, records them, and then adjusts the geolocation permission, in that order.
  // The recorded state is what the next `emulate` builds on and what the replies show, so it has
  // to follow what the browser was told.
  const auto& state = page.state()->emulation;
  // Taken before the record is overwritten: the permission step below has to know whether there
  // was a position before the change.
  cdp::Emulation now = state->get();
  auto applied = cdp::applyEmulation(page.tabSession(), now, next, everything, deadline);
  // What the browser took stays recorded even when a later setting failed; the time zone, the
  // one a client's text can make fail, goes first.
  if (applied || !applied.error().is(ErrorKind::invalidArgument)) state->set(next);
  if (!applied) return applied;
  // The page may read an emulated position only with the permission; it goes with the
  // position, to the tab's browser context.
  bool grant = next.geolocation && !now.geolocation;
  // Only the appearance or the end of a position touches the permission. Moving from one position
  // to another sets neither flag, and neither does a change of the viewport alone.
  bool revoke = !next.geolocation && now.geolocation;
  if (grant || revoke) {
    // Looked up only when a permission changes, which spares the other calls a round trip.
    auto context = browserContextOf(d, page, deadline);
    if (!context) return fail(wrap("reading the tab's browser context", context.error()));
    auto changed =
        grant ? d.browserClient().call(
                    "Browser.grantPermissions",
                    inContext({{"permissions", json::array{"geolocation"}}}, *context), deadline)
              : d.browserClient().call("Browser.resetPermissions", inContext({}, *context),
                                       deadline);
    // The emulation itself is already applied and recorded at this point; the error tells of the
    // permission alone.
    if (!changed) return fail(wrap("setting the geolocation permission", changed.error()));
  }
  return {};
}

Result<Data> emulate(Daemon& d, const Params& p) {
  auto page = mainFrameOf(d, p);
  if (!page) return fail(page.error());
  // All parameters are checked against the recorded settings before the timed part begins, so a
  // bad value ends the action with nothing sent to the browser.
  auto next = emulationFrom(p, page->state()->emulation->get());
  if (!next) return fail(next.error());
  return runAction(p.integer("timeout"), "emulating", [&](const cdp::Deadline& deadline)
                                                          -> Result<Data> {
    // `everything` is false: what to send is worked out from the difference between the recorded
    // settings and the new ones.
    if (auto changed = changeEmulation(d, *page, *next, false, deadline); !changed)
      return fail(changed.error());
    // Read back from the record and not from `next`, so the reply shows what the tab holds after
    // the change.
    return Data(page->state()->emulation->get().toJson());
  });
}

// Goes the same way as `emulate`, with a default Emulation as the goal. Since every setting is
// sent, the result does not depend on the record being right. The permission still does: it is
// lifted only if a position was recorded.
Result<Data> resetEmulation(Daemon& d, const Params& p) {
  auto page = mainFrameOf(d, p);
  if (!page) return fail(page.error());
  return runAction(p.integer("timeout"), "resetting emulation", [&](const cdp::Deadline& deadline)
                                                                    -> Result<Data> {
    if (auto changed = changeEmulation(d, *page, cdp::Emulation{}, true, deadline); !changed)
      return fail(changed.error());
    return Data(page->state()->emulation->get().toJson());
  });
}

// ---- history -------------------------------------------------------------------------------

struct History {
  // An index into `entries`, not the ID that the browser uses to navigate to an entry.
  int64_t current = 0;
  json::array entries;
};

Result<History> historyOf(const cdp::Page& page) {
  // Runs within the page's own bound. Callers that work under an action's deadline must therefore
  // pass a page made with withDeadline.
  auto reply = page.tabSession().call("Page.getNavigationHistory", {}, page.bound());
  if (!reply) return fail(wrap("failed to read the tab's history", reply.error()));
  History history;
  // Missing or oddly typed fields leave index 0 and an empty list. Both users of the history test
  // the index against the list, so this gives blank texts or a refusal, not an access out of
  // range.
  if (auto* index = reply->if_contains("currentIndex"); index && index->is_int64())
    history.current = index->get_int64();
  if (auto* entries = reply->if_contains("entries"); entries && entries->is_array())
    history.entries = entries->get_array();
  return history;
}

// The tab's current entry: its address and title.
Result<Data> currentEntry(const cdp::Page& page) {
  auto history = historyOf(page);
  if (!history) return fail(history.error());
  // The keys are set beforehand, so the reply has both even when the history has no usable current
  // entry.
  json::object entry{{"url", ""}, {"title", ""}};
  // The size is cast to a signed type because comparing a negative index with an unsigned size
  // would turn it into a huge number.
  if (history->current >= 0 && history->current < static_cast<int64_t>(history->entries.size()))
    if (const json::object* item = history->entries[history->current].if_object()) {
      entry["url"] = stringAt(*item, "url");
      entry["title"] = stringAt(*item, "title");
    }
  return Data(json::value(std::move(entry)));
}

bool isComplete(const cdp::Page& page) {
  // A failed call counts as not complete. That is the cautious side: the caller then waits for the
  // load event instead of reporting too early.
  auto complete = page.callFunction("() => document.readyState === 'complete'");
  return complete && complete->is_bool() && complete->get_bool();
}

// Sends `method` and waits as load-url does: for the next document and its load, or for a
// step within the document (a history entry made by pushState or a fragment).
Result<Data> navigateAndWait(const cdp::Page& page, std::string_view method,
                             const json::object& params) {
  auto& tracker = page.state()->tracker;
  cdp::PageTracker::CommitMark before;
  // The mark has to be taken before the command is sent. The new document may arrive before the
  // call returns, and a mark taken afterwards would already include it, so the wait would look for
  // a navigation that never comes.
  if (tracker) before = tracker->commitMark(page.frameId());
  auto sent = page.tabSession().call(method, params, page.bound());
  if (!sent) return fail(wrap("failed to navigate", sent.error()));
  // Without a tracker there is nothing to wait on, and the entry is read as soon as the browser
  // has accepted the command.
  if (tracker) {
    // Answers true for a new document, which still has to load, and false for a step within the
    // same document, for which no load event will come and which is finished here.
    auto landed = tracker->waitNavigated(page.frameId(), before, page.bound());
    if (!landed) return fail(wrap("failed to navigate", landed.error()));
    // A document the back-forward cache restores has loaded before and fires no load event
    // again: its state tells.
    if (*landed && !isComplete(page))
      if (auto loaded = page.waitLoad(); !loaded)
        return fail(wrap("failed to wait for page load", loaded.error()));
  }
  // The history is read afresh after the wait, so the reply names the page where the tab ended,
  // redirects included.
  return currentEntry(page);
}

Result<Data> reload(Daemon& d, const Params& p) {
  auto page = mainFrameOf(d, p);
  if (!page) return fail(page.error());
  return runAction(p.integer("timeout"), "reloading", [&](const cdp::Deadline& deadline) {
    // The page carries the deadline, so the command, both waits and the final reading of the
    // history share one time limit.
    return navigateAndWait(page->withDeadline(deadline), "Page.reload",
                           {{"ignoreCache", p.flag("ignore-cache")}});
  });
}

// One step back (-1) or forward (+1) in the tab's history.
Result<Data> historyStep(Daemon& d, const Params& p, int step, std::string_view activity) {
  // Works out the neighbouring entry itself and navigates to it by ID. This way the end of the
  // history is a clear refusal, found before anything is sent that could change the tab.
  auto page = mainFrameOf(d, p);
  if (!page) return fail(page.error());
  return runAction(p.integer("timeout"), activity, [&](const cdp::Deadline& deadline)
                                                       -> Result<Data> {
    cdp::Page bounded = page->withDeadline(deadline);
    auto history = historyOf(bounded);
    if (!history) return fail(history.error());
    // With three entries and the tab on the last, `current` is 2: a step back gives 1, a step
    // forward gives 3, which is not below 3 and is refused. On the first entry a step back gives
    // -1.
    int64_t target = history->current + step;
    if (target < 0 || target >= static_cast<int64_t>(history->entries.size()))
      return fail(ErrorKind::invalidArgument, step < 0 ? "the tab has no earlier page to go back to"
                                                 : "the tab has no later page to go forward to");
    // The browser wants the entry's ID, which need not equal its position in the list.
    const json::object* entry = history->entries[target].if_object();
    auto* id = entry ? entry->if_contains("id") : nullptr;
    if (!id || !id->is_int64()) return fail("failed to read the tab's history: an entry has no ID");
    // Passes the bounded page on, so the time spent reading the history is taken from the same
    // limit.
    return navigateAndWait(bounded, "Page.navigateToHistoryEntry", {{"entryId", id->get_int64()}});
  });
}

Result<Data> goBack(Daemon& d, const Params& p) { return historyStep(d, p, -1, "going back"); }
Result<Data> goForward(Daemon& d, const Params& p) {
  return historyStep(d, p, +1, "going forward");
}

}  // namespace

namespace {

// The errors of finding the tab, which come first in the list of each action here. historyErrors
// uses the length of this list as a position.
const std::vector<ErrorDecl> kTabErrors = {
    {"no current tab available, please open a tab first", ErrorKind::noSuchTab},
    {"tab not found: <tab>", ErrorKind::noSuchTab}};

std::vector<ErrorDecl> tabErrorsAnd(std::vector<ErrorDecl> more) {
  std::vector<ErrorDecl> all = kTabErrors;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Declares the kind but no range. The limits stand in the description as text and are enforced by
// the optionalNumber calls in printParams and emulationFrom, so a changed limit has to be changed
// in both places.
ParamDecl numberParam(std::string name, std::string description, Unit unit = Unit::none) {
  return {.name = std::move(name),
          .kind = ParamKind::decimal,
          .unit = unit,
          .description = std::move(description)};
}

// A choice and not a flag, and without a default value, so that an omitted parameter arrives as
// empty text and optionalFlag can tell it from "false".
ParamDecl onOffParam(std::string name, std::string description) {
  return {.name = std::move(name),
          .kind = ParamKind::choice,
          .description = std::move(description),
          .choices = {"true", "false"}};
}

// For `media`, `color-scheme` and `reduced-motion` these choices are also what optionalChoice
// checks against; `paper` is checked by namedPaper with its own table.
ParamDecl choiceParam(std::string name, std::string description,
                      std::vector<std::string> choices) {
  return {.name = std::move(name),
          .kind = ParamKind::choice,
          .description = std::move(description),
          .choices = std::move(choices)};
}

// Takes the common timeout parameter and replaces only its default, for actions that usually need
// another time.
ParamDecl timeoutOf(std::string defaultValue, std::string description) {
  ParamDecl timeout = timeoutParam(std::move(description));
  timeout.defaultValue = std::move(defaultValue);
  return timeout;
}

const ReplyDecl kEntryReply = {.type = "HistoryEntry",
                               .note = "The [`HistoryEntry`](#record-historyentry) the tab shows "
                                       "once the wait is over.",
                               .records = {"HistoryEntry"}};

// `activity` has to be the same words that the action gives to runAction ("reloading", "going
// back", "going forward"), because the documented timeout message is built from it.
std::vector<ErrorDecl> navigationErrors(std::string_view activity) {
  return tabErrorsAnd({{"failed to read the tab's history: <cause>", ErrorKind::protocol},
                       {"failed to navigate: <cause>", ErrorKind::protocol},
                       {"failed to wait for page load: <cause>", ErrorKind::protocol},
                       {fmt::format("{} timed out after <n> seconds", activity),
                        ErrorKind::timedOut}});
}

std::vector<ErrorDecl> historyErrors(std::string_view activity, std::string noEntry) {
  std::vector<ErrorDecl> errors = navigationErrors(activity);
  // Inserted directly after the two tab errors, at position 2, which follows the order in which
  // historyStep can fail at these points. This relies on navigationErrors putting kTabErrors
  // first.
  errors.insert(errors.begin() + kTabErrors.size(), {std::move(noEntry), ErrorKind::invalidArgument});
  return errors;
}

// The parameter list is built up in steps and then moved into the action, because the four margins
// come from a loop. `params` is empty of use after the move.
void registerPrintPDF(ActionTable& table) {
  table.addRecord({.name = "PdfFile",
                   .description = "The PDF file `print-pdf` wrote.",
                   .fields = {{"path", "string", false, "`output` exactly as sent"},
                              {"size", "integer", false, "the file's size in bytes"},
                              {"pages", "integer", false, "the number of pages in it"}}});
  std::vector<ParamDecl> params = {
      tabParam(),
      {.name = "output",
       .required = true,
       .description = "path of the PDF file on the daemon's host",
       .missing = "output is required"},
      choiceParam("paper", "a named paper size, in portrait; `paper-width` and `paper-height` "
                  "replace it",
                  {"letter", "legal", "tabloid", "ledger", "a0", "a1", "a2", "a3", "a4", "a5", "a6"}),
      numberParam("paper-width", "the paper's width in inches (0.1 to 200), with `paper-height`"),
      numberParam("paper-height", "the paper's height in inches (0.1 to 200), with `paper-width`"),
      {.name = "landscape",
       .kind = ParamKind::flag,
       .defaultValue = "false",
       .description = R"md("true" turns the paper sideways)md"},
      {.name = "print-background",
       .kind = ParamKind::flag,
       .defaultValue = "false",
       .description = R"md("true" prints background colours and images)md"}};
  // Makes margin-top, margin-bottom, margin-left and margin-right, the keys that printParams turns
  // into the browser's field names. A new name here would be accepted but ignored unless it is
  // added there too.
  for (std::string side : {"top", "bottom", "left", "right"})
    params.push_back(numberParam("margin-" + side,
                                 "the " + side +
                                     " margin in inches (0 to 100); empty leaves the browser's "
                                     "(about 0.4)"));
  params.push_back(
      {.name = "page-ranges",
       .description = R"md(the pages to print, as "1-3, 5, 8-" (from 1); empty prints every page)md"});
  params.push_back(numberParam("scale", "the rendering's scale, 0.1 to 2; empty means 1"));
  // The limit covers layout, transfer and writing together, as printPDF runs all three under one
  // deadline.
  params.push_back(timeoutOf("30", "seconds allowed for printing and writing the file"));
  // Each error text here restates a message built in printParams, printRefusal or printPDF, with
  // the variable parts in angle brackets. They are separate strings and must be kept alike by
  // hand.
  table.add(
      {.name = "print-pdf",
       .area = "devices",
       .summary = "Prints the tab's page to a PDF file on the daemon's host.",
       .description =
           R"md(Prints the tab's page (its top document, whatever frame the tab's commands are directed to) as the browser prints for paper, with the page's print styles, and writes the PDF at `output`. The file is written by the rule of the screenshots: a path that names anything but a regular file, or that cannot be written, is refused before the page is printed, and the file is put in place only once whole. The browser hands the document over in pieces, so large documents need no more memory than a piece. Only a headless browser prints; a headed one is refused with kind `unsupported`.)md",
       .tab = TabUse::makesCurrent,
       .params = std::move(params),
       .reply = {.type = "PdfFile",
                 .note = "A [`PdfFile`](#record-pdffile).",
                 .records = {"PdfFile"}},
       .errors = tabErrorsAnd(
           {{"unknown paper \"<paper>\": letter, legal, tabloid, ledger or a0 to a6",
             ErrorKind::invalidArgument},
            {"give paper-width and paper-height together", ErrorKind::invalidArgument},
            {"invalid <name> \"<value>\": a number from <low> to <high>",
             ErrorKind::invalidArgument},
            {"invalid page-ranges \"<page-ranges>\": pages from 1, as in \"1-3, 5, 8-\"",
             ErrorKind::invalidArgument},
            {"page-ranges \"<page-ranges>\" go beyond the document's last page",
             ErrorKind::invalidArgument},
            {"print-pdf needs a headless browser: the browser answered: <browser's text>",
             ErrorKind::unsupported},
            {"failed to print the page: <cause>", ErrorKind::protocol},
            {"failed to read the PDF: <cause>", ErrorKind::protocol},
            {"failed to save PDF to <output>: <cause>", ErrorKind::other},
            {"printing to PDF timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"print-pdf","params":{"output":"/tmp/page.pdf","paper":"a4","page-ranges":"1-2"}}'
# {"success":true,"data":{"path":"/tmp/page.pdf","size":48213,"pages":2}})md"},
      printPDF);
}

void registerEmulation(ActionTable& table) {
  table.addRecord(
      {.name = "Geolocation",
       .description = "An emulated position.",
       .fields = {{"latitude", "number", false, "degrees"},
                  {"longitude", "number", false, "degrees"},
                  {"accuracy", "number", false, "metres"}}});
  // Describes the object that both emulation actions return. The units differ from the parameters
  // in one place: bandwidth is given in kilobits but shown in bytes per second, so `download-kbps`
  // 1600 appears as 200000, and 0 as -1.
  table.addRecord(
      {.name = "Emulation",
       .description = "What a tab emulates. The defaults are what every tab gets at attach.",
       .fields = {
           {"width", "integer", false, "the viewport's width in CSS pixels; 1280 by default"},
           {"height", "integer", false, "the viewport's height in CSS pixels; 800 by default"},
           {"device_scale", "number", false, "device pixels per CSS pixel; 1 by default"},
           {"mobile", "boolean", false, "a phone's viewport and scrollbars; false by default"},
           {"touch", "boolean", false, "a touch screen; false by default"},
           {"user_agent", "string", false, "the user agent the pages see"},
           {"locale", "string", false, R"md(the locale of the pages, "" for the browser's)md"},
           {"time_zone", "string", false, R"md(the IANA time zone, "" for the host's)md"},
           {"geolocation", "Geolocation", true, "the emulated position; left out when none"},
           {"media", "string", false, R"md("screen", "print" or "" for none)md"},
           {"color_scheme", "string", false,
            R"md(prefers-color-scheme: "light", "dark", "no-preference" or "" for none)md"},
           {"reduced_motion", "string", false,
            R"md(prefers-reduced-motion: "reduce", "no-preference" or "" for none)md"},
           {"offline", "boolean", false, "the network is cut"},
           {"latency_ms", "number", false, "added to every request; 0 for none"},
           {"download_bytes_per_second", "number", false, "the download bound; -1 for none"},
           {"upload_bytes_per_second", "number", false, "the upload bound; -1 for none"},
           {"cpu_rate", "number", false, "how many times slower the CPU runs; 1 for none"}}});

  // No setting declares a default. That is what lets `emulate` change only the settings that were
  // sent: a default value would arrive like a given one and overwrite what the tab already has.
  std::vector<ParamDecl> params = {
      tabParam(),
      {.name = "width",
       .kind = ParamKind::integer,
       .unit = Unit::pixels,
       .description = "the viewport's width, 1 to 10000"},
      {.name = "height",
       .kind = ParamKind::integer,
       .unit = Unit::pixels,
       .description = "the viewport's height, 1 to 10000"},
      numberParam("device-scale", "device pixels per CSS pixel, 0.1 to 10"),
      onOffParam("mobile", R"md("true" for a phone's viewport (meta viewport, overlay scrollbars))md"),
      onOffParam("touch", R"md("true" for a touch screen (touch events, `pointer: coarse`))md"),
      {.name = "user-agent", .description = "the user agent the pages see"},
      {.name = "locale",
       .description = R"md(a locale such as "de-DE": for `Intl`, `navigator.language` and Accept-Language)md"},
      {.name = "time-zone", .description = R"md(an IANA time zone such as "Asia/Tokyo")md"},
      numberParam("latitude", "degrees, -90 to 90, with `longitude`"),
      numberParam("longitude", "degrees, -180 to 180, with `latitude`"),
      numberParam("accuracy", "metres, with `latitude` and `longitude`; empty means 1"),
      choiceParam("media", R"md(the CSS media type: "screen", "print", or "none" to lift it)md",
                  {"screen", "print", "none"}),
      choiceParam("color-scheme",
                  R"md(prefers-color-scheme: "light", "dark", "no-preference", or "none" to lift it)md",
                  {"light", "dark", "no-preference", "none"}),
      choiceParam("reduced-motion",
                  R"md(prefers-reduced-motion: "reduce", "no-preference", or "none" to lift it)md",
                  {"reduce", "no-preference", "none"}),
      onOffParam("offline", R"md("true" cuts the tab's network; "false" restores it)md"),
      numberParam("latency", "added to every request, 0 to 600000", Unit::milliseconds),
      numberParam("download-kbps", "the download bound in kilobits per second; 0 lifts it"),
      numberParam("upload-kbps", "the upload bound in kilobits per second; 0 lifts it"),
      numberParam("cpu-rate", "how many times slower the CPU runs, 1 to 100; 1 lifts it"),
      timeoutParam("seconds allowed for the browser's answers")};
  // The promise that all parameters are checked before anything changes rests on emulate() calling
  // emulationFrom outside the timed part, and on its working on a copy. Keep both when adding a
  // setting.
  table.add(
      {.name = "emulate",
       .area = "devices",
       .summary = "Changes what the tab emulates: viewport, device, identity, place, media, "
                  "network, CPU.",
       .description =
           R"md(Changes only the settings given; the others stay as they are. The settings belong to the tab and last across its navigations until `reset-emulation` or another `emulate`; a full-page screenshot returns to the tab's viewport after its capture. Every parameter is checked before anything changes. A time zone the browser does not know fails with kind `invalid-argument` and changes nothing. A position also grants the geolocation permission to every origin of the tab's browser context (which the tabs outside isolated client sessions share), until `reset-emulation` of the tab. Some settings the browser keeps per renderer process: two tabs of one site may fail to hold two different time zones.)md",
       .tab = TabUse::makesCurrent,
       .params = std::move(params),
       .reply = {.type = "Emulation",
                 .note = "The tab's [`Emulation`](#record-emulation) after the change.",
                 .records = {"Emulation", "Geolocation"}},
       .errors = tabErrorsAnd(
           {{"invalid <name> \"<value>\": a number from <low> to <high>",
             ErrorKind::invalidArgument},
            {"invalid <name> \"<value>\": true or false", ErrorKind::invalidArgument},
            {"invalid <name> \"<value>\": <the choices>", ErrorKind::invalidArgument},
            {"give latitude and longitude together", ErrorKind::invalidArgument},
            {"accuracy goes with latitude and longitude", ErrorKind::invalidArgument},
            {"unknown time zone \"<time-zone>\"", ErrorKind::invalidArgument},
            {"<protocol method>: <browser's error>", ErrorKind::protocol},
            {"reading the tab's browser context: <cause>", ErrorKind::protocol},
            {"setting the geolocation permission: <cause>", ErrorKind::protocol},
            {"emulating timed out after <n> seconds", ErrorKind::timedOut}}),
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"emulate","params":{"width":"390","height":"844","device-scale":"3","mobile":"true","touch":"true","time-zone":"Asia/Tokyo"}}'
# {"success":true,"data":{"width":390,"height":844,"device_scale":3,"mobile":true,"touch":true,"user_agent":"Mozilla/5.0 ...","locale":"","time_zone":"Asia/Tokyo","media":"","color_scheme":"","reduced_motion":"","offline":false,"latency_ms":0,"download_bytes_per_second":-1,"upload_bytes_per_second":-1,"cpu_rate":1}})md"},
      emulate);
  // Takes no setting of its own, since the goal is fixed. Its errors are therefore those of
  // `emulate` without the argument checks.
  table.add(
      {.name = "reset-emulation",
       .area = "devices",
       .summary = "Returns the tab to the emulation every tab gets at attach.",
       .description =
           R"md(Returns the tab to what the daemon applies at attach (a 1280x800 desktop viewport at scale 1, no touch, the daemon's user agent) and lifts every other override: locale, time zone, position, media, network and CPU. It sends every setting, whatever the tab emulated. When the tab emulated a position, the permission overrides of its browser context are lifted too.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the browser's answers")},
       .reply = {.type = "Emulation",
                 .note = "The tab's [`Emulation`](#record-emulation): the defaults.",
                 .records = {"Emulation", "Geolocation"}},
       .errors = tabErrorsAnd({{"<protocol method>: <browser's error>", ErrorKind::protocol},
                               {"reading the tab's browser context: <cause>", ErrorKind::protocol},
                               {"setting the geolocation permission: <cause>", ErrorKind::protocol},
                               {"resetting emulation timed out after <n> seconds",
                                ErrorKind::timedOut}}),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"reset-emulation"}'
# {"success":true,"data":{"width":1280,"height":800,"device_scale":1,"mobile":false,"touch":false,"user_agent":"Mozilla/5.0 ...","locale":"","time_zone":"","media":"","color_scheme":"","reduced_motion":"","offline":false,"latency_ms":0,"download_bytes_per_second":-1,"upload_bytes_per_second":-1,"cpu_rate":1}})md"},
      resetEmulation);
}

void registerHistory(ActionTable& table) {
  // The reply type of all three history actions, filled by currentEntry; both fields may be empty
  // texts when the browser reports no current entry.
  table.addRecord({.name = "HistoryEntry",
                   .description = "An entry of a tab's history.",
                   .fields = {{"url", "string", false, "its address"},
                              {"title", "string", false, "its document's title"}}});
  // Uses navigationErrors and not historyErrors: a reload stays on its entry and cannot run off
  // the end of the history.
  table.add(
      {.name = "reload",
       .area = "history",
       .summary = "Reloads the tab's page and waits for the load event.",
       .description = "Reloads the tab's top document and waits, as `load-url` does, for the new "
                      "document and its load event.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "ignore-cache",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" fetches everything again, bypassing the cache)md"},
                  timeoutParam("seconds allowed for reloading and loading")},
       .reply = kEntryReply,
       .errors = navigationErrors("reloading"),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"reload"}'
# {"success":true,"data":{"url":"https://example.org/","title":"Example Domain"}})md"},
      reload);
  // Shared ending of two descriptions; it begins with a blank because it is appended to a sentence
  // already begun.
  const std::string stepDescription =
      " and waits as `load-url` does: for the document and its load event, or, for an entry "
      "of the same document (made by `history.pushState` or a fragment), for the step itself. "
      "On a timeout the navigation goes on in the browser.";
  // The text for the missing entry repeats the one in historyStep for a step of -1; `go-forward`
  // below repeats the other.
  table.add(
      {.name = "go-back",
       .area = "history",
       .summary = "Goes one entry back in the tab's history.",
       .description = "Goes one entry back in the tab's history" + stepDescription,
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the step and the load")},
       .reply = kEntryReply,
       .errors = historyErrors("going back", "the tab has no earlier page to go back to"),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"go-back"}'
# {"success":true,"data":{"url":"https://example.org/","title":"Example Domain"}})md"},
      goBack);
  table.add(
      {.name = "go-forward",
       .area = "history",
       .summary = "Goes one entry forward in the tab's history.",
       .description = "Goes one entry forward in the tab's history" + stepDescription,
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the step and the load")},
       .reply = kEntryReply,
       .errors = historyErrors("going forward", "the tab has no later page to go forward to"),
       .example = R"md(curl -s localhost:8989/command -d '{"action":"go-forward"}'
# {"success":true,"data":{"url":"https://example.org/","title":"Example Domain"}})md"},
      goForward);
}

}  // namespace

void registerDeviceActions(ActionTable& table) {
  registerPrintPDF(table);
  registerEmulation(table);
  registerHistory(table);
}

}  // namespace brovik
