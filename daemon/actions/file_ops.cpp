// "bulk-files" and "manage-files": copies, reports, listings and clean-ups on this host's file
// system. They never touch the browser.
#include "daemon/actions/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>

#include "daemon/base/file_util.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/sys_error.h"
#include "daemon/base/write_file.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The size a fresh status query reports, 0 when it fails.
std::int64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

Result<std::vector<FileOperation>> parseFileOperations(std::string_view text) {
  auto rows = parseStringItems(text, "the files are not a JSON list",
                               {"local_path", "container_path", "operation"});
  if (!rows) return fail(rows.error());
  std::vector<FileOperation> items;
  for (auto& row : *rows)
    items.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
  return items;
}

json::value FileOperationResult::toJson() const {
  return json::object{{"local_path", localPath},
                      {"container_path", containerPath},
                      {"operation", operation},
                      {"size", size}};
}

json::value FileOperationError::toJson() const {
  return json::object{{"local_path", localPath},
                      {"container_path", containerPath},
                      {"operation", operation},
                      {"error", error}};
}

json::value BulkFileResult::toJson() const {
  json::array ok, bad;
  for (const auto& item : successful) ok.push_back(item.toJson());
  for (const auto& item : failed) bad.push_back(item.toJson());
  json::object summary{{"total", total},
                       {"successful", static_cast<std::int64_t>(successful.size())},
                       {"failed", static_cast<std::int64_t>(failed.size())}};
  return json::object{
      {"successful", std::move(ok)}, {"failed", std::move(bad)}, {"summary", std::move(summary)}};
}

json::value FileInfo::toJson() const {
  return json::object{{"path", path},
                      {"size", size},
                      {"mod_time", modTime},
                      {"is_dir", isDir},
                      {"permissions", permissions}};
}

FileInfo fileInfo(const std::string& path, const struct stat& st) {
  return FileInfo{path, static_cast<std::int64_t>(st.st_size),
                  formatTimeFraction(toTimePoint(st.st_mtim)), S_ISDIR(st.st_mode),
                  permissionString(st.st_mode)};
}

json::value FileManagementResult::toJson() const {
  json::object out;
  out["operation"] = operation;
  if (!files.empty()) {
    json::array list;
    for (const auto& info : files) list.push_back(info.toJson());
    out["files"] = std::move(list);
  }
  if (!cleaned.empty()) {
    json::array list;
    for (const auto& path : cleaned) list.push_back(json::string(path));
    out["cleaned"] = std::move(list);
  }
  json::object figures;  // std::map keeps them sorted
  for (const auto& [key, value] : summary) figures[key] = value;
  out["summary"] = std::move(figures);
  return out;
}

Status copyFile(const std::string& from, const std::string& to, const cdp::Deadline& deadline) {
  auto in = openCopySource(from);
  if (!in) return fail(wrap("failed to open source file", in.error()));
  // Checked before anything is read, so a pipe's writer does not give its data for nothing.
  auto out = FileDraft::open(to, 0666);
  if (!out) return fail(wrap("failed to create destination file", out.error()));
  // A started copy of a file with a size runs to its end, which that size bounds; a source
  // without one (a named pipe) may never end, so it also stops at the deadline, or without one
  // at kDefaultCallLimit.
  const cdp::Deadline bound = in->cutAtLimit ? cdp::Deadline::never() : deadline.bounded();
  Status copied = out->copyFrom(*in, bound);
  if (copied) copied = out->commit(bound);
  if (!copied && copied.error().is(ErrorKind::deadline))
    return fail(ErrorKind::timedOut, "operation timed out");
  if (!copied) return fail(wrap("failed to copy file", copied.error()));
  return {};
}

int cleanupMaxAgeHours(const std::string& text) {
  // The same integer rule as every defaulted parameter.
  return integerOr(text, 24);
}

std::chrono::system_clock::time_point cleanupCutoff(std::chrono::system_clock::time_point now,
                                                    int hours) {
  using Clock = std::chrono::system_clock;
  constexpr long long kMaxHours =
      std::chrono::duration_cast<std::chrono::hours>(Clock::duration::max()).count();
  const std::chrono::hours age(std::min<long long>(hours, kMaxHours));
  // Past the clock's earliest time nothing is older anyway.
  if (now <= Clock::time_point::min() + age) return Clock::time_point::min();
  return now - age;
}

bool modifiedBefore(const struct stat& st, std::chrono::system_clock::time_point cutoff) {
  return toTimePoint(st.st_mtim) < cutoff;
}

// ---- operations ----------------------------------------------------------------------------

Status Daemon::performFileUpload(const std::string& localPath, const std::string& containerPath,
                                 const cdp::Deadline& deadline) {
  return copyFile(localPath, containerPath, deadline);
}

Status Daemon::performFileDownload(const std::string& containerPath, const std::string& localPath,
                                   const cdp::Deadline& deadline) {
  return copyFile(containerPath, localPath, deadline);
}

