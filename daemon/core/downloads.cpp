/*
 * Tracks the browser's downloads, gives finished files readable names and lets callers wait for
 * them. The browser is told to save each file under its guid; `handle` then turns its begin and
 * progress events into list entries, renames completed files and publishes a record at the start
 * and at the end. The list, the sequence counter and the condition variable share one mutex.
 * `startDownloads` prepares the directory and places the tracker in a per-daemon slot, which is
 * refilled when the browser is reattached, so callers fetch the current one with `downloadsOf`.
 */
#include "daemon/core/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "daemon/base/file_util.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/json_writer.h"
#include "daemon/base/log.h"
#include "daemon/base/sys_error.h"
#include "daemon/core/daemon.h"
#include "daemon/core/events.h"

namespace brovik {

namespace json = boost::json;

// Turns a name chosen by a web site into a single path component. "../../etc/passwd" becomes
// "passwd", ".bashrc" becomes "bashrc", and a name with nothing left, such as "..", becomes
// "download".
std::string safeFileName(std::string_view suggested) {
  // Both separators count, so a Windows-style path is also cut to its last part.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned keeps UTF-8 bytes from 0x80 up from comparing as negative and being
    // replaced as control characters.
    name.push_back(byte < 0x20 || byte == 0x7f ? '_' : c);
  }
  // A leading dot would hide the file, and "." or ".." name a directory.
  size_t dots = name.find_first_not_of('.');
  name.erase(0, dots == std::string::npos ? name.size() : dots);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // The limit is in bytes and leaves room below the usual 255-byte file name limit for the " (n)"
  // that `numberedName` adds.
  if (name.size() > 200) {
    // Cut at a character's start, keeping the extension when it is short.
    std::string ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && name.size() - dot <= 16)
      ext = name.substr(dot);
    // For 300 ASCII bytes ending in ".pdf", ext takes 4 and keep is 196, giving 200 in all. The
    // loop below steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is
    // split.
    size_t keep = 200 - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return name.empty() ? "download" : name;
}

