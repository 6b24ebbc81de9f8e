#pragma once

// Files the tabs download: the browser saves each into the daemon's download directory under
// its GUID (Browser.setDownloadBehavior "allowAndName"), reports it at the browser level, and
// once it is complete the daemon gives it a safe name of its own in that directory. Every
// download is kept in a bounded list and told to the event stream.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"

namespace brovik {

class Daemon;
class EventHub;

struct Download {
  std::string guid;
  std::string url;
  std::string suggestedName;  // as the browser suggested it
  std::string frame;          // the frame that started it: the tab's ID for the page's own
  std::string state;          // "in-progress", "completed" or "canceled"
  std::string path;           // the file: its GUID name until complete, then its own name
  int64_t received = 0;
  int64_t total = 0;  // 0 when the server did not say
  std::string error;  // why a complete file kept its GUID name, else ""
  std::string started, finished;  // RFC 3339; finished "" while in progress
  uint64_t seq = 0;               // order of starting, from 1
  bool ended() const { return state != "in-progress"; }
};

// A file name for `suggested` that stays inside a directory: its last path element only,
// without control characters, no "." or ".." or leading dots, at most 200 bytes; "download"
// when nothing is left.
std::string safeFileName(std::string_view suggested);
// `name` with " (n)" before its extension: "report (2).pdf".
std::string numberedName(std::string_view name, int n);
// Creates `dir` (mode 0700) when missing; an existing one must be a directory, and the default
// one (under /tmp) also the daemon's own and not a link. Gives its absolute path.
Result<std::string> prepareDownloadDir(const std::string& dir);
std::string defaultDownloadDir();

class Downloads : public std::enable_shared_from_this<Downloads> {
 public:
  static constexpr size_t kKept = 1000;

  // Which frames are this daemon's: the browser tells every client of its downloads, and only
  // those started in a frame the daemon follows are its own to name and report.
  using Owns = std::function<bool(const std::string& frame)>;
  Downloads(std::shared_ptr<cdp::Connection> connection, std::string dir, EventHub* events,
            Owns owns = {});
  // Follows the browser's download events.
  void start();
  // Lets the browser context `context` ("" for the default one) download into the directory.
  Status allowIn(const std::string& context, const cdp::Deadline& deadline);
  // Sets the default context's download directory again, without waiting: another DevTools
  // client of the browser that set its own and left has put the browser back to its default.
  void reassert();
  const std::string& dir() const { return dir_; }

  std::vector<Download> list() const;
  uint64_t mark() const;
  // Waits until a download has ended: the one whose GUID or suggested name is `want`, or with
  // an empty `want` the first that starts after `mark`. Fails at the deadline.
  Result<Download> wait(const std::string& want, uint64_t mark, const cdp::Deadline& deadline);

 private:
  void handle(const cdp::Event& event);
  void publish(const Download& download);
  // Moves a complete file from its GUID name to its own; with mu_ held.
  void name(Download& download);

  std::shared_ptr<cdp::Connection> connection_;
  std::string dir_;
  EventHub* events_;
  Owns owns_;
  std::shared_ptr<cdp::Subscription> subscription_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Download> downloads_;
  uint64_t seq_ = 0;
};

// Sets up the daemon's downloads in `dir` ("" for the default) for its default browser context.
Status startDownloads(Daemon& daemon, const std::string& dir);
// The daemon's downloads; null when startDownloads did not run.
std::shared_ptr<Downloads> downloadsOf(Daemon& daemon);

}  // namespace brovik
