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
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The size a fresh status query reports, 0 when it fails.
std::int64_t sizeOf(const std::string& path) {
  // stat follows a link, so this is the size of the file behind the path. copyAll asks after a
  // copy has succeeded, and a failed query must not turn that success into an error, hence the 0.
  // An empty destination gives 0 as well, so the figure alone does not tell the two cases apart.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

Result<std::vector<FileOperation>> parseFileOperations(std::string_view text) {
  // The order of the three keys fixes the positions used below: row[0] is local_path, row[1]
  // container_path and row[2] operation. Change both places together; all three are plain strings,
  // so a swap would still compile and copy in the wrong direction.
  auto rows = parseStringItems(text, "the files are not a JSON list",
                               {"local_path", "container_path", "operation"});
  // A client's text that does not read as the list is a bad parameter, whatever went wrong.
  if (!rows) return fail(ErrorKind::invalidArgument, rows.error().message);
  // No item is checked here for an empty path or an unknown operation. Such an item keeps its
  // place in the list and is dealt with when copyAll reaches it, so one bad entry does not refuse
  // the others.
  std::vector<FileOperation> items;
  for (auto& row : *rows)
    items.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
  return items;
}

// copyAll stores the operation it applied, not the item's own field. With "upload" given for the
// whole list, an item that left its operation empty comes out as "upload".
json::value FileOperationResult::toJson() const {
  return json::object{{"local_path", localPath},
                      {"container_path", containerPath},
                      {"operation", operation},
                      {"size", size}};
}

// Carries `error` where a copied item has `size`. `operation` may be empty here: copyAll records
// the item's own field for items it did not start or did not recognise, and the operation applied
// for a copy that failed.
json::value FileOperationError::toJson() const {
  return json::object{{"local_path", localPath},
                      {"container_path", containerPath},
                      {"operation", operation},
                      {"error", error}};
}

// The keys "successful" and "failed" occur at two levels: as lists at the top, and as their
// lengths inside `summary`. `total` is not added up here but is the number of items copyAll was
// given. The figures agree because copyAll puts each item in one of the two lists: three items
// with one failure give total 3, successful 2, failed 1.
json::value BulkFileResult::toJson() const {
  json::array ok, bad;
  for (const auto& item : successful) ok.push_back(item.toJson());
  for (const auto& item : failed) bad.push_back(item.toJson());
  // Boost.JSON keeps signed and unsigned integers as different kinds. The casts store the lengths
  // as int64, the same kind as `total`.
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

// Works from the stat the caller has already made and does not touch the file system, so the
// record describes one moment. Both callers here use ::stat, which means a link is described by
// what it points to while `path` keeps the link's own name.
FileInfo fileInfo(const std::string& path, const struct stat& st) {
  return FileInfo{path, static_cast<std::int64_t>(st.st_size),
                  formatTimeFraction(toTimePoint(st.st_mtim)), S_ISDIR(st.st_mode),
                  permissionString(st.st_mode)};
}

// One record serves info, list and cleanup, and the list an operation does not use stays empty and
// is left out. An operation without results loses its key as well, so a client has to read the
// count in `summary`: a cleanup that removed nothing has no `cleaned`, but `files_cleaned` 0.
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
  // Built and added even when there are no figures, so `summary` is present in the reply, unlike
  // the two lists above.
  json::object figures;  // std::map keeps them sorted
  for (const auto& [key, value] : summary) figures[key] = value;
  out["summary"] = std::move(figures);
  return out;
}

// Four steps, each run only when the one before it worked: open the source, open a draft for the
// destination, copy into the draft, commit the draft. `to` gets its new content at the commit, so
// an early return just drops the draft. The source comes first, so a missing one is reported
// before a draft exists.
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
  // The commit must depend on a complete copy; run after a failed copyFrom, it would put partial
  // content in place of the destination. Both steps share `bound`, so the commit gets no fresh
  // time of its own.
  Status copied = out->copyFrom(*in, bound);
  if (copied) copied = out->commit(bound);
  // A deadline error is turned into the kind and text of a timeout, the same text copyAll gives to
  // items it did not start. It is tested before the general case, which would put "failed to copy
  // file" in front of it.
  if (!copied && copied.error().is(ErrorKind::deadline))
    return fail(ErrorKind::timedOut, "operation timed out");
  if (!copied) return fail(wrap("failed to copy file", copied.error()));
  return {};
}