Result<BulkFileResult> Daemon::bulkFiles(const std::string& operation, const std::string& filesJSON,
                                         int timeout) {
  debugLog("Performing bulk file operations: {}", operation);
  auto items = parseFileOperations(filesJSON);
  if (!items) return fail(wrap("failed to parse files JSON", items.error()));

  BulkFileResult result;
  result.total = static_cast<std::int64_t>(items->size());
  const cdp::Deadline deadline = timeout > 0 ? cdp::Deadline::seconds(timeout) : cdp::Deadline();
  for (std::size_t i = 0; i < items->size(); ++i) {
    const FileOperation& item = (*items)[i];
    // Checked before each item; a started copy of a named pipe stops at it too, leaving nothing.
    if (deadline.passed()) {
      for (std::size_t j = i; j < items->size(); ++j) {
        const FileOperation& rest = (*items)[j];
        result.failed.push_back(
            {rest.localPath, rest.containerPath, rest.operation, "operation timed out"});
      }
      break;
    }
    const std::string& kind = item.operation.empty() ? operation : item.operation;
    Status done;
    std::string sized;
    if (kind == "upload") {
      done = performFileUpload(item.localPath, item.containerPath, deadline);
      sized = item.containerPath;
    } else if (kind == "download") {
      done = performFileDownload(item.containerPath, item.localPath, deadline);
      sized = item.localPath;
    } else {
      result.failed.push_back(
          {item.localPath, item.containerPath, item.operation, "unknown operation type"});
      continue;
    }
    if (done)
      result.successful.push_back({item.localPath, item.containerPath, kind, sizeOf(sized)});
    else
      result.failed.push_back({item.localPath, item.containerPath, kind, done.error().message});
  }
  debugLog("Bulk file operations completed: {} successful, {} failed", result.successful.size(),
           result.failed.size());
  return result;
}

Result<FileManagementResult> Daemon::manageFiles(const std::string& operation,
                                                 const std::string& pattern,
                                                 const std::string& maxAge) {
  debugLog("Performing file management operation: {}", operation);
  FileManagementResult result;
  result.operation = operation;
  if (operation == "info") return getFileInfo(pattern, std::move(result));
  if (operation == "list") return listFiles(pattern, std::move(result));
  if (operation == "cleanup") return cleanupFiles(pattern, maxAge, std::move(result));
  return failf(ErrorKind::invalidArgument, "unknown file management operation: {}", operation);
}

Result<FileManagementResult> Daemon::getFileInfo(const std::string& path,
                                                 FileManagementResult result) {
  if (path.empty())
    return fail(ErrorKind::invalidArgument, "file path is required for info operation");
  if (auto valid = checkPath(path); !valid)
    return fail(wrap("failed to get file info", valid.error()));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(wrap("failed to get file info", sysError("stat", path)));
  result.files.push_back(fileInfo(path, st));
  result.summary["exists"] = true;
  result.summary["size"] = static_cast<std::int64_t>(st.st_size);
  result.summary["is_directory"] = S_ISDIR(st.st_mode);
  result.summary["last_modified"] = formatTime(toTimePoint(st.st_mtim));
  debugLog("Retrieved info for file: {}", path);
  return result;
}

Result<FileManagementResult> Daemon::listFiles(const std::string& pattern,
                                               FileManagementResult result) {
  const std::string used = pattern.empty() ? "/tmp/*" : pattern;
  auto matches = globFiles(used);
  if (!matches) return fail(wrap("failed to find files matching pattern", matches.error()));
  std::int64_t total = 0;
  for (const auto& path : *matches) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone meanwhile
    result.files.push_back(fileInfo(path, st));
    if (!S_ISDIR(st.st_mode)) total += static_cast<std::int64_t>(st.st_size);
  }
  result.summary["total_files"] = static_cast<std::int64_t>(result.files.size());
  result.summary["total_size"] = total;
  debugLog("Listed {} files matching pattern: {}", result.files.size(), used);
  return result;
}

Result<FileManagementResult> Daemon::cleanupFiles(const std::string& pattern,
                                                  const std::string& maxAge,
                                                  FileManagementResult result) {
  const auto cutoff = cleanupCutoff(std::chrono::system_clock::now(), cleanupMaxAgeHours(maxAge));

  const std::string used = pattern.empty() ? "/tmp/brovik-*" : pattern;
  auto matches = globFiles(used);
  if (!matches) return fail(wrap("failed to find files matching pattern", matches.error()));
  std::int64_t freed = 0;
  for (const auto& path : *matches) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !modifiedBefore(st, cutoff)) continue;
    // remove(3): a file or a link itself, or a directory only when it is empty.
    if (::remove(path.c_str()) != 0) {
      debugLog("Failed to remove file {}: {}", path, sysError("remove", path).message);
      continue;
    }
    result.cleaned.push_back(path);
    freed += static_cast<std::int64_t>(st.st_size);
  }
  result.summary["files_cleaned"] = static_cast<std::int64_t>(result.cleaned.size());
  result.summary["total_size_freed"] = freed;
  result.summary["cutoff_time"] = formatTime(cutoff);
  debugLog("Cleanup completed: {} files removed, {} bytes freed", result.cleaned.size(), freed);
  return result;
}

void registerFileActions(ActionTable& table) {
  table.addRoute({.path = "/upload", .method = "POST"},
                 [](Daemon& d, HttpRequest& q, HttpResponse& r) { d.handleFileUpload(q, r); });
  table.addRoute({.path = "/download", .method = "GET"},
                 [](Daemon& d, HttpRequest& q, HttpResponse& r) { d.handleFileDownload(q, r); });
  table.add("bulk-files", {"operation", "files", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.bulkFiles(p.str("operation"), p.str("files"), p.integer("timeout", 30)));
  });
  table.add("manage-files", {"operation", "pattern", "max-age"}, [](Daemon& d, const Params& p) {
    return reply(d.manageFiles(p.str("operation"), p.str("pattern"), p.str("max-age")));
  });
}

}  // namespace brovik