// Puts the number before the last extension: "report.pdf" with 2 gives "report (2).pdf",
// "archive.tar.gz" gives "archive.tar (2).gz", and "README" gives "README (2)".
std::string numberedName(std::string_view name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

std::string defaultDownloadDir() { return fmt::format("/tmp/brovik-downloads-{}", ::getuid()); }

// Returns the directory's absolute path with symlinks resolved, creating it if needed. Only the
// last component is created, so a missing parent is an error.
Result<std::string> prepareDownloadDir(const std::string& given) {
  bool isDefault = given.empty();
  std::string dir = isDefault ? defaultDownloadDir() : given;
  if (auto valid = checkPath(dir); !valid) return fail(valid.error());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sysError("mkdir", dir));
  struct stat st {};
  // lstat does not follow links, so a symlink at the default path fails the directory test below.
  // /tmp is shared, and another user could have made that name first.
  if (::lstat(dir.c_str(), &st) != 0) return fail(sysError("stat", dir));
  if (isDefault && (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()))
    return failf("{} is not a directory of this user's (the daemon downloads there)", dir);
  // An existing default directory may be open to others; its mode is brought back to 0700. A
  // directory the caller named keeps its own mode.
  if (isDefault && (st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(sysError("chmod", dir));
  char resolved[PATH_MAX];
  if (!::realpath(dir.c_str(), resolved)) return fail(sysError("realpath", dir));
  // mkdir also reports EEXIST for a plain file, so a given path is only now known to be a
  // directory.
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    return failf("{} is not a directory", dir);
  return std::string(resolved);
}

Downloads::Downloads(std::shared_ptr<cdp::Connection> connection, std::string dir,
                     EventHub* events, Owns owns)
    : connection_(std::move(connection)),
      dir_(std::move(dir)),
      events_(events),
      owns_(std::move(owns)) {}

// Kept out of the constructor because weak_from_this works only once a shared_ptr owns the object.
// The handler holds a weak pointer, so the subscription does not keep the tracker alive.
void Downloads::start() {
  std::weak_ptr<Downloads> self = weak_from_this();
  subscription_ = connection_->subscribe("", [self](const cdp::Event& event) {
    if (auto downloads = self.lock()) downloads->handle(event);
  });
}

namespace {
// "allowAndName" makes the browser save each file under its guid, the path `handle` expects;
// without eventsEnabled no download events would come.
json::object behavior(const std::string& dir) {
  return {{"behavior", "allowAndName"}, {"downloadPath", dir}, {"eventsEnabled", true}};
}
}  // namespace

// Sends without waiting for a reply, unlike `allowIn`, so it can run inside a registry hook.
void Downloads::reassert() { connection_->send("", "Browser.setDownloadBehavior", behavior(dir_)); }

// An empty context leaves browserContextId out, which addresses the default browser context.
Status Downloads::allowIn(const std::string& context, const cdp::Deadline& deadline) {
  json::object params = behavior(dir_);
  if (!context.empty()) params["browserContextId"] = context;
  auto reply = connection_->call("", "Browser.setDownloadBehavior", params, deadline);
  if (!reply) return fail(wrap("letting the browser download", reply.error()));
  return {};
}

std::vector<Download> Downloads::list() const {
  std::lock_guard lock(mu_);
  return {downloads_.begin(), downloads_.end()};
}

// Take the mark before the action that triggers a download, then pass it to `wait`, or a fast
// download could begin before the mark and be missed.
uint64_t Downloads::mark() const {
  std::lock_guard lock(mu_);
  return seq_;
}

// With an empty `want`, waits for the first download begun after `mark`; otherwise for one with
// that guid or suggested name, where `mark` plays no part and one that has already ended matches
// at once. If several ended ones share a name, the oldest still listed is returned.
Result<Download> Downloads::wait(const std::string& want, uint64_t mark,
                                 const cdp::Deadline& deadline) {
  std::unique_lock lock(mu_);
  const Download* found = nullptr;
  auto ready = [&] {
    for (const auto& download : downloads_) {
      bool chosen = want.empty() ? download.seq > mark
                                 : download.guid == want || download.suggestedName == want;
      if (chosen && download.ended()) {
        found = &download;
        return true;
      }
      // With mark 3, the download numbered 4 is awaited even if number 5 ends first.
      if (chosen && want.empty()) return false;  // the first after the mark is the one
    }
    return false;
  };
  if (!changed_.wait_until(lock, deadline.until(), ready)) return fail(cdp::deadlineExceeded());
  // `found` points into the list, so the copy must be made while the lock is still held, as it is
  // here.
  return *found;
}

// Moves a completed file from its guid path to a free readable name, trying "a.pdf", "a (2).pdf"
// and on up to 9999. On failure `path` keeps the guid path, where the file still lies, and `error`
// says why. Called with `mu_` held.
void Downloads::name(Download& download) {
  std::string base = safeFileName(download.suggestedName);
  for (int n = 1; n < 10000; ++n) {
    std::string target = dir_ + "/" + (n == 1 ? base : numberedName(base, n));
    // Never over a file already there, whoever made it.
    if (::renameat2(AT_FDCWD, download.path.c_str(), AT_FDCWD, target.c_str(),
                    RENAME_NOREPLACE) == 0) {
      download.path = target;
      return;
    }
    // Only a taken name is worth another try; any other error would repeat for each number.
    if (errno != EEXIST) {
      download.error = sysError("rename", download.path).message;
      return;
    }
  }
  download.error = fmt::format("no free name for {} in {}", base, dir_);
}

// Works on the caller's copy and takes no lock, so `handle` calls it after releasing `mu_`.
void Downloads::publish(const Download& download) {
  if (!events_) return;
  json::object record{{"guid", download.guid},
                      {"url", download.url},
                      {"suggested_name", download.suggestedName},
                      {"state", download.state},
                      {"path", download.path},
                      {"received_bytes", download.received},
                      {"total_bytes", download.total}};
  if (!download.error.empty()) record["error"] = download.error;
  events_->publish(EventType::download, download.frame, download.frame, writeJson(record));
}

void Downloads::handle(const cdp::Event& event) {
  const json::object& params = event.params;
  std::optional<Download> told;
  if (event.method == "Browser.downloadWillBegin") {
    // Without an `owns_` check, downloads from any frame are accepted. One skipped here never
    // enters the list, so its progress events are ignored below too.
    if (owns_ && !owns_(stringAt(params, "frameId"))) return;  // another client's
    Download download;
    download.guid = stringAt(params, "guid");
    download.url = stringAt(params, "url");
    download.suggestedName = stringAt(params, "suggestedFilename");
    download.frame = stringAt(params, "frameId");
    download.state = "in-progress";
    download.path = dir_ + "/" + download.guid;
    download.started = formatTimeFraction(std::chrono::system_clock::now());
    std::lock_guard lock(mu_);
    download.seq = ++seq_;
    // Trimming stops at the first entry still in progress, so a long download at the front can
    // keep the list above `kKept` for a while.
    downloads_.push_back(download);
    // Only ended downloads give way; one in progress is never forgotten.
    while (downloads_.size() > kKept && downloads_.front().ended()) downloads_.pop_front();
    told = std::move(download);
    changed_.notify_all();
  } else if (event.method == "Browser.downloadProgress") {
    std::string guid = stringAt(params, "guid");
    std::string state = stringAt(params, "state");
    std::lock_guard lock(mu_);
    auto it = std::find_if(downloads_.begin(), downloads_.end(),
                           [&](const Download& d) { return d.guid == guid; });
    // Unknown guids and events arriving after the end are dropped, so a file is not renamed or
    // announced twice.
    if (it == downloads_.end() || it->ended()) return;
    auto number = [&](const char* key) -> int64_t {
      auto* value = params.if_contains(key);
      return value && value->is_number() ? value->to_number<int64_t>() : 0;
    };
    it->received = number("receivedBytes");
    it->total = number("totalBytes");
    // Plain progress only updates the byte counts; it wakes no waiter and publishes nothing.
    if (state == "inProgress") return;
    it->state = state == "completed" ? "completed" : "canceled";
    it->finished = formatTimeFraction(std::chrono::system_clock::now());
    // Renaming comes before the copy and the wake-up, so the published record and the waiters both
    // see the final path or the rename error.
    if (it->state == "completed") name(*it);
    told = *it;
    changed_.notify_all();
  } else {
    return;
  }
  publish(*told);
}

namespace {
// The slot itself stays the same for the daemon's lifetime; only the pointer in it is replaced.
// Whoever holds the old pointer keeps that tracker alive.
struct DownloadsSlot {
  std::mutex mu;  // the slot changes when the browser is attached anew
  std::shared_ptr<Downloads> downloads;
};
}  // namespace

namespace {

// Follows the downloads of the daemon's current browser connection, into `dir`.
Result<std::shared_ptr<Downloads>> followDownloads(Daemon& daemon, const std::string& dir) {
  cdp::Browser* browser = &daemon.browserClient();
  auto downloads = std::make_shared<Downloads>(
      browser->connection(), dir, &daemon.events(),
      [browser](const std::string& frame) { return browser->follows(frame); });
  // Subscribes before downloads are allowed, so the first begin event finds a listener.
  downloads->start();
  if (auto allowed = downloads->allowIn("", cdp::Deadline::seconds(10)); !allowed)
    return fail(allowed.error());
  return downloads;
}

DownloadsSlot& downloadsSlot(Daemon& daemon) {
  return *daemon.moduleState<DownloadsSlot>([] { return std::make_shared<DownloadsSlot>(); });
}

}  // namespace

Status startDownloads(Daemon& daemon, const std::string& dir) {
  auto prepared = prepareDownloadDir(dir);
  if (!prepared) return fail(wrap("the download directory", prepared.error()));
  auto downloads = followDownloads(daemon, *prepared);
  if (!downloads) return fail(downloads.error());
  // A tab joining is when a download may soon start; the hook must not wait.
  daemon.tabRegistry().onAdded([&daemon](const std::string&) {
    // Does nothing while the slot is empty, as it is until `startDownloads` finishes or after a
    // failed reattach.
    if (auto downloads = downloadsOf(daemon)) downloads->reassert();
  });
  // A browser attached anew downloads where the lost one did; the lost one's list is gone.
  daemon.onReattach([&daemon, dir = *prepared] {
    auto downloads = followDownloads(daemon, dir);
    if (!downloads) logf("Downloads after reattaching: {}", downloads.error().message);
    // On failure the slot is cleared, so callers see no tracker instead of one tied to the lost
    // connection. The browser calls above are made before the lock is taken, so `downloadsOf` is
    // not held up by them.
    std::shared_ptr<Downloads> next = downloads ? *downloads : nullptr;
    std::lock_guard lock(downloadsSlot(daemon).mu);
    downloadsSlot(daemon).downloads = std::move(next);
  });
  std::lock_guard lock(downloadsSlot(daemon).mu);
  downloadsSlot(daemon).downloads = std::move(*downloads);
  return {};
}

// Gives a null pointer when no tracker is in place, so callers must check. The returned copy stays
// valid even if the slot is refilled meanwhile.
std::shared_ptr<Downloads> downloadsOf(Daemon& daemon) {
  auto& slot = downloadsSlot(daemon);
  std::lock_guard lock(slot.mu);
  return slot.downloads;
}

}  // namespace brovik