// A file is old when it was modified before the returned time: with `now` at noon today and 24
// hours, the cutoff is noon yesterday. `now` is passed in and not read from the clock here, so the
// result depends on the arguments alone.
std::chrono::system_clock::time_point cleanupCutoff(std::chrono::system_clock::time_point now,
                                                    int hours) {
  using Clock = std::chrono::system_clock;
  // The clock's longest duration in whole hours, cut towards zero by duration_cast. Where the
  // clock counts nanoseconds in 64 bits this is 2,562,047 hours. An int can hold far more than
  // that, so the age has to be capped before it is converted to the clock's unit, or the
  // conversion would overflow.
  constexpr long long kMaxHours =
      std::chrono::duration_cast<std::chrono::hours>(Clock::duration::max()).count();
  // The template argument is spelled out because std::min cannot deduce one type from an int and a
  // long long.
  const std::chrono::hours age(std::min<long long>(hours, kMaxHours));
  // Past the clock's earliest time nothing is older anyway.
  if (now <= Clock::time_point::min() + age) return Clock::time_point::min();
  // The test above compares `now` with min() + age instead of subtracting first, so the case in
  // which this subtraction would fall below the clock's range has already returned.
  return now - age;
}

// A time equal to the cutoff is not before it, so such a file stays. With an age limit of 0 hours
// the cutoff is the moment of the request, and whatever was modified earlier counts as old.
bool modifiedBefore(const struct stat& st, std::chrono::system_clock::time_point cutoff) {
  return toTimePoint(st.st_mtim) < cutoff;
}

// ---- the actions ---------------------------------------------------------------------------

namespace {

// Runs the items one after another and turns their failures into entries of `failed`, so it has no
// error return of its own and the request succeeds even when no copy did. The deadline branch, the
// unknown kind and the two outcomes of a copy each add one entry per item, which keeps `total`
// equal to the two lengths together.
Result<BulkFileResult> copyAll(Daemon& d, const std::string& operation,
                               const std::vector<FileOperation>& items, int timeout) {
  BulkFileResult result;
  result.total = static_cast<std::int64_t>(items.size());
  // One deadline for the whole list, set before the first item. With 30 seconds and a first copy
  // that takes 25, the second item starts with 5 left.
  const cdp::Deadline deadline = actionDeadline(timeout);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FileOperation& item = items[i];
    // Checked before each item; a started copy of a named pipe stops at it too, leaving nothing.
    if (deadline.passed()) {
      // Starts at i, the item about to run, so that one is reported too. With five items and the
      // deadline passing while the second is copied, i is 2 and the items at 2, 3 and 4 are added
      // here; the break then ends the outer loop.
      for (std::size_t j = i; j < items.size(); ++j) {
        const FileOperation& rest = items[j];
        result.failed.push_back(
            {rest.localPath, rest.containerPath, rest.operation, "operation timed out"});
      }
      break;
    }
    // The item's own operation wins, and the action's fills in for an empty field. Both strings
    // outlive this pass, so the reference binds to one of them without a copy. The comparisons
    // below are exact: "Upload" fits neither branch and is reported as unknown.
    const std::string& kind = item.operation.empty() ? operation : item.operation;
    Status done;
    // Receives the destination's path, which is the container path for an upload and the local
    // path for a download, so that the size is read from the file just written.
    std::string sized;
    if (kind == "upload") {
      done = copyFile(item.localPath, item.containerPath, deadline);
      sized = item.containerPath;
    } else if (kind == "download") {
      done = copyFile(item.containerPath, item.localPath, deadline);
      sized = item.localPath;
    } else {
      // `done` has not been assigned at this point and still means success. The continue keeps the
      // item from being added to `successful` below, as a second entry for something that was not
      // copied.
      result.failed.push_back(
          {item.localPath, item.containerPath, item.operation, "unknown operation type"});
      continue;
    }
    // Of a failed copy only the message is kept; FileOperationError has no field for the error's
    // kind.
    if (done)
      result.successful.push_back({item.localPath, item.containerPath, kind, sizeOf(sized)});
    else
      result.failed.push_back({item.localPath, item.containerPath, kind, done.error().message});
  }
  d.debugLog("Bulk file operations completed: {} successful, {} failed", result.successful.size(),
             result.failed.size());
  return result;
}

