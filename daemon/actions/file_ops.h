#pragma once

// Records of the file actions ("bulk-files", "manage-files") and the pure pieces behind them.

#include <sys/stat.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/deadline.h"

namespace brovik {

class ActionTable;

// One item of the "files" list of "bulk-files".
struct FileOperation {
  std::string localPath;
  std::string containerPath;
  std::string operation;
};

// The "files" text as a list of items: keys matched without regard to case (an exact match
// wins), other keys ignored, a missing key or null value reads as "", null reads as no items.
Result<std::vector<FileOperation>> parseFileOperations(std::string_view text);

struct FileOperationResult {
  std::string localPath;
  std::string containerPath;
  std::string operation;
  std::int64_t size = 0;

  boost::json::value toJson() const;
};

struct FileOperationError {
  std::string localPath;
  std::string containerPath;
  std::string operation;
  std::string error;

  boost::json::value toJson() const;
};

struct BulkFileResult {
  std::vector<FileOperationResult> successful;
  std::vector<FileOperationError> failed;
  std::int64_t total = 0;

  boost::json::value toJson() const;
};

struct FileInfo {
  std::string path;
  std::int64_t size = 0;
  std::string modTime;  // RFC 3339 with the fraction
  bool isDir = false;
  std::string permissions;

  boost::json::value toJson() const;
};

// A FileInfo from a stat of `path`.
FileInfo fileInfo(const std::string& path, const struct stat& st);

struct FileManagementResult {
  std::string operation;
  std::vector<FileInfo> files;       // omitted when empty
  std::vector<std::string> cleaned;  // omitted when empty
  std::map<std::string, boost::json::value> summary;

  boost::json::value toJson() const;
};

// Copies `from` into `to` under the rule of FileDraft (new files mode 0666 before umask), with
// the messages of the bulk copy: "failed to open source file: ...", "failed to create
// destination file: ...", "failed to copy file: ...", and "operation timed out" once `deadline`
// passes. The source is a regular file, copied as it was when opened, or a named pipe, read
// until its writer closes it (waiting for one to connect), up to kMaxUnsizedSourceBytes.
// Devices, sockets and directories are refused as sources, and anything but a regular file as
// the destination. On any failure `to` is left as it was.
Status copyFile(const std::string& from, const std::string& to, const cdp::Deadline& deadline = {});

// `now` less `hours`, the age limit capped at what the clock can span (about 290 years).
std::chrono::system_clock::time_point cleanupCutoff(std::chrono::system_clock::time_point now,
                                                    int hours);
// The cleanup rule: modified strictly before the cutoff.
bool modifiedBefore(const struct stat& st, std::chrono::system_clock::time_point cutoff);

// POST /upload and GET /download (file_endpoints.cpp), added with the file actions.
void registerFileRoutes(ActionTable& table);

}  // namespace brovik
