// POST /upload and GET /download: whole files between a client and this host, streamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <cerrno>
#include <memory>
#include <optional>

#include "daemon/actions/file_ops.h"
#include "daemon/base/file_util.h"
#include "daemon/base/form_file.h"
#include "daemon/base/sys_error.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/http/multipart.h"
#include "daemon/http/query.h"

namespace brovik {

namespace {

// Size of the reads of an upload's body: few system calls, little memory.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Where an upload goes: the form's "path", else the query's, else /tmp/ and the file's name.
std::string uploadTarget(const MultipartForm& form, std::string_view query,
                         const std::string& fileName) {
  if (auto value = form.value("path"); value && !value->empty()) return *value;
  if (std::string value = queryValue(query, "path"); !value.empty()) return value;
  return "/tmp/" + fileName;
}

// Why an upload cannot go to `target`, as far as that is known before the file is read: a path
// the system would cut short, or a named pipe, device or socket, which could hold the request
// for good. Other failures (a missing directory, a directory) show when the target is created.
std::optional<std::pair<unsigned, Error>> refuseTarget(const std::string& target) {
  if (auto valid = checkPath(target); !valid)
    return std::pair{400u, wrap("Invalid file path", valid.error())};
  if (auto plain = refuseSpecialFile(target); !plain)
    return std::pair{500u, wrap("Failed to create target file", plain.error())};
  return std::nullopt;
}

// Creates or truncates `path` and writes the file into it; the error is the reply's text.
Status saveUpload(const FormFile& file, const std::string& path) {
  auto out = openDestination(path);
  if (!out) return fail(wrap("Failed to create target file", out.error()));
  Status written = file.writeTo(out->get(), path);
  if (written) written = out->close(path);
  if (!written) return fail(wrap("Failed to save file", written.error()));
  return {};
}

// The route accepts POST only; any other method was answered 405 before this.
void handleUpload(Daemon& d, HttpRequest& request, HttpResponse& response) {
  auto badForm = [&](const Error& cause) {
    d.debugLog("Failed to parse multipart form: {}", cause.message);
    response.sendText(400, "Failed to parse multipart form");
  };
  std::string query(request.query());
  if (auto valid = checkPath(queryValue(query, "path")); !valid) {
    response.sendText(400, wrap("Invalid file path", valid.error()).message);
    return;
  }
  auto boundary = multipartBoundary(request.header("Content-Type"));
  if (!boundary) return badForm(boundary.error());

  MultipartForm::Options options;
  // The target as known when the file's part begins is checked there, before any of the file
  // is read. Spooling next to the file it names lets a large upload be put into place instead
  // of being written twice; a "path" that only comes after the file merely costs the copy.
  std::optional<std::pair<unsigned, Error>> refused;
  options.spoolNear = [&](const MultipartForm& form,
                          const std::string& fileName) -> Result<std::string> {
    std::string target = uploadTarget(form, query, fileName);
    if ((refused = refuseTarget(target))) return fail(refused->second);
    return directoryOf(resolvedPath(target));
  };
  auto stopped = [&](const Error& cause) {
    if (refused) return response.sendText(refused->first, refused->second.message);
    badForm(cause);
  };
  MultipartForm form(std::move(*boundary), std::move(options));
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    auto got = request.readSome(buffer.get(), kChunk);
    if (!got) return badForm(got.error());  // the client is most likely gone
    if (*got == 0) break;
    if (auto fed = form.feed(std::string_view(buffer.get(), *got)); !fed)
      return stopped(fed.error());
  }
  if (auto finished = form.finish(); !finished) return stopped(finished.error());

  auto file = form.file();
  if (!file) {
    d.debugLog("Failed to get uploaded file: {}", file.error().message);
    response.sendText(400, "Failed to get uploaded file");
    return;
  }
  std::string target = uploadTarget(form, query, (*file)->name());
  if ((refused = refuseTarget(target))) return stopped(refused->second);
  if (!(*file)->linkTo(target) && !(*file)->replace(target)) {
    if (auto saved = saveUpload(**file, target); !saved) {
      response.sendText(500, saved.error().message);
      return;
    }
  }
  d.debugLog("Uploaded {} ({} bytes) to {}", (*file)->name(), (*file)->size(), target);
  d.metrics().uploaded((*file)->size());