// A list that cannot be read fails the request. `operation` is not checked here: an unknown one
// shows up as the error of the items that rely on it, while an item with a valid operation of its
// own is still copied.
Result<Data> bulkFiles(Daemon& d, const Params& p) {
  const std::string& operation = p.str("operation");
  d.debugLog("Performing bulk file operations: {}", operation);
  auto items = parseFileOperations(p.str("files"));
  if (!items) return fail(wrap("failed to parse files JSON", items.error()));
  // The timeout is handed over as a number and its clock starts inside copyAll, so parsing the
  // list uses up none of it.
  return reply(copyAll(d, operation, *items, p.integer("timeout")));
}

// The paths matching `pattern`; a pattern that does not parse is a bad parameter.
Result<std::vector<std::string>> matching(const std::string& pattern) {
  // The pattern is checked by itself first, so that a malformed one gets the kind invalidArgument
  // while a failure of the search goes out through the other return. Both use the same prefix, so
  // the kind and the cause are what differ.
  constexpr std::string_view kFailed = "failed to find files matching pattern";
  if (auto valid = checkGlobPattern(pattern); !valid)
    return fail(ErrorKind::invalidArgument, wrap(kFailed, valid.error()).message);
  auto matches = globFiles(pattern);
  if (!matches) return fail(wrap(kFailed, matches.error()));
  return matches;
}

// `result` arrives with its operation set by manageFiles, is moved in, and comes back filled. On a
// failure it is dropped and the error alone is returned.
Result<FileManagementResult> describeFile(Daemon& d, const std::string& path,
                                          FileManagementResult result) {
  // An empty path is refused instead of being replaced by a default as in listFiles and
  // cleanupFiles. The path is not expanded either: a `*` in it stands for itself.
  if (path.empty())
    return fail(ErrorKind::invalidArgument, "file path is required for info operation");
  // Has to come before stat. c_str() hands over a C string, which ends at its first NUL byte, so a
  // path with one inside would be looked up under its shorter beginning.
  if (auto valid = checkPath(path); !valid)
    return fail(ErrorKind::invalidArgument, wrap("failed to get file info", valid.error()).message);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(wrap("failed to get file info", sysError("stat", path)));
  result.files.push_back(fileInfo(path, st));
  // Set without a test, since a path that stat could not reach has already returned above.
  result.summary["exists"] = true;
  result.summary["size"] = static_cast<std::int64_t>(st.st_size);
  result.summary["is_directory"] = S_ISDIR(st.st_mode);
  // Written by formatTime, while fileInfo uses formatTimeFraction for the same instant. Do not
  // expect this text and the file's `mod_time` to be equal character by character.
  result.summary["last_modified"] = formatTime(toTimePoint(st.st_mtim));
  d.debugLog("Retrieved info for file: {}", path);
  return result;
}

Result<FileManagementResult> listFiles(Daemon& d, const std::string& pattern,
                                       FileManagementResult result) {
  // Kept in a variable so that the search and the log line both see the pattern really used, the
  // default included.
  const std::string used = pattern.empty() ? "/tmp/*" : pattern;
  auto matches = matching(used);
  if (!matches) return fail(matches.error());
  // Sums the sizes of what is not a directory. Two files of 100 and 200 bytes next to a directory
  // give total_files 3 and total_size 300: the directory is listed and counted, but its own size
  // is left out.
  std::int64_t total = 0;
  for (const auto& path : *matches) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone meanwhile
    result.files.push_back(fileInfo(path, st));
    if (!S_ISDIR(st.st_mode)) total += static_cast<std::int64_t>(st.st_size);
  }
  // Taken from the files reported and not from the matches, so a match dropped after a failed stat
  // is not counted.
  result.summary["total_files"] = static_cast<std::int64_t>(result.files.size());
  result.summary["total_size"] = total;
  d.debugLog("Listed {} files matching pattern: {}", result.files.size(), used);
  return result;
}

