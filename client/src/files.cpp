// Whole-file transfers over /upload and /download, streamed through the HTTP layer's buffer,
// and the tab handle.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "brovik/client.h"
#include "http.h"
#include "json_text.h"
#include "records.h"

namespace brovik::client {
namespace {

// Marks problems on this machine, with files or the output stream, so callers can tell them from
// transport and daemon errors.
std::unexpected<Error> fileFailure(std::string message) {
  return std::unexpected(Error{.message = std::move(message), .kind = ErrorKind::localFile});
}

// errno describes the latest failure only, so this belongs right after the operation that failed.
std::string systemError() { return std::strerror(errno); }

// A part header's quoted value: quote and backslash escaped, line breaks and other control
// characters (which cannot stand in a header) replaced.
std::string quotedValue(std::string_view text) {
  // Turns a"b into "a\"b", outer quotes included. A line break in a file name becomes an
  // underscore, as it would otherwise end the header line early.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: bytes of UTF-8 names would be negative there, count
    // as control characters and be replaced.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '_' : c;
  }
  return out + '"';
}

// Random, so no file realistically contains it.
std::string newBoundary() {
  // Thirty-two hex digits give 128 random bits. With the prefix the boundary has 39 characters,
  // within the 70 that multipart allows.
  std::random_device device;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string out = "brovik-";
  for (int i = 0; i < 32; ++i) out += "0123456789abcdef"[hex(device)];
  return out;
}

// Works byte by byte, so a space becomes %20 and a two-byte é becomes %C3%A9. An ampersand turns
// into %26 and cannot end the path parameter; slashes stay readable.
std::string percentEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A non-200 reply of /upload or /download: its body is the daemon's plain-text error line.
std::unexpected<Error> statusFailure(const detail::HttpReply& reply) {
  return std::unexpected(Error{
      .message = fmt::format("unexpected status code: {}, body: {}", reply.status, reply.body),
      .kind = ErrorKind::httpStatus,
      .httpStatus = static_cast<int>(reply.status),
      .daemonError = reply.body});
}

}  // namespace

Result<UploadResult> Client::Upload(const std::filesystem::path& localPath,
                                    std::string_view remotePath) const {
  std::ifstream file(localPath, std::ios::binary);
  if (!file) return fileFailure(fmt::format("open {}: {}", localPath.string(), systemError()));
  std::error_code ec;
  const auto size = std::filesystem::file_size(localPath, ec);
  if (ec) return fileFailure(fmt::format("size of {}: {}", localPath.string(), ec.message()));

  const std::string boundary = newBoundary();
  std::string head;
  if (!remotePath.empty()) {
    head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n{}\r\n",
                        boundary, remotePath);
  }
  head += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename={}\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      boundary, quotedValue(localPath.filename().string()));
  detail::HttpRequest request{.method = "POST",
                              .target = "/upload",
                              .body = std::move(head),
                              .file = &file,
                              .fileSize = size,
                              .trailer = fmt::format("\r\n--{}--\r\n", boundary),
                              .contentType = "multipart/form-data; boundary=" + boundary};
  auto reply = detail::roundTrip(endpoint(), request, timeout_);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return statusFailure(*reply);
  auto response = detail::decodeResponse(reply->body);
  if (!response) return std::unexpected(response.error());
  if (!response->success) {
    return std::unexpected(Error{
        .message = response->error, .kind = ErrorKind::daemon, .daemonError = response->error});
  }
  return decodeRecord<UploadResult>(response->data.value_or(nullptr), "invalid upload reply");
}

namespace {

Result<std::uint64_t> download(const Client& client, const detail::Endpoint& to,
                               std::string_view remotePath, detail::BodySink& sink,
                               const std::uint64_t& written) {
  detail::HttpRequest request{
      .method = "GET", .target = "/download?path=" + percentEncoded(remotePath), .sink = &sink};
  auto reply = detail::roundTrip(to, request, client.timeout());
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return statusFailure(*reply);
  return written;
}

}  // namespace

Result<std::uint64_t> Client::Download(std::string_view remotePath, std::ostream& out) const {
  std::uint64_t written = 0;
  detail::BodySink sink{.open = [] { return Status(); },
                        .write = [&](std::string_view chunk) -> Status {
                          if (!out.write(chunk.data(), std::streamsize(chunk.size())))
                            return fileFailure("writing the download failed");
                          written += chunk.size();
                          return {};
                        }};
  return download(*this, endpoint(), remotePath, sink, written);
}

Result<std::uint64_t> Client::Download(std::string_view remotePath,
                                       const std::filesystem::path& localPath) const {
  std::ofstream file;
  std::uint64_t written = 0;
  detail::BodySink sink{
      .open = [&]() -> Status {
        file.open(localPath, std::ios::binary | std::ios::trunc);
        if (!file)
          return fileFailure(fmt::format("create {}: {}", localPath.string(), systemError()));
        return {};
      },
      .write = [&](std::string_view chunk) -> Status {
        if (!file.write(chunk.data(), std::streamsize(chunk.size())))
          return fileFailure(fmt::format("write {}: {}", localPath.string(), systemError()));
        written += chunk.size();
        return {};
      }};
  auto result = download(*this, endpoint(), remotePath, sink, written);
  if (file.is_open()) {
    file.close();
    if (result && !file) {
      result = fileFailure(fmt::format("write {}: {}", localPath.string(), systemError()));
    }
    // A cut-off transfer must not pass for the file.
    if (!result) {
      std::error_code ignored;
      std::filesystem::remove(localPath, ignored);
    }
  }
  return result;
}

// exchange leaves the source's id empty for certain, which a plain string move does not promise.
// Close on the source then does nothing.
Tab::Tab(Tab&& other) noexcept
    : client_(std::move(other.client_)), id_(std::exchange(other.id_, {})) {}

Tab& Tab::operator=(Tab&& other) noexcept {
  // Without this check, assigning a tab to itself would close it. Otherwise the tab held so far is
  // closed before its id is overwritten, and a failure of that close is ignored.
  if (this != &other) {
    (void)Close();
    client_ = std::move(other.client_);
    id_ = std::exchange(other.id_, {});
  }
  return *this;
}

Status Tab::Close(const TimeoutOptions& options) {
  if (id_.empty() || !client_) return {};
  // The id is given up before the request, so a second Close returns success without sending
  // anything, even if the first one failed.
  const std::string id = std::exchange(id_, {});
  const int timeout = options.timeout ? static_cast<int>(options.timeout->count()) : 0;
  return client_->CloseTab(id, timeout);
}

// Hands the id to the caller and empties the handle, so a later Close leaves the tab open.
std::string Tab::Release() { return std::exchange(id_, {}); }

}  // namespace brovik::client