  boost::json::object data;
  data["filename"] = (*file)->name();
  data["size"] = static_cast<std::int64_t>((*file)->size());
  data["target_path"] = target;
  response.send(200, "application/json", Response{true, Data(std::move(data)), ""}.body());
}

// The route accepts GET only; any other method was answered 405 before this.
void handleDownload(Daemon& d, HttpRequest& request, HttpResponse& response) {
  std::string path = queryValue(request.query(), "path");
  if (path.empty()) {
    response.sendText(400, "File path is required");
    return;
  }
  if (auto valid = checkPath(path); !valid) {
    response.sendText(400, wrap("Invalid file path", valid.error()).message);
    return;
  }
  // A directory has a size but no bytes to read, a device or pipe no size for the bytes it may
  // give: refused before a 200 could promise any.
  auto notAFile = [&](mode_t mode) {
    response.sendText(400, S_ISDIR(mode) ? std::string("Path is a directory")
                                         : fmt::format("Path is not a regular file: {} is {}", path,
                                                       fileKind(mode)));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      response.sendText(404, "File not found");
    } else {
      response.sendText(500, wrap("Failed to access file", sysError("stat", path)).message);
    }
    return;
  }
  if (!S_ISREG(st.st_mode)) return notAFile(st.st_mode);
  // Non-blocking, so a pipe swapped in after the status query cannot hold the open; the
  // descriptor's own status then decides.
  auto opened = openNonBlocking(path, O_RDONLY);
  if (!opened) {
    response.sendText(500, wrap("Failed to open file", opened.error()).message);
    return;
  }
  if (!S_ISREG(opened->st.st_mode)) return notAFile(opened->st.st_mode);
  const int fd = opened->fd.get();

  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto length = static_cast<std::uint64_t>(opened->st.st_size);
  HttpResponse::Headers headers = {{"Content-Type", "application/octet-stream"},
                                   {"Content-Disposition", attachmentDisposition(name)}};
  auto streamed = [&]() -> Status {
    if (!response.start(200, headers, length)) return fail("write to client: connection lost");
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Exactly the announced length: a file that grows meanwhile is cut there.
    return response.writeFile(fd, length, path);
  }();
  if (!streamed) {
    logf("Error streaming file to client: {}", streamed.error().message);
    // The body is short of its Content-Length; only closing the connection says so.
    response.abort();
    return;
  }
  d.metrics().downloaded(length);
}

// A plain-text answer of a route: its text and when it comes.
ResponseDecl text(int status, std::string body, std::string when) {
  return {.status = status,
          .description = std::move(body),
          .contentType = "text/plain",
          .when = std::move(when)};
}

}  // namespace

void registerFileRoutes(ActionTable& table) {
  table.addRecord(
      {.name = "UploadResult",
       .description = "The `data` of a successful `POST /upload`.",
       .fields = {{"filename", "string", false, "the uploaded file's own name (last path element)"},
                  {"size", "integer", false, "bytes received"},
                  {"target_path", "string", false, "where the file was stored"}}});
  table.addRoute(
      {.path = "/upload",
       .method = "POST",
       .summary = "Stores a file on the daemon's host.",
       .description =
           R"md(Stores a file on the daemon's host, where actions such as `upload-file` and `bulk-files` can use it. Send a multipart form with the file in the field `file` and, optionally, the target path in the field `path` (or as `?path=` in the URL). Without a path the file goes to `/tmp/` followed by the file's own name. An existing file is replaced: it keeps its mode, owner, group, hard links and extended attributes, a symbolic link to it stays a link, and a body that does not arrive whole leaves it untouched. A large upload is gathered beside the file and then takes its place where nothing else changes by that (a program that holds the old file open goes on reading the old content); otherwise it is copied into the file. Directories on the way are not created. Large files are streamed.

```sh
curl -s -F file=@report.pdf -F path=/tmp/brovik-report.pdf localhost:8989/upload
# {"success":true,"data":{"filename":"report.pdf","size":48213,"target_path":"/tmp/brovik-report.pdf"}}
```)md",
       .query = {{.name = "path",
                  .description = "where to store the file when the form has no field `path` "
                                 "(URL-encoded)"}},
       .body = "A multipart form: the file in the field `file` and, optionally, the target path "
               "in the field `path`.",
       .bodyType = "multipart/form-data",
       .responses = {{.status = 200, .description = "stored", .data = "UploadResult"},
                     text(400, "Failed to parse multipart form",
                          "the body is not a multipart form"),
                     text(400, "Failed to get uploaded file", "no field `file`"),
                     text(400, "Invalid file path: <cause>", "the path holds a NUL byte"),
                     text(500, "Failed to create target file: <cause>",
                          "a missing directory, no permission, a directory, a named pipe, "
                          "device or socket"),
                     text(500, "Failed to save file: <cause>", "writing failed")}},
      [](Daemon& d, HttpRequest& q, HttpResponse& r) { handleUpload(d, q, r); });
  table.addRoute(
      {.path = "/download",
       .method = "GET",
       .summary = "Sends a file of the daemon's host.",
       .description =
           R"md(Sends a file of the daemon's host. The path is the query parameter `path` (URL-encoded; a relative path is relative to the daemon's working directory).

```sh
curl -s -o page.png 'localhost:8989/download?path=/tmp/page.png'
```

The reply is the file's bytes with `Content-Type: application/octet-stream`, `Content-Disposition: attachment; filename="<name>"` and `Content-Length`.)md",
       .query = {{.name = "path",
                  .required = true,
                  .description = "the file's path on the daemon's host (URL-encoded)",
                  .missing = "File path is required"}},
       .responses = {{.status = 200,
                      .description = "the file",
                      .contentType = "application/octet-stream"},
                     text(400, "File path is required", "no `path`, or an empty one"),
                     text(400, "Invalid file path: <cause>", "`path` holds a NUL byte"),
                     text(400, "Path is a directory", "`path` names a directory"),
                     text(400, "Path is not a regular file: <path> is <kind>",
                          "a named pipe, device or socket"),
                     text(404, "File not found", "nothing at `path`"),
                     text(500, "Failed to access file: <cause> | Failed to open file: <cause>",
                          "no permission and the like")}},
      [](Daemon& d, HttpRequest& q, HttpResponse& r) { handleDownload(d, q, r); });
}

}  // namespace brovik