// Takes each match through a stat, an age test and a removal. A failure on the way leaves that
// match out and the loop goes on, so the operation succeeds even when some files stay. A failed
// removal is named in the debug log; the reply shows it only by the path's absence from `cleaned`.
Result<FileManagementResult> cleanupFiles(Daemon& d, const std::string& pattern, int maxAgeHours,
                                          FileManagementResult result) {
  // Fixed once before the search, so the matches are measured against the same instant however
  // long the loop takes, and `cutoff_time` reports that very value.
  const auto cutoff = cleanupCutoff(std::chrono::system_clock::now(), maxAgeHours);

  const std::string used = pattern.empty() ? "/tmp/brovik-*" : pattern;
  auto matches = matching(used);
  if (!matches) return fail(matches.error());
  std::int64_t freed = 0;
  for (const auto& path : *matches) {
    struct stat st {};
    // The order of the two tests matters: when stat fails, st still holds the zeros it was created
    // with, which as a modification time mean 1970 and would pass for old.
    if (::stat(path.c_str(), &st) != 0 || !modifiedBefore(st, cutoff)) continue;
    // remove(3): a file or a link itself, or a directory only when it is empty.
    if (::remove(path.c_str()) != 0) {
      d.debugLog("Failed to remove file {}: {}", path, sysError("remove", path).message);
      continue;
    }
    // Reached only after a successful removal, so the list, the count and the freed bytes speak of
    // the same paths. The size comes from the stat made beforehand, as there is nothing left to
    // ask afterwards.
    result.cleaned.push_back(path);
    freed += static_cast<std::int64_t>(st.st_size);
  }
  result.summary["files_cleaned"] = static_cast<std::int64_t>(result.cleaned.size());
  result.summary["total_size_freed"] = freed;
  result.summary["cutoff_time"] = formatTime(cutoff);
  d.debugLog("Cleanup completed: {} files removed, {} bytes freed", result.cleaned.size(), freed);
  return result;
}

// `pattern` is a literal path for info and a glob for the other two, and the age limit is read for
// cleanup alone. Each branch returns, so moving `result` into one of them leaves no later use of
// it.
Result<Data> manageFiles(Daemon& d, const Params& p) {
  const std::string& operation = p.str("operation");
  d.debugLog("Performing file management operation: {}", operation);
  FileManagementResult result;
  result.operation = operation;
  if (operation == "info") return reply(describeFile(d, p.str("pattern"), std::move(result)));
  if (operation == "list") return reply(listFiles(d, p.str("pattern"), std::move(result)));
  if (operation == "cleanup")
    return reply(cleanupFiles(d, p.str("pattern"), p.integer("max-age"), std::move(result)));
  return failf(ErrorKind::invalidArgument, "unknown file management operation: {}", operation);
}

}  // namespace

