// Downloads: the list of files the tabs downloaded into the daemon's directory, and a wait for
// the next one (or a named one) that gives its path, size and SHA-256 (core/downloads).
#include <sys/stat.h>

#include <boost/json.hpp>

#include "daemon/base/sha256.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/downloads.h"

namespace brovik {

namespace json = boost::json;

namespace {

// Turns one download into the JSON record that both actions reply with. The keys have to match
// those declared in `downloadFields`, so a key added or renamed here needs the same change there.
// `tab` carries the starting frame's ID, and `size` the bytes received so far.
json::object downloadRecord(const Download& download) {
  json::object out{{"guid", download.guid},
                   {"url", download.url},
                   {"suggested_name", download.suggestedName},
                   {"tab", download.frame},
                   {"state", download.state},
                   {"path", download.path},
                   {"size", download.received},
                   {"total_bytes", download.total},
                   {"started", download.started}};
  // An empty `finished` or `error` is left out rather than sent as "", which is why
  // `downloadFields` declares just these two as optional.
  if (!download.finished.empty()) out["finished"] = download.finished;
  if (!download.error.empty()) out["error"] = download.error;
  return out;
}

// Both actions get the downloads object through here, so they fail with the same text when the
// daemon has none. That text is also declared among the errors of both table entries. The shared
// pointer keeps the object alive while a caller is still waiting on it.
Result<std::shared_ptr<Downloads>> downloads(Daemon& d) {
  auto downloads = downloadsOf(d);
  if (!downloads) return fail("the daemon was started without downloads");
  return downloads;
}

// Replies with the records in the order `list()` gives them. The `tab` filter is an exact match on
// the frame ID, so a download started by an iframe is found under the iframe's ID and not under
// that of the tab around it. An empty `tab` keeps all of them.
Result<Data> listDownloads(Daemon& d, const Params& p) {
  auto all = downloads(d);
  if (!all) return fail(all.error());
  // Being an array from the start, this gives [] and not null when nothing matches.
  json::array out;
  for (const auto& download : (*all)->list())
    if (p.str("tab").empty() || download.frame == p.str("tab"))
      out.push_back(downloadRecord(download));
  return Data(json::value(std::move(out)));
}

// Waits for a download to end, then hashes its file. The outcome is checked before the file is
// touched: a canceled or unnamed download fails the command, and only a completed, named one is
// read from disk.
Result<Data> waitDownload(Daemon& d, const Params& p) {
  auto all = downloads(d);
  if (!all) return fail(all.error());
  (*all)->reassert();
  // Taken before the wait begins, so that a download starting between here and the wait can still
  // be told from the older ones.
  uint64_t mark = (*all)->mark();
  const std::string& want = p.str("name");
  // The timeout text depends on `name`. With 30 seconds it reads: no download ended within 30
  // seconds. With the name report.pdf it reads: no download "report.pdf" ended within 30 seconds.
  auto done = runActionWithTimeoutText(
      p.integer("timeout"),
      fmt::format("no download {} within {} seconds", want.empty() ? "ended" : "\"" + want + "\" ended",
                  p.integer("timeout")),
      "", [&](const cdp::Deadline& deadline) { return (*all)->wait(want, mark, deadline); });
  if (!done) return fail(done.error());
  // Any end state other than "completed" is reported as a cancellation.
  if (done->state != "completed")
    return failf("the download of {} was canceled", done->url);
  // A complete file that kept its browser-given name is a failure here, though `downloads` still
  // lists it with its `error`. A successful reply therefore never has an `error` key.
  if (!done->error.empty()) return failf("the download of {} was not named: {}", done->url, done->error);
  auto hash = fileSha256Hex(done->path);
  if (!hash) return fail(wrap("reading the downloaded file", hash.error()));
  json::object out = downloadRecord(*done);
  // The `struct` keyword is needed because the function `stat` has the same name as the type.
  struct stat st {};
  // The size on disk replaces the received count that `downloadRecord` put in. If `stat` fails,
  // the received count stays and the command still succeeds.
  if (::stat(done->path.c_str(), &st) == 0) out["size"] = static_cast<int64_t>(st.st_size);
  out["sha256"] = *hash;
  return Data(json::value(std::move(out)));
}

// The boolean in each entry marks a key that may be absent. The list is built anew on each call,
// so a caller can extend its own copy.
std::vector<FieldDecl> downloadFields() {
  return {
      {"guid", "string", false, "the browser's ID of the download"},
      {"url", "string", false, "the address it came from"},
      {"suggested_name", "string", false,
       "the file name the page or the server suggested, as the browser reported it"},
      {"tab", "string", false,
       "the ID of the frame that started it: the tab's own ID unless an iframe did"},
      {"state", "string", false, R"md("in-progress", "completed" or "canceled")md"},
      {"path", "string", false,
       "the file on the daemon's host: in the download directory, under the browser's ID while "
       "in progress and then under a safe form of its suggested name (fetch it with `GET "
       "/download`)"},
      {"size", "integer", false, "the bytes received so far (the file's size once complete)"},
      {"total_bytes", "integer", false, "the size the server announced; 0 when it did not"},
      {"started", "string", false, "when it started: RFC 3339 with a fraction"},
      {"finished", "string", true, "when it ended; left out while in progress"},
      {"error", "string", true,
       "why a complete file kept its browser-given name; left out when it was named"},
  };
}

}  // namespace

void registerDownloadActions(ActionTable& table) {
  table.addRecord({.name = "Download",
                   .description = "A file a tab downloaded, or is downloading.",
                   .fields = downloadFields()});
  // `FinishedDownload` is the `Download` fields plus the hash, just as `waitDownload` adds
  // `sha256` to what `downloadRecord` returns.
  std::vector<FieldDecl> waited = downloadFields();
  waited.push_back({"sha256", "string", false, "the SHA-256 of the file, in lower-case hex"});
  table.addRecord({.name = "FinishedDownload",
                   .description = "A complete download: a `Download`'s keys and the file's hash.",
                   .fields = waited});
  // `tab` is an ordinary filter parameter here, not the tab to act on, hence `TabUse::none`.
  table.add(
      {.name = "downloads",
       .area = "downloads",
       .summary = "The files the tabs downloaded, oldest first.",
       .description = "The downloads of every tab since the daemon started (the last 1000 that "
                      "ended, and all in progress), with those in progress. No tab is needed.",
       .tab = TabUse::none,
       .params = {{.name = "tab", .description = "only the downloads this tab (frame) started"}},
       .reply = {.type = "list<Download>",
                 .note = "A list of [`Download`](#record-download) records; [] when none.",
                 .records = {"Download"}},
       .errors = {{"the daemon was started without downloads", ErrorKind::other}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"downloads"}'
# {"success":true,"data":[{"guid":"3f1c...","url":"http://127.0.0.1:8000/report","suggested_name":"report.pdf","tab":"6C3F...","state":"completed","path":"/tmp/brovik-downloads-1000/report.pdf","size":18233,"total_bytes":18233,"started":"2027-01-02T19:00:01.120Z","finished":"2027-01-02T19:00:01.301Z"}]})md"},
      listDownloads);
  // The declared errors mirror the messages built in `waitDownload`, with placeholders for the
  // variable parts, so the two have to change together. The two timeout entries are its texts
  // without and with a name.
  table.add(
      {.name = "wait-download",
       .area = "downloads",
       .summary = "Waits for a download to end and gives its file, size and SHA-256.",
       .description =
           R"md(Without `name`, waits for the first download that starts after the command does and for its end; start the download after sending this command, or name it. With `name` (a GUID or a suggested file name) the download named, which may have ended already. A canceled download fails the command.)md",
       .tab = TabUse::none,
       .params = {{.name = "name",
                   .description = "the GUID or suggested file name of the download; empty for "
                                  "the next one to start"},
                  {.name = "timeout",
                   .kind = ParamKind::integer,
                   .defaultValue = "30",
                   .unit = Unit::seconds,
                   .description = "seconds to wait for the download to end"}},
       .reply = {.type = "FinishedDownload",
                 .note = "A [`FinishedDownload`](#record-finisheddownload).",
                 .records = {"FinishedDownload"}},
       .errors = {{"the daemon was started without downloads", ErrorKind::other},
                  {"no download ended within <n> seconds", ErrorKind::timedOut},
                  {R"md(no download "<name>" ended within <n> seconds)md", ErrorKind::timedOut},
                  {"the download of <url> was canceled", ErrorKind::other},
                  {"the download of <url> was not named: <cause>", ErrorKind::other},
                  {"reading the downloaded file: <cause>", ErrorKind::other}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"wait-download","params":{"timeout":"60"}}'
# {"success":true,"data":{"guid":"3f1c...","url":"http://127.0.0.1:8000/report","suggested_name":"report.pdf","tab":"6C3F...","state":"completed","path":"/tmp/brovik-downloads-1000/report.pdf","size":18233,"total_bytes":18233,"started":"2027-01-02T19:00:01.120Z","finished":"2027-01-02T19:00:01.301Z","sha256":"9f86d0..."}})md"},
      waitDownload);
}

}  // namespace brovik