// The records below describe what the toJson methods above write. The two are separate, so a key
// added, renamed or dropped there needs the same change here.
void registerFileActions(ActionTable& table) {
  registerFileRoutes(table);
  table.addRecord(
      {.name = "BulkFileResult",
       .description =
           "The `data` of `bulk-files`. Every item ends up in exactly one of the two lists.",
       .fields = {{"successful", "list<FileOperationResult>", false,
                   "items copied, in input order; [] when none"},
                  {"failed", "list<FileOperationError>", false,
                   "items that failed or were not attempted, in input order; [] when none"},
                  {"summary", "BulkFileSummary", false, "the counts"}}});
  table.addRecord({.name = "FileOperationResult",
                   .description = "One copied item.",
                   .fields = {{"local_path", "string", false, "as given"},
                              {"container_path", "string", false, "as given"},
                              {"operation", "string", false, R"md("upload" or "download")md"},
                              {"size", "integer", false,
                               "the destination's size after the copy (0 if it cannot be read)"}}});
  table.addRecord({.name = "FileOperationError",
                   .description = "One failed item.",
                   .fields = {{"local_path", "string", false, "as given"},
                              {"container_path", "string", false, "as given"},
                              {"operation", "string", false,
                               "the operation attempted, or the item's own (possibly empty) field"},
                              {"error", "string", false, "why it failed"}}});
  table.addRecord({.name = "BulkFileSummary",
                   .description = "Counts of a bulk copy.",
                   .fields = {{"total", "integer", false, "number of items in `files`"},
                              {"successful", "integer", false, "length of `successful`"},
                              {"failed", "integer", false, "length of `failed`"}}});
  // An input record: its keys are the ones parseFileOperations asks for. The true on `operation`
  // goes with copyAll, which falls back to the action's operation when the field is empty.
  table.addRecord(
      {.name = "FileOperation",
       .description =
           R"md(One item of the `files` parameter of `bulk-files` (input; keys match without regard to case, missing keys read as "").)md",
       .fields = {{"local_path", "string", false,
                   R"md(for "upload" the source, for "download" the destination)md"},
                  {"container_path", "string", false,
                   R"md(for "upload" the destination, for "download" the source)md"},
                  {"operation", "string", true,
                   R"md("upload", "download", or empty to use the action's `operation`)md"}}});
  // The true on `files` and `cleaned` goes with toJson, which leaves either key out when its list
  // is empty; `operation` and `summary` are written each time.
  table.addRecord(
      {.name = "FileManagementResult",
       .description = "The `data` of `manage-files`.",
       .fields = {{"operation", "string", false, "the requested operation"},
                  {"files", "list<FileInfo>", true,
                   R"md(the file described ("info") or the files listed ("list"))md"},
                  {"cleaned", "list<string>", true, R"md(paths removed by "cleanup")md"},
                  {"summary", "map<string,any>", false,
                   "figures of the operation, keys sorted (see `manage-files`)"}}});
  table.addRecord(
      {.name = "FileInfo",
       .description = "One file on the daemon's host.",
       .fields = {
           {"path", "string", false, "as given or as matched"},
           {"size", "integer", false,
            "bytes, as the file system reports it (also for a directory)"},
           {"mod_time", "string", false, "RFC 3339 with fractional seconds and the local offset"},
           {"is_dir", "boolean", false, "the path is a directory"},
           {"permissions", "string", false,
            R"md(mode letters then rwxrwxrwx, such as "-rw-r--r--" or "drwxr-xr-x")md"}}});

  // TabUse::none fits the handler, which uses the daemon for its debug log and nothing else. The
  // first error fails the request; those ending in true appear as the `error` of an item in
  // `failed`, while the request itself succeeds. Their texts repeat the messages built in copyFile
  // and copyAll, so both places change together.
  table.add(
      {.name = "bulk-files",
       .area = "files",
       .summary = "Copies files on the daemon's host, item by item.",
       .description =
           R"md(Copies files on the daemon's host, item by item; the browser is not involved. An item with operation "upload" copies `local_path` to `container_path`, one with "download" copies `container_path` to `local_path`; an item without its own operation uses the action's `operation`. Destinations are created (mode 0666 before umask) or overwritten in place; missing directories are not created. A destination that is not a regular file (a directory, named pipe, device or socket) is refused, and so is a path holding a NUL byte. A source is a regular file, copied as it was when the copy opened it (what is appended meanwhile is not copied), or a named pipe, read until its writer closes it (a writer that has not connected yet is waited for). A source with no size of its own (a named pipe, or a kernel file such as those under `/proc`) is copied up to 64 MiB (67108864 bytes); one that gives more fails with `failed to copy file: read <path>: gives more than 67108864 bytes, the most copied from a source without a size`. Directories, devices and sockets are refused as sources. The destination gets the content only once the copy is complete: an item that fails leaves it as it was (no new file, an existing file unchanged). The deadline is checked before each item: once it has passed, that item and the ones after it fail with "operation timed out" without being started. A started copy of a regular file runs to its end; a copy of a source without a size (a named pipe) still running when the deadline passes stops with "operation timed out" too.)md",
       .tab = TabUse::none,
       .params = {{.name = "operation",
                   .description = R"md("upload" or "download" for items without their own)md"},
                  {.name = "files",
                   .kind = ParamKind::jsonList,
                   .required = true,
                   .description = "JSON list of `FileOperation`, as a string",
                   .shape = "list<FileOperation>"},
                  {.name = "timeout",
                   .kind = ParamKind::integer,
                   .defaultValue = "30",
                   .unit = Unit::seconds,
                   .description = "seconds for the whole list; a copy running then stops, no "
                                  "further item is started"}},
       .reply = {.type = "BulkFileResult",
                 .note = "A [`BulkFileResult`](#record-bulkfileresult); "
                         "[`FileOperation`](#record-fileoperation) is its input.",
                 .records = {"BulkFileResult", "FileOperationResult", "FileOperationError",
                             "BulkFileSummary", "FileOperation"}},
       .errors = {{"failed to parse files JSON: <parser's message>", ErrorKind::invalidArgument,
                   "(also when `files` is missing)"},
                  {"failed to open source file: <cause>", ErrorKind::other, "", true},
                  {"failed to create destination file: <cause>", ErrorKind::other, "", true},
                  {"failed to copy file: <cause>", ErrorKind::other, "", true},
                  {"unknown operation type", ErrorKind::invalidArgument, "", true},
                  {"operation timed out", ErrorKind::timedOut, "", true}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"bulk-files","params":{"operation":"upload","files":"[{\"local_path\":\"/tmp/a.txt\",\"container_path\":\"/tmp/brovik-a.txt\"},{\"local_path\":\"/tmp/missing.txt\",\"container_path\":\"/tmp/brovik-b.txt\"}]"}}'
# {"success":true,"data":{"successful":[{"local_path":"/tmp/a.txt","container_path":"/tmp/brovik-a.txt","operation":"upload","size":12}],"failed":[{"local_path":"/tmp/missing.txt","container_path":"/tmp/brovik-b.txt","operation":"upload","error":"failed to open source file: open /tmp/missing.txt: no such file or directory"}],"summary":{"total":2,"successful":1,"failed":1}}})md"},
      bulkFiles);
  // `pattern` has no default value here because an empty one means something different to each
  // operation: describeFile refuses it, while listFiles and cleanupFiles put in their own
  // patterns. Those literals stand in the handlers and again in the texts below, so a change has
  // to reach both.
  table.add(
      {.name = "manage-files",
       .area = "files",
       .summary = "Describes, lists or removes files on the daemon's host.",
       .description =
           R"md(Describes, lists or removes files on the daemon's host. Patterns are shell globs, one path element at a time (`*`, `?`, `[...]`, backslash escapes; no `**`); matches come in sorted order. "info" describes the one path in `pattern` (links followed); its summary holds `exists` (always true), `size`, `is_directory` and `last_modified`. "list" describes every match of `pattern` (default `/tmp/*`); its summary holds `total_files` and `total_size` (directories not counted). "cleanup" removes the matches of `pattern` (default `/tmp/brovik-*`) last modified before `max-age` hours ago; a directory with content is left in place; its summary holds `files_cleaned`, `total_size_freed` and `cutoff_time`.)md",
       .tab = TabUse::none,
       .params =
           {{.name = "operation",
             .kind = ParamKind::choice,
             .required = true,
             .description = R"md("info", "list" or "cleanup" (exact))md",
             .choices = {"info", "list", "cleanup"}},
            {.name = "pattern",
             .description =
                 R"md("info": the path (required); "list": a pattern, default `/tmp/*`; "cleanup": a pattern, default `/tmp/brovik-*`)md"},
            {.name = "max-age",
             .kind = ParamKind::integer,
             .defaultValue = "24",
             .description = R"md("cleanup" only: age limit in hours)md"}},
       .reply = {.type = "FileManagementResult",
                 .note = "A [`FileManagementResult`](#record-filemanagementresult).",
                 .records = {"FileManagementResult", "FileInfo"}},
       .errors =
           {{"unknown file management operation: <operation>", ErrorKind::invalidArgument,
             "(also for an empty one)"},
            {"file path is required for info operation", ErrorKind::invalidArgument},
            {R"(failed to get file info: "<path>" holds a NUL byte)", ErrorKind::invalidArgument},
            {"failed to get file info: <cause>", ErrorKind::other},
            {"failed to find files matching pattern: <cause, such as an unclosed [ or a NUL byte>",
             ErrorKind::invalidArgument}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"manage-files","params":{"operation":"list","pattern":"/tmp/*.png"}}'
# {"success":true,"data":{"operation":"list","files":[{"path":"/tmp/page.png","size":19125,"mod_time":"2026-12-20T15:04:05.118734Z","is_dir":false,"permissions":"-rw-r--r--"}],"summary":{"total_files":1,"total_size":19125}}})md"},
      manageFiles);
}

}  // namespace brovik
