// The file endpoints and file actions over HTTP against an in-process daemon: every status and
// message of /upload and /download, the bulk copies and the file reports, and that no spool
// file outlives its request, however the request ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/file_util.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "support/files.h"

namespace brovik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// A value-initialised Reply stands for an exchange that gave nothing usable. request() and
// replyToHead() return it when connecting fails or the reply breaks off, so a check against status
// 0 covers those cases together.
struct Reply {
  unsigned status = 0;                         // 0: no complete reply came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Takes the name in lower case, because request() lowers the names before it stores them. A
  // header that is absent and one that is empty both give "".
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Opens a new connection for the call, writes the complete request and then reads the complete
// reply. Nothing is read while the body is still being sent, so tests that expect an answer before
// the body ends use replyToHead() instead.
Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body = "", const Headers& headers = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.expires_after(60s);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // A POST or PUT without a body still announces Content-Length: 0, while a GET without a body
  // goes out with no length header.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  http::write(stream, req, ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast limits a response body to 8 MB unless told otherwise, and the downloads here reach 64 <<
  // 20 = 67108864 bytes.
  parser.body_limit(boost::none);
  if (!ec) http::read(stream, buffer, parser, ec);
  // A connection closed before Content-Length bytes have come is an error here, so a truncated
  // body gives status 0 instead of a shorter reply.
  // FileShorterThanItsSizeCutsTheConnectionAndIsLogged relies on this.
  if (ec) return {};
  Reply reply;
  reply.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A header sent twice keeps its last value.
    reply.headers[name] = std::string(field.value());
  }
  reply.body = parser.get().body();
  return reply;
}

// Every byte but the unreserved ones percent-encoded.
std::string urlEncode(std::string_view text) {
  // The slash passes unchanged too, so paths stay readable in the target: "c d" becomes "c%20d", a
  // NUL becomes "%00" and the two bytes of "é" become "%C3%A9". The loop variable is unsigned
  // because isalnum is undefined for negative values.
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// pattern() draws on some of these characters, so file content can begin like a delimiter. It has
// no 'e', 's' or 'o', so content can't hold the whole boundary and end a part early.
constexpr std::string_view kBoundary = "test-boundary-7Fq";
const Headers kFormType = {
    {"Content-Type", fmt::format("multipart/form-data; boundary={}", kBoundary)}};

// What makes a file part is that the file name is set, even to "". That is how a form with a file
// input left empty is built.
struct Part {
  std::string name;
  std::optional<std::string> filename;  // set: a file part
  std::string content;
};

// Ends with the blank line after which the content starts; the caller adds the content and a
// closing line end. Name and file name go in unescaped, so a quote in either would break the
// header.
std::string partHeader(const Part& part) {
  std::string disposition = fmt::format("form-data; name=\"{}\"", part.name);
  if (part.filename) disposition += fmt::format("; filename=\"{}\"", *part.filename);
  return fmt::format(
      "--{}\r\nContent-Disposition: {}\r\nContent-Type: application/octet-stream\r\n\r\n",
      kBoundary, disposition);
}

// The line end after the content belongs to the next delimiter, not to the file. With `close`
// false the form stays open, either to append another part by hand or to send a form that breaks
// off.
std::string formBody(const std::vector<Part>& parts, bool close = true) {
  std::string out;
  for (const Part& part : parts) out += partHeader(part) + part.content + "\r\n";
  if (close) out += fmt::format("--{}--\r\n", kBoundary);
  return out;
}

Part fileField(std::string filename, std::string content) {
  return {"file", std::move(filename), std::move(content)};
}
Part pathField(std::string path) { return {"path", std::nullopt, std::move(path)}; }

// Reads to the end of the file and doesn't ask for its size first, which matters for sysfs files
// that report more than they hold. A missing file reads as "", so tests that care about existence
// check it separately.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates what is there and writes through a symbolic link to its target.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Content with line ends and dashes in it, so the form parser's boundary search is exercised.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The seed is fixed, so the same size gives the same bytes on each run and a shorter pattern is
  // a prefix of a longer one.
  std::uint32_t state = 7;
  const char alphabet[] = "\r\n-tb7Fqxyz";
  for (char& c : out) {
    // Unsigned arithmetic wraps at 2^32, as the generator needs. The first step gives 7 *
    // 1103515245 + 12345 = 7724619060, which wraps to 3429651764.
    state = state * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so the upper 16 pick the character. The -1
    // leaves out the terminating NUL, giving 11 choices: the first state gives 52332, and 52332 %
    // 11 = 5 selects '7'.
    c = alphabet[(state >> 16) % (sizeof alphabet - 1)];
  }
  return out;
}

// Gives the list as text, because the "files" parameter of bulk-files is a string that holds JSON,
// not a nested array. A NUL in a value survives, since JSON writes it as an escape.
std::string filesJson(const std::vector<std::map<std::string, std::string>>& items) {
  json::array list;
  for (const auto& item : items) {
    json::object o;
    for (const auto& [key, value] : item) o[key] = value;
    list.push_back(std::move(o));
  }
  return json::serialize(list);
}

// Files this process holds open that have no name any more: the spool files of uploads.
std::vector<std::string> openUnnamedFiles() {
  // Linux shows a descriptor whose file has no name as a link ending in " (deleted)". The daemon
  // runs inside the test process, so its descriptors appear in this listing.
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // Other threads open and close files during the walk, so a descriptor may be gone before its
    // link is read; such an entry is skipped.
    if (!ec && target.ends_with(" (deleted)")) found.push_back(target);
  }
  return found;
}

// Waits up to 10 s for `done`; the daemon's connection threads finish on their own time.
bool eventually(const std::function<bool()>& done) {
  // 1000 rounds of 10 ms make the 10 s, and the check after the loop covers the last sleep. The
  // condition can run about a thousand times, so it must be cheap and free of side effects.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Gives each test a daemon of its own with a fake browser behind it and a fresh directory. Files
// that have to lie outside that directory are recorded in `inTmp` and removed at the end.
class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "file-transfer-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and `dir`
    // can be set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    running.emplace(browser);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `port` and
    // `running` without checking them.
    ASSERT_TRUE(running->daemon);
    port = running->port;
  }
  void TearDown() override {
    // The daemon goes first, so no connection thread is still writing into the directory while it
    // is removed. Resetting again after a test has already stopped the daemon does nothing.
    running.reset();
    fs::remove_all(dir);
    // Removing a name that doesn't exist is no error, so a name may be registered without its file
    // being made. A directory registered here has to be empty by now, as this removal isn't
    // recursive.
    for (const auto& path : inTmp) fs::remove(path);
  }

  // The name must be relative: joining an absolute path would drop `dir` and point outside the
  // test's directory.
  std::string at(const std::string& name) const { return (dir / name).string(); }
  // A name for a file directly under /tmp, removed after the test.
  std::string tmpName(const std::string& stem) {
    // The process id keeps parallel runs apart, and the current list length keeps names within one
    // test apart, even for the same stem. The result has no "/tmp/" in front because uploads take
    // it as a bare file name.
    std::string name = fmt::format("brovik-transfer-test-{}-{}-{}", ::getpid(), inTmp.size(), stem);
    inTmp.push_back("/tmp/" + name);
    return name;
  }

  // Sends the multipart type unless the caller passes other headers. Those replace the default
  // completely, so an empty list sends no Content-Type at all.
  Reply upload(const std::string& body, const std::string& query = "",
               Headers headers = kFormType) {
    return request(port, "POST", "/upload" + query, body, headers);
  }
  // Encodes the path, so names with blanks, quotes or line ends reach the daemon as they are.
  // Tests about the decoding itself build the target by hand.
  Reply download(const std::string& path) {
    return request(port, "GET", "/download?path=" + urlEncode(path));
  }
  // Wraps action and parameters into one JSON command and parses the answer. An answer that isn't
  // a JSON object comes back as an empty object, so a following at() throws instead of reading a
  // wrong value.
  json::object command(const std::string& action, const json::object& params) {
    json::object body{{"action", action}, {"params", params}};
    std::string reply = running->command(json::serialize(body));
    boost::system::error_code ec;
    json::value parsed = json::parse(reply, ec);
    EXPECT_FALSE(ec) << reply;
    return parsed.is_object() ? parsed.get_object() : json::object();
  }
  // Checks the form that the plain-text replies of the file endpoints share: the message, one line
  // end, a text type and the header that forbids guessing another type.
  static void expectText(const Reply& reply, unsigned status, const std::string& text) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, text + "\n");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
  }

  // Declared before `running`, so it is destroyed after it and the daemon doesn't outlive the
  // browser it was started with.
  fake::FakeBrowser browser;
  std::optional<protocol::Running> running;
  int port = 0;
  fs::path dir;
  std::vector<std::string> inTmp;
};

TEST_F(FileTransfer, EachEndpointTakesOnlyItsMethod) {
  // The last case names a path as a proper download would, which shows that the method alone is
  // enough for the refusal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/upload"},
      {"PUT", "/upload"},
      {"DELETE", "/upload"},
      {"POST", "/download"},
      {"PUT", "/download?path=/etc/hostname"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    expectText(request(port, method, target), 405, "Method not allowed");
  }
}

TEST_F(FileTransfer, UploadWithoutPathLandsInTmpUnderTheFilesOwnName) {
  // The client may send a whole path as the file name. Both slash and backslash count as
  // separators, so "C:\Users\someone\" is cut off just like "/home/someone/docs/".
  for (std::string dirs : {"", "/home/someone/docs/", "C:\\Users\\someone\\"}) {
    std::string name = tmpName("own-name.txt");
    SCOPED_TRACE(dirs + name);
    Reply reply = upload(formBody({fileField(dirs + name, "hello")}));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // The reply is compared as text, which pins the key order, the absence of blanks and the line
    // end after the object. Doubled braces are literal ones in the format string.
    EXPECT_EQ(reply.body, fmt::format(R"({{"success":true,"data":{{"filename":"{0}","size":5,)"
                                      R"("target_path":"/tmp/{0}"}}}})"
                                      "\n",
                                      name));
    EXPECT_EQ(readFile("/tmp/" + name), "hello");
  }
}

TEST_F(FileTransfer, UploadTargetFromTheFormElseTheQuery) {
  // Longer than the new content on purpose. If the target weren't cut to the new length, the
  // result would start "newolder and much" instead of being just "new".
  const std::string longer = "an older and much longer content than the new one";
  struct Case {
    std::string label;
    std::vector<Part> parts;
    std::string query;
    std::string target;
  };
  // The path may come before or after the file part, or from the query when the form gives none or
  // an empty one. The reported file name stays "x" throughout, since it comes from the file part
  // and not from the target.
  const std::vector<Case> cases = {
      {"form field replaces an existing file",
       {pathField(at("a")), fileField("x", "new")},
       "",
       at("a")},
      {"form field after the file", {fileField("x", "new"), pathField(at("b"))}, "", at("b")},
      {"query when the form has none",
       {fileField("x", "new")},
       "?path=" + urlEncode(at("c d")),
       at("c d")},
      {"the form wins over the query",
       {pathField(at("e")), fileField("x", "new")},
       "?path=" + urlEncode(at("not-this")),
       at("e")},
      {"an empty form value leaves it to the query",
       {pathField(""), fileField("x", "new")},
       "?other=1&path=" + urlEncode(at("f")),
       at("f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(c.target, longer);
    Reply reply = upload(formBody(c.parts), c.query);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, fmt::format(R"({{"success":true,"data":{{"filename":"x","size":3,)"
                                      R"("target_path":"{}"}}}})"
                                      "\n",
                                      c.target));
    EXPECT_EQ(readFile(c.target), "new");
  }
  // The path that lost to the form field must not be created on the side.
  EXPECT_FALSE(fs::exists(at("not-this")));
}

TEST_F(FileTransfer, UploadOfAnEmptyFileCreatesAnEmptyFile) {
  Reply reply = upload(formBody({pathField(at("empty")), fileField("empty.txt", "")}));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_NE(reply.body.find(R"("size":0,)"), std::string::npos) << reply.body;
  // Checked by existence and size, because readFile() gives "" for a missing file as well.
  ASSERT_TRUE(fs::exists(at("empty")));
  EXPECT_EQ(fs::file_size(at("empty")), 0u);
}

TEST_F(FileTransfer, TargetThatCannotBeCreatedIs500WithTheSystemText) {
  // The two targets fail for different reasons: one has no parent directory, the other is itself a
  // directory. The reply has to carry the system's text for the right one.
  fs::create_directory(dir / "sub");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {at("no-such-dir/f"), "no such file or directory"},
      {at("sub"), "is a directory"},
  };
  for (const auto& [target, cause] : cases) {
    SCOPED_TRACE(target);
    // Large enough to be spooled, so the spool is dropped on this path too.
    expectText(upload(formBody({pathField(target), fileField("f", pattern(33 << 20))})), 500,
               fmt::format("Failed to create target file: open {}: {}", target, cause));
  }
  // The reply can arrive before the daemon's thread has closed its spool file, so the check waits
  // instead of looking once.
  EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
}

// Sends the head of an upload (headers, then `head` of the body, the rest never) and waits at
// most 10 s for a reply: one that comes proves the daemon answered before the body ended.
Reply replyToHead(int port, const std::string& query, const std::string& head) {
  // Works on a plain socket because sending and receiving have to overlap: the daemon may answer
  // and close while part of the head is still unsent. The headers of the result stay empty, so
  // callers compare status and body alone.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closes the socket on each way out of the function. It holds the address of `fd`, which is
  // declared earlier and so still exists when the closer runs.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  // Announces 100 << 20 = 104857600 bytes more than are sent, so the body can't look complete to
  // the daemon.
  std::string request = fmt::format(
      "POST /upload{} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {}\r\n"
      "Content-Length: {}\r\n\r\n{}",
      query, kFormType[0].second, head.size() + (100 << 20), head);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t sent = 0; std::chrono::steady_clock::now() < deadline;) {
    // Asks for writability only while something is left to send. An idle socket is writable nearly
    // all the time, so asking further would make the loop spin without pause.
    pollfd ready{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    // The 100 ms limit brings the loop back to its deadline check even when nothing happens on the
    // socket.
    if (::poll(&ready, 1, 100) <= 0) continue;
    if (ready.revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process. A failed send doesn't end the loop, since the reply may still
      // be waiting to be read.
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (ready.revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the daemon closes the connection after such a reply
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::size_t end = got.find("\r\n\r\n");
  if (!got.starts_with("HTTP/1.1 ") || end == std::string::npos) return {};
  // "HTTP/1.1 " is 9 characters long, so the status is the three digits from position 9. The body
  // is whatever followed the blank line before the connection ended.
  return {static_cast<unsigned>(std::stoi(got.substr(9, 3))), {}, got.substr(end + 4)};
}

using test_support::listeningSocket;

TEST_F(FileTransfer, UploadIntoAPipeDeviceOrSocketIsRefusedBeforeTheFileIsRead) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // The target is a link to the device, and the expected message names the link's path, not
  // /dev/null.
  fs::create_symlink("/dev/null", dir / "null");
  int socket = listeningSocket(at("socket"));
  ASSERT_GE(socket, 0);
  struct Case {
    std::string target;
    bool inQuery;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {at("fifo"), false, "is a named pipe, not a regular file"},
      {at("fifo"), true, "is a named pipe, not a regular file"},
      {at("null"), false, "is a character device, not a regular file"},
      {at("socket"), false, "is a socket, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.inQuery ? " in the query" : ""));
    // The path stands before the file in the form, or in the query, so the daemon knows the target
    // before any file content arrives. The form is left open so that the file part can follow.
    std::string head = c.inQuery ? "" : formBody({pathField(c.target)}, false);
    // Past the daemon's first read of the body, far short of its end.
    head += partHeader(fileField("big.bin", "")) + pattern(2 << 20);
    Reply reply = replyToHead(port, c.inQuery ? "?path=" + urlEncode(c.target) : "", head);
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body,
              fmt::format("Failed to create target file: open {}: {}\n", c.target, c.cause));
  }
  ::close(socket);
  // The pipe must still be a pipe: the upload may neither write to it nor put a regular file in
  // its place.
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  // Through a symbolic link to a regular file the upload still goes in.
  writeFile(at("real"), "old");
  fs::create_symlink(at("real"), dir / "link");
  EXPECT_EQ(upload(formBody({pathField(at("link")), fileField("f", "new")})).status, 200u);
  EXPECT_EQ(readFile(at("real")), "new");
  // Replacing the link by a regular file would also make the new content readable under this name,
  // so the link itself is checked.
  EXPECT_TRUE(fs::is_symlink(at("link")));
}

TEST_F(FileTransfer, PathsHoldingANulAreRefused) {
  writeFile(at("secret.txt"), "secret");
  // The length is given because a plain C string would end at the NUL; 6 counts the NUL and
  // "trunc". Passed to a system call, this path would be cut to ".../up", which is why the test
  // looks for that file afterwards.
  const std::string cut = at("up") + std::string("\0trunc", 6);
  const std::string shown =
      fmt::format("Invalid file path: \"{}\\0trunc\" holds a NUL byte", at("up"));
  // The part before the NUL names a file that exists, so a daemon that cut the path there would
  // send its content.
  expectText(request(port, "GET", "/download?path=" + urlEncode(at("secret.txt")) + "%00.png"), 400,
             fmt::format("Invalid file path: \"{}\\0.png\" holds a NUL byte", at("secret.txt")));
  struct Case {
    std::string label;
    std::vector<Part> parts;
    std::string query;
  };
  const std::vector<Case> uploads = {
      {"form path before the file", {pathField(cut), fileField("f", "x")}, ""},
      {"form path after the file", {fileField("f", "x"), pathField(cut)}, ""},
      {"query path", {fileField("f", "x")}, "?path=" + urlEncode(cut)},
  };
  for (const Case& c : uploads) {
    SCOPED_TRACE(c.label);
    expectText(upload(formBody(c.parts), c.query), 400, shown);
  }
  EXPECT_FALSE(fs::exists(at("up")));

  const std::string quoted = fmt::format("\"{}\\0trunc\" holds a NUL byte", at("up"));
  // Here the message has a prefix that depends on the operation: info reports the file, while list
  // and cleanup report the pattern search.
  const std::vector<std::pair<json::object, std::string>> actions = {
      {{{"operation", "info"}, {"pattern", json::string(cut)}},
       "failed to get file info: " + quoted},
      {{{"operation", "list"}, {"pattern", json::string(cut)}},
       "failed to find files matching pattern: " + quoted},
      {{{"operation", "cleanup"}, {"pattern", json::string(cut)}},
       "failed to find files matching pattern: " + quoted},
  };
  for (const auto& [params, error] : actions) {
    EXPECT_EQ(json::serialize(command("manage-files", params)),
              json::serialize(json::object{{"success", false}, {"error", error}}));
  }
  // One item has the NUL in its destination and the other in its source, so both sides of a copy
  // are covered, each with its own error prefix.
  std::string files = filesJson({
      {{"local_path", at("secret.txt")}, {"container_path", cut}},
      {{"local_path", cut}, {"container_path", at("copy")}},
  });
  json::value failed =
      command("bulk-files", {{"operation", "upload"}, {"files", files}}).at("data").at("failed");
  EXPECT_EQ(json::serialize(failed),
            json::serialize(json::array{{{"local_path", at("secret.txt")},
                                         {"container_path", json::string(cut)},
                                         {"operation", "upload"},
                                         {"error", "failed to create destination file: " + quoted}},
                                        {{"local_path", json::string(cut)},
                                         {"container_path", at("copy")},
                                         {"operation", "upload"},
                                         {"error", "failed to open source file: " + quoted}}}));
  EXPECT_FALSE(fs::exists(at("up")));
  EXPECT_FALSE(fs::exists(at("copy")));
}

TEST_F(FileTransfer, BadFormsAre400AndTouchNothing) {
  // Most of the forms below name this file as their target, so its content shows whether a
  // rejected form got as far as writing.
  writeFile(at("kept"), "kept");
  const std::string big = pattern(40 << 20);  // past the memory limit: a spool file exists
  struct Case {
    std::string label;
    std::string body;
    Headers headers;
    std::string text;
  };
  // The unclosed form names its target first and carries 40 MiB, so the daemon has both a target
  // and a spooled file before the form turns out bad. A file part with an empty name and no
  // content is what browsers send when no file was chosen.
  const std::vector<Case> cases = {
      {"not multipart",
       R"({"path":"x"})",
       {{"Content-Type", "application/json"}},
       "Failed to parse multipart form"},
      {"no content type",
       formBody({pathField(at("kept")), fileField("f", "x")}),
       {},
       "Failed to parse multipart form"},
      {"no closing boundary", formBody({pathField(at("kept")), fileField("f", big)}, false),
       kFormType, "Failed to parse multipart form"},
      {"garbage", std::string(5000, '\x01'), kFormType, "Failed to parse multipart form"},
      {"empty body", "", kFormType, "Failed to parse multipart form"},
      {"no file field", formBody({pathField(at("kept")), {"other", "f", "x"}}), kFormType,
       "Failed to get uploaded file"},
      {"file input left empty", formBody({pathField(at("kept")), fileField("", "")}), kFormType,
       "Failed to get uploaded file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectText(upload(c.body, "", c.headers), 400, c.text);
    EXPECT_EQ(readFile(at("kept")), "kept");
  }
  // One check after the loop is enough, as a spool file left by any of the cases would still be
  // open here.
  EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
}

TEST_F(FileTransfer, CrossSiteFormPostWritesNothing) {
  Headers headers = kFormType;
  headers.emplace_back("Origin", "https://attacker.example");
  expectText(upload(formBody({pathField(at("planted")), fileField("f", "payload")}), "", headers),
             403, "Forbidden origin");
  EXPECT_FALSE(fs::exists(at("planted")));
  // Also looks where the upload would have gone by its file name alone, in case the path field had
  // been ignored.
  EXPECT_FALSE(fs::exists("/tmp/f"));
}

TEST_F(FileTransfer, LargeUploadIsWholeAndLeavesNoSpoolFile) {
  const std::string large = pattern(100'000'000);
  // 40 << 20 = 41943040 bytes, enough to be spooled without the cost of the full 100 MB in each
  // case.
  const std::string spooled = large.substr(0, 40 << 20);  // past the memory limit too
  struct Case {
    std::string label;
    std::string target;
    bool pathFirst;
    // A reference, so the cases don't copy the large strings. Both strings are declared before the
    // list and outlive it.
    const std::string& content;
  };
  writeFile(at("existing"), "old");
  const std::vector<Case> cases = {
      // A new target takes the spool file's place; an existing one is copied into.
      {"new target", at("new"), true, large},
      {"existing target", at("existing"), true, spooled},
      // The spool file was placed by the file's name alone.
      {"path after the file", at("late"), false, spooled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Builds the same bytes as a path part from formBody(), which isn't used here because its
    // parts hold their own copy of the content. The body is put together in one reserved string
    // instead.
    const std::string path = partHeader(pathField("")) + c.target + "\r\n";
    std::string body;
    body.reserve(c.content.size() + 1000);
    if (c.pathFirst) body += path;
    body += partHeader(fileField("big.bin", ""));
    body += c.content;
    body += "\r\n";
    if (!c.pathFirst) body += path;
    body += fmt::format("--{}--\r\n", kBoundary);
    Reply reply = upload(body);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_NE(reply.body.find(fmt::format(R"("size":{},)", c.content.size())), std::string::npos)
        << reply.body;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both contents on a mismatch, up
    // to 100 MB each.
    EXPECT_TRUE(readFile(c.target) == c.content);
    EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
  }
}

// A large upload is gathered beside its target and takes the old file's place where that keeps
// all a rewrite in place would keep; everywhere else the old file is rewritten. Either way the
// file keeps its mode, its links and its extended attributes.
TEST_F(FileTransfer, LargeUploadOverAnExistingFileKeepsItsModeLinksAndAttributes) {
  const std::string content = pattern(34 << 20);  // past the memory limit: spooled
  // Another file system for a symbolic link to lead to, where there is one.
  std::string elsewhere;
  struct stat shm {
  }, here{};
  // A rename can't cross file systems, so a link leading to another one is a case of its own.
  // Without a writable /dev/shm on a different device, `elsewhere` stays empty and the link leads
  // to a file in the test directory.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0) {
    elsewhere = fmt::format("/dev/shm/brovik-transfer-test-{}", ::getpid());
    inTmp.push_back(elsewhere);
  }
  // Root passes the permission check of a read-only file, so the expected result of the 0444 case
  // depends on who runs the test.
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string label;
    std::function<std::string()> prepare;  // makes the file at "target"; returns the real file
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"plain, with a mode of its own", [&] { return at("target"); }, 0640},
      {"a second hard link",
       [&] {
         fs::create_hard_link(at("target"), dir / "second");
         return at("target");
       },
       0644},
      {"a symbolic link to another file system",
       [&] {
         std::string real = elsewhere.empty() ? at("real") : elsewhere;
         writeFile(real, "old");
         // The loop has already made a regular file at "target", and creating a link over an
         // existing name fails.
         fs::remove(at("target"));
         fs::create_symlink(real, dir / "target");
         return real;
       },
       0600},
      {"read-only", [&] { return at("target"); }, 0444},
      {"an extended attribute",
       [&] {
         ::setxattr(at("target").c_str(), "user.kept", "yes", 3, 0);
         // Not all file systems take user attributes, so the result of setting one isn't checked
         // here. The loop reads it back and tests for it later only if it was really stored.
         return at("target");
       },
       0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case from an empty directory. Later checks use the presence of "second" as a
    // sign that the hard link case is running, so a leftover would mislead them.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    if (!elsewhere.empty()) fs::remove(elsewhere);
    writeFile(at("target"), "old");
    const std::string real = c.prepare();
    // The mode is set last and explicitly, so neither the umask nor the preparation affects it.
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    char attribute[8] = {};
    // getxattr returns the length of the value, 3 for "yes"; an error gives -1 and so false.
    const bool hasAttribute = ::getxattr(real.c_str(), "user.kept", attribute, 8) == 3;
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);

    Reply reply = upload(formBody({pathField(at("target")), fileField("big.bin", content)}));
    // Writable to root whatever its mode, as the rewrite in place would find it.
    const bool writable = root || (c.mode & 0200) != 0;
    if (writable) {
      EXPECT_EQ(reply.status, 200u) << reply.body;
      EXPECT_TRUE(readFile(real) == content);
    } else {
      expectText(
          reply, 500,
          fmt::format("Failed to create target file: open {}: permission denied", at("target")));
      // A refused upload must leave the old content, even though the new content had already been
      // received in full.
      EXPECT_EQ(readFile(real), "old");
    }
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    // st_mode holds the file type as well as the permissions, so this also shows that the target
    // is still a regular file.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // In the hard link case the count is 2. Putting a new file in place of the name would drop it
    // to 1 and leave "second" with the old content, which the next check would show too.
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (fs::exists(dir / "second")) {
      EXPECT_TRUE(readFile(dir / "second") == content);
    }
    if (c.label.starts_with("a symbolic link")) {
      EXPECT_TRUE(fs::is_symlink(dir / "target"));
    }
    if (hasAttribute) {
      char kept[8] = {};
      EXPECT_EQ(::getxattr(real.c_str(), "user.kept", kept, 8), 3);
      EXPECT_EQ(std::string(kept), "yes");
    }
    // Looks beside the real file as well as in the test directory, because behind a link to
    // another file system the two differ and a leftover could lie in either.
    for (const std::string& place : {dir.string(), directoryOf(real)})
      for (const auto& entry : fs::directory_iterator(place))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".brovik-upload-"))
            << entry.path();
    EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
  }
}

// Sends the start of an upload of `total` file bytes, `sent` of them, and leaves it open.
std::unique_ptr<asio::ip::tcp::socket> startUpload(asio::io_context& ioc, int port,
                                                   const std::string& target, std::size_t sent,
                                                   std::size_t total) {
  // The socket is bound to `ioc`, so the caller's context has to outlive the returned pointer.
  // Connecting and writing throw on failure, which ends the test.
  auto socket = std::make_unique<asio::ip::tcp::socket>(ioc);
  socket->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  std::string head = formBody({pathField(target)}, false) + partHeader(fileField("cut.bin", ""));
  // The 100 extra bytes stand for the end of the form. With fewer than `total` bytes sent, the
  // daemon keeps waiting for the rest until the socket closes or the daemon stops.
  std::string request = fmt::format(
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
      kFormType[0].second, head.size() + total + 100);
  asio::write(*socket, asio::buffer(request + head));
  asio::write(*socket, asio::buffer(pattern(sent)));
  return socket;
}

TEST_F(FileTransfer, ClientGoneMidUploadLeavesNothing) {
  asio::io_context ioc;
  auto socket = startUpload(ioc, port, at("cut"), 40 << 20, 80 << 20);
  // Waiting for the spool file first gives the later check its meaning: without it, "no unnamed
  // file" would also hold if the upload had not got that far yet.
  ASSERT_TRUE(eventually([] { return !openUnnamedFiles().empty(); })) << "no spool file";
  socket->close();
  EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
  EXPECT_FALSE(fs::exists(at("cut")));
}

TEST_F(FileTransfer, DaemonStopMidUploadLeavesNothing) {
  asio::io_context ioc;
  // The client's socket stays open and silent during the stop, so the daemon must end the waiting
  // read by itself.
  auto socket = startUpload(ioc, port, at("cut"), 40 << 20, 80 << 20);
  ASSERT_TRUE(eventually([] { return !openUnnamedFiles().empty(); })) << "no spool file";
  running.reset();  // stops, and waits for every connection thread
  // No waiting here: once the connection threads have ended, a spool file still open would stay
  // open.
  EXPECT_TRUE(openUnnamedFiles().empty());
  EXPECT_FALSE(fs::exists(at("cut")));
}

TEST_F(FileTransfer, DownloadRefusals) {
  writeFile(at("file"), "x");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  int socket = listeningSocket(at("socket"));
  ASSERT_GE(socket, 0);
  struct Case {
    std::string target;
    unsigned status;
    std::string text;
  };
  // A missing file is 404, but a path that continues below a regular file is 500, as the system
  // reports another error for it. The pipe has no writer and /dev/zero has no end, so an attempt
  // to send either would not finish.
  const std::vector<Case> cases = {
      {"/download", 400, "File path is required"},
      {"/download?path=", 400, "File path is required"},
      {"/download?file=" + at("file"), 400, "File path is required"},
      {"/download?path=" + at("missing"), 404, "File not found"},
      {"/download?path=" + at("sub"), 400, "Path is a directory"},
      {"/download?path=" + at("fifo"), 400,
       "Path is not a regular file: " + at("fifo") + " is a named pipe"},
      {"/download?path=/dev/zero", 400,
       "Path is not a regular file: /dev/zero is a character device"},
      {"/download?path=" + at("socket"), 400,
       "Path is not a regular file: " + at("socket") + " is a socket"},
      {"/download?path=" + at("file") + "/below", 500,
       "Failed to access file: stat " + at("file") + "/below: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    expectText(request(port, "GET", c.target), c.status, c.text);
  }
  ::close(socket);
}

TEST_F(FileTransfer, DownloadSendsTheBytesWithNameAndLength) {
  struct Case {
    std::string name;
    std::string disposition;
  };
  // Quotes and backslashes are escaped, and a line end becomes "_" because it would otherwise
  // split the header. For a non-ASCII name, "é" becomes a single "_" although it is two bytes, and
  // a second parameter carries the exact name as percent-encoded UTF-8.
  const std::vector<Case> cases = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {"say \"hi\".txt", R"(attachment; filename="say \"hi\".txt")"},
      {"back\\slash", R"(attachment; filename="back\\slash")"},
      {"two\nlines.txt", R"(attachment; filename="two_lines.txt")"},
      {"résumé.txt", R"(attachment; filename="r_sum_.txt"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt)"},
  };
  const std::string content = pattern(2'500'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at(c.name), content);
    Reply reply = download(at(c.name));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/octet-stream");
    EXPECT_EQ(reply.header("content-disposition"), c.disposition);
    EXPECT_EQ(reply.header("content-length"), std::to_string(content.size()));
    EXPECT_TRUE(reply.body == content);
  }
  // '+' in the query is a blank, as forms encode it.
  writeFile(at("a b"), "plus");
  // Built by hand because urlEncode() would turn the '+' into "%2B", which stands for a real plus
  // sign.
  EXPECT_EQ(request(port, "GET", "/download?path=" + at("a+b")).body, "plus");
}

// Standard error of the process, captured while `work` runs.
std::string capturingStderr(const fs::path& file, const std::function<void()>& work) {
  // Text buffered so far goes to the old target before the switch. Descriptor 2 belongs to the
  // whole process, so what the daemon's threads write to it lands in the file too.
  std::fflush(stderr);
  int saved = ::dup(2);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, 2);
  work();
  // Flushes into the file before descriptor 2 is switched back; otherwise late text would go to
  // the real standard error and be missing from the result.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(out);
  return readFile(file);
}

TEST_F(FileTransfer, ClientGoneMidDownloadIsLoggedAndTheDaemonServesOn) {
  const std::string content = pattern(64 << 20);  // far more than the socket buffers hold
  writeFile(at("large"), content);
  std::string log = capturingStderr(dir / "stderr", [&] {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(
                            fmt::format("GET /download?path={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                        urlEncode(at("large")))));
    std::string head(1 << 20, '\0');
    // Returns after a full 1 MiB, headers included, so the daemon is in the middle of the body
    // when the client goes away.
    asio::read(socket, asio::buffer(head));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK"));
    socket.close();  // with unread bytes: the daemon's next writes fail
    // The waiting has to happen inside the capture: once standard error is switched back, the
    // daemon's message would no longer reach the file.
    EXPECT_TRUE(eventually([&] {
      return readFile(dir / "stderr").find("Error streaming file to client: ") != std::string::npos;
    }));
  });
  EXPECT_NE(log.find("Error streaming file to client: write to client: connection lost"),
            std::string::npos)
      << log;
  // The same file is fetched again in full, to show that the broken transfer left the daemon able
  // to serve it.
  Reply reply = download(at("large"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(reply.body == content);
  EXPECT_EQ(request(port, "GET", "/status").status, 200u);
}

TEST_F(FileTransfer, FileShorterThanItsSizeCutsTheConnectionAndIsLogged) {
  // sysfs reports a page as the size of a file that holds a few bytes.
  const std::string path = "/sys/devices/system/cpu/online";
  struct stat st {};
  std::string content = readFile(path);
  // Needs a file that reports more bytes than it gives, for example a size of 4096 with the
  // content "0-7\n". The log would then say that the file ended after 4 of 4096 bytes.
  if (::stat(path.c_str(), &st) != 0 || content.empty() ||
      static_cast<std::size_t>(st.st_size) <= content.size())
    GTEST_SKIP() << path << " does not report more than it holds here";
  Reply reply;
  auto started = std::chrono::steady_clock::now();
  std::string log = capturingStderr(dir / "stderr", [&] { reply = download(path); });
  // The connection is closed at once, rather than left waiting for the missing bytes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(reply.status, 0u) << "a body short of its length must not look complete";
  EXPECT_NE(log.find(fmt::format(
                "Error streaming file to client: read {}: file ended after {} of {} bytes", path,
                content.size(), st.st_size)),
            std::string::npos)
      << log;
}

TEST_F(FileTransfer, BulkCopiesReportEachItem) {
  writeFile(at("src"), "12345");
  writeFile(at("remote"), "abc");
  // The items without an operation take the default from the command, and an item's own operation
  // wins over it. For "download" the roles swap: container_path is the source and local_path the
  // destination.
  std::string files = filesJson({
      {{"local_path", at("src")}, {"container_path", at("copy")}},
      {{"local_path", at("missing")}, {"container_path", at("never")}},
      {{"local_path", at("fetched")}, {"container_path", at("remote")}, {"operation", "download"}},
      {{"local_path", "l"}, {"container_path", "c"}, {"operation", "move"}},
      {{"local_path", at("src")}, {"container_path", at("no-dir/x")}},
  });
  json::object reply = command("bulk-files", {{"operation", "upload"}, {"files", files}});
  json::object expected{
      {"success", true},
      {"data",
       {{"successful", json::array{{{"local_path", at("src")},
                                    {"container_path", at("copy")},
                                    {"operation", "upload"},
                                    {"size", 5}},
                                   {{"local_path", at("fetched")},
                                    {"container_path", at("remote")},
                                    {"operation", "download"},
                                    {"size", 3}}}},
        {"failed", json::array{{{"local_path", at("missing")},
                                {"container_path", at("never")},
                                {"operation", "upload"},
                                {"error", "failed to open source file: open " + at("missing") +
                                              ": no such file or directory"}},
                               {{"local_path", "l"},
                                {"container_path", "c"},
                                {"operation", "move"},
                                {"error", "unknown operation type"}},
                               {{"local_path", at("src")},
                                {"container_path", at("no-dir/x")},
                                {"operation", "upload"},
                                {"error", "failed to create destination file: open " +
                                              at("no-dir/x") + ": no such file or directory"}}}},
        {"summary", {{"total", 5}, {"successful", 2}, {"failed", 3}}}}}};
  // Compared as text because equality of two JSON objects ignores the order of their keys. The
  // order of items is pinned as well: both result lists follow the order of the request.
  EXPECT_EQ(json::serialize(reply), json::serialize(expected));
  EXPECT_EQ(readFile(at("copy")), "12345");
  EXPECT_EQ(readFile(at("fetched")), "abc");

  // Without a default, an item without its own operation is unknown and keeps its empty text.
  reply = command("bulk-files", {{"files", filesJson({{{"local_path", at("src")}}})}});
  EXPECT_EQ(json::serialize(reply.at("data").at("failed")),
            json::serialize(json::array{{{"local_path", at("src")},
                                         {"container_path", ""},
                                         {"operation", ""},
                                         {"error", "unknown operation type"}}}));
}

TEST_F(FileTransfer, BulkFilesListItself) {
  // Sent as literal text, so the exact reply is visible, with both lists present although they are
  // empty.
  EXPECT_EQ(running->command(R"({"action":"bulk-files","params":{"files":"[]"}})"),
            R"({"success":true,"data":{"successful":[],"failed":[],)"
            R"("summary":{"total":0,"successful":0,"failed":0}}})"
            "\n");
  EXPECT_EQ(running->command(R"({"action":"bulk-files","params":{"files":"null"}})"),
            running->command(R"({"action":"bulk-files","params":{"files":"[]"}})"));
  // Covers an empty text, broken JSON, a list whose item isn't an object, and an object where a
  // list is needed.
  for (std::string files : {"", "{", "[1]", "{\"local_path\":\"x\"}"}) {
    json::object reply = command("bulk-files", {{"files", files}});
    EXPECT_FALSE(reply.at("success").as_bool()) << files;
    EXPECT_TRUE(
        std::string_view(reply.at("error").as_string()).starts_with("failed to parse files JSON: "))
        << reply.at("error");
  }
}

// Whether this process (the daemon runs in it) holds `path` open at least `count` times.
bool heldOpen(const std::string& path, int count) {
  // /proc shows resolved paths, so `path` must not lead through symbolic links. Descriptors of the
  // test itself count too, so a caller that holds the file open has to add its own to `count`.
  int held = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    held += fs::read_symlink(entry.path(), ec) == path ? 1 : 0;
  return held >= count;
}

TEST_F(FileTransfer, BulkDeadlineEndsAPipeCopyAndFailsTheItemsNotStarted) {
  // The first copy reads from a pipe whose writer keeps it open past the 1 s deadline.
  const std::string slow = at("slow");
  ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
  // Opening a pipe for reading and writing doesn't block on Linux when nobody is at the other end.
  // It also counts as a writer, so the daemon's copy sees no end of file while it is open.
  int writer = ::open(slow.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  std::thread feeding([writer, slow] {
    // 2 is this thread's own descriptor plus the daemon's, so the first bytes are written once the
    // copy has really begun.
    EXPECT_TRUE(eventually([&] { return heldOpen(slow, 2); }));
    EXPECT_EQ(::write(writer, "tick", 4), 4);
    // "tick" goes in early and "tock" about 1.2 s later, past the 1 s limit. The second write
    // can't fail for lack of a reader even if the daemon has closed its end, because `writer` is
    // open for reading too.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(::write(writer, "tock", 4), 4);
    ::close(writer);
  });
  writeFile(at("src"), "x");
  std::string files = filesJson({
      {{"local_path", at("slow")}, {"container_path", at("first")}},
      {{"local_path", at("src")}, {"container_path", at("second")}},
      {{"local_path", "a"}, {"container_path", "b"}, {"operation", "move"}},
  });
  auto started = std::chrono::steady_clock::now();
  json::object reply =
      command("bulk-files", {{"operation", "upload"}, {"files", files}, {"timeout", "1"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Joined before the reply is taken apart: at() can throw, and destroying a thread that isn't
  // joined would end the whole process.
  feeding.join();
  // The copy that had begun reports its operation as "upload", while the second item shows the
  // empty text it came with, as the default isn't filled in for items not started. The third times
  // out too, so its unknown operation is not reported.
  json::value expected = {{"successful", json::array{}},
                          {"failed", json::array{{{"local_path", at("slow")},
                                                  {"container_path", at("first")},
                                                  {"operation", "upload"},
                                                  {"error", "operation timed out"}},
                                                 {{"local_path", at("src")},
                                                  {"container_path", at("second")},
                                                  {"operation", ""},
                                                  {"error", "operation timed out"}},
                                                 {{"local_path", "a"},
                                                  {"container_path", "b"},
                                                  {"operation", "move"},
                                                  {"error", "operation timed out"}}}},
                          {"summary", {{"total", 3}, {"successful", 0}, {"failed", 3}}}};
  EXPECT_EQ(json::serialize(reply.at("data")), json::serialize(expected));
  EXPECT_FALSE(fs::exists(at("first"))) << "no partial destination";
  EXPECT_FALSE(fs::exists(at("second")));
  EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); }));
}

TEST_F(FileTransfer, BulkCopyOfAPipeWaitsForItsWriterWithinTheDeadline) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that connects only once the copy waits, and one that never comes.
  std::thread late([fifo] {
    // 1 is enough here, as only the daemon can have the pipe open at this point. If the copy
    // doesn't open it, the thread gives up and the join can't hang.
    if (!eventually([&] { return heldOpen(fifo, 1); })) return;
    // Leaves the copy waiting with no writer for a while. A read from such a pipe reports end of
    // file, which must not be taken for an empty source.
    std::this_thread::sleep_for(200ms);
    // Without O_NONBLOCK, opening for writing would wait for a reader, forever if the copy had
    // already ended. With it, the open fails at once and the test reports that.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "late data", 9), 9);
    ::close(fd);
  });
  std::string files = filesJson({{{"local_path", fifo}, {"container_path", at("copy")}}});
  json::object reply =
      command("bulk-files", {{"operation", "upload"}, {"files", files}, {"timeout", "10"}});
  late.join();
  EXPECT_EQ(json::serialize(reply.at("data").at("successful")),
            json::serialize(json::array{{{"local_path", fifo},
                                         {"container_path", at("copy")},
                                         {"operation", "upload"},
                                         {"size", 9}}}));
  EXPECT_EQ(readFile(at("copy")), "late data");

  files = filesJson(
      {{{"local_path", at("never")}, {"container_path", fifo}, {"operation", "download"}}});
  auto started = std::chrono::steady_clock::now();
  // No writer comes this time and the pipe is the source of a download, so the deadline alone ends
  // the wait.
  reply = command("bulk-files", {{"files", files}, {"timeout", "1"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(json::serialize(reply.at("data").at("failed")),
            json::serialize(json::array{{{"local_path", at("never")},
                                         {"container_path", fifo},
                                         {"operation", "download"},
                                         {"error", "operation timed out"}}}));
  EXPECT_FALSE(fs::exists(at("never")));
}

TEST_F(FileTransfer, BulkCopyOfAPipeWithoutEndStopsAtItsBoundAndLeavesNothing) {
  // `cat /dev/zero` into each pipe; one copy goes to a new file, one over an existing file.
  writeFile(at("existing"), "old");
  std::vector<pid_t> writers;
  for (const char* name : {"zeros-a", "zeros-b"}) {
    ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0);
    std::string fifo = at(name);
    // exec replaces the shell, so the spawned process id is that of cat and the later kill reaches
    // it. The path is passed as "$1" and so needs no quoting. Opening the pipe for writing waits
    // until the daemon opens it for reading.
    const char* argv[] = {"sh", "-c", "exec cat /dev/zero > \"$1\"", "sh", fifo.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    writers.push_back(pid);
  }
  std::string files = filesJson({
      {{"local_path", at("zeros-a")}, {"container_path", at("new")}},
      {{"local_path", at("zeros-b")}, {"container_path", at("existing")}},
  });
  auto started = std::chrono::steady_clock::now();
  json::object reply =
      command("bulk-files", {{"operation", "upload"}, {"files", files}, {"timeout", "5"}});
  // Ending before the 5 s timeout shows that the size limit stopped the copies and not the
  // deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (pid_t pid : writers) {
    ::kill(pid, SIGKILL);  // gone already when the daemon closed its end
    ::waitpid(pid, nullptr, 0);
  }
  // 67108864 is 64 << 20. The limit holds for each source by itself, since both items fail with
  // the same number.
  auto bound = [&](const std::string& fifo) {
    return "failed to copy file: read " + fifo +
           ": gives more than 67108864 bytes, the most copied from a source without a size";
  };
  json::value expected = {{"successful", json::array{}},
                          {"failed", json::array{{{"local_path", at("zeros-a")},
                                                  {"container_path", at("new")},
                                                  {"operation", "upload"},
                                                  {"error", bound(at("zeros-a"))}},
                                                 {{"local_path", at("zeros-b")},
                                                  {"container_path", at("existing")},
                                                  {"operation", "upload"},
                                                  {"error", bound(at("zeros-b"))}}}},
                          {"summary", {{"total", 2}, {"successful", 0}, {"failed", 2}}}};
  EXPECT_EQ(json::serialize(reply.at("data")), json::serialize(expected));
  EXPECT_FALSE(fs::exists(at("new")));
  // An existing destination keeps its content when the copy fails midway, so the bytes can't have
  // been written straight into it.
  EXPECT_EQ(readFile(at("existing")), "old");
  EXPECT_TRUE(eventually([] { return openUnnamedFiles().empty(); })) << "no draft held";
}

TEST_F(FileTransfer, InfoDescribesOnePath) {
  writeFile(at("f"), "12345");
  fs::create_directory(dir / "sub");
  for (const std::string& path : {at("f"), at("sub")}) {
    SCOPED_TRACE(path);
    struct stat st {};
    // The expected values come from a stat taken here, because the size of a directory and the
    // times differ from one system to another.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    bool isDir = S_ISDIR(st.st_mode);
    json::object reply = command("manage-files", {{"operation", "info"}, {"pattern", path}});
    json::object expected{
        {"success", true},
        {"data",
         {{"operation", "info"},
          {"files", json::array{{{"path", path},
                                 {"size", st.st_size},
                                 {"mod_time", formatTimeFraction(toTimePoint(st.st_mtim))},
                                 {"is_dir", isDir},
                                 {"permissions", permissionString(st.st_mode)}}}},
          {"summary",
           {{"exists", true},
            {"is_directory", isDir},
            {"last_modified", formatTime(toTimePoint(st.st_mtim))},
            {"size", st.st_size}}}}}};
    EXPECT_EQ(json::serialize(reply), json::serialize(expected));
  }
  json::object dirInfo = command("manage-files", {{"operation", "info"}, {"pattern", at("sub")}});
  EXPECT_TRUE(std::string_view(
                  dirInfo.at("data").at("files").as_array().at(0).at("permissions").as_string())
                  .starts_with("d"));

  // Operation names are case-sensitive, so "Info" is unknown and is repeated as sent. Empty
  // parameters give the same error with nothing after the colon.
  const std::vector<std::pair<json::object, std::string>> failures = {
      {{{"operation", "info"}}, "file path is required for info operation"},
      {{{"operation", "info"}, {"pattern", at("missing")}},
       "failed to get file info: stat " + at("missing") + ": no such file or directory"},
      {{{"operation", "Info"}, {"pattern", at("f")}}, "unknown file management operation: Info"},
      {{}, "unknown file management operation: "},
  };
  for (const auto& [params, error] : failures) {
    json::object reply = command("manage-files", params);
    EXPECT_EQ(json::serialize(reply),
              json::serialize(json::object{{"success", false}, {"error", error}}));
  }
}

TEST_F(FileTransfer, ListMatchesInOrderAndCountsOnlyFilesInTheSize) {
  writeFile(at("b.txt"), "22");
  writeFile(at("a.txt"), "1");
  writeFile(at(".hidden"), "333");
  fs::create_directory(dir / "c.dir");
  fs::create_symlink(at("gone"), dir / "dangling");
  json::object data =
      command("manage-files", {{"operation", "list"}, {"pattern", at("*")}}).at("data").as_object();
  std::vector<std::string> paths;
  for (const auto& info : data.at("files").as_array())
    paths.emplace_back(info.at("path").as_string());
  // The order is by bytes, so ".hidden" comes before the letters. Unlike in a shell, "*" matches
  // names that start with a dot. The link whose target is gone is left out.
  EXPECT_EQ(paths,
            (std::vector<std::string>{at(".hidden"), at("a.txt"), at("b.txt"), at("c.dir")}));
  // The directory counts among the 4 files but adds nothing to the size, which is 3 + 1 + 2 = 6.
  EXPECT_EQ(json::serialize(data.at("summary")), R"({"total_files":4,"total_size":6})");

  json::object none = command("manage-files", {{"operation", "list"}, {"pattern", at("*.none")}});
  // When nothing matches, the operation still succeeds and the "files" key is left out entirely.
  EXPECT_EQ(
      json::serialize(none),
      R"({"success":true,"data":{"operation":"list","summary":{"total_files":0,"total_size":0}}})");

  json::object bad = command("manage-files", {{"operation", "list"}, {"pattern", at("[ab")}});
  EXPECT_EQ(json::serialize(bad),
            R"({"success":false,"error":"failed to find files matching pattern: )"
            R"(syntax error in pattern: unclosed \"[\""})");
}

TEST_F(FileTransfer, ListWithoutPatternLooksAtTmp) {
  std::string file = "/tmp/" + tmpName("listed.txt");
  std::string sub = "/tmp/" + tmpName("listed.dir");
  writeFile(file, "1234");
  fs::create_directory(sub);
  json::object data = command("manage-files", {{"operation", "list"}}).at("data").as_object();
  std::map<std::string, json::object> byPath;
  std::int64_t fileSizes = 0;
  // /tmp holds entries of other programs as well, so the test looks for its own two and otherwise
  // checks that the totals agree with the list.
  for (const auto& info : data.at("files").as_array()) {
    byPath[std::string(info.at("path").as_string())] = info.as_object();
    if (!info.at("is_dir").as_bool()) fileSizes += info.at("size").as_int64();
  }
  ASSERT_TRUE(byPath.contains(file));
  ASSERT_TRUE(byPath.contains(sub));
  EXPECT_TRUE(byPath[sub].at("is_dir").as_bool());
  EXPECT_EQ(data.at("summary").at("total_files").as_int64(),
            static_cast<std::int64_t>(byPath.size()));
  EXPECT_EQ(data.at("summary").at("total_size").as_int64(), fileSizes);
}

void setAge(const std::string& path, std::chrono::seconds age) {
  auto when = std::chrono::system_clock::now() - age;
  auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Access and modification time get the same value, split into whole seconds and the remaining
  // nanoseconds.
  timespec times[2] = {{since / 1000000000, since % 1000000000},
                       {since / 1000000000, since % 1000000000}};
  // Sets the time of a link itself and not that of the file it points to.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(FileTransfer, CleanupRemovesWhatIsOlderThanTheAge) {
  const auto hours = [](int h) { return std::chrono::seconds(h * 3600); };
  for (std::string maxAge : {"", "0", "abc", "-2"}) {  // all mean 24 hours
    SCOPED_TRACE(maxAge);
    writeFile(at("old.log"), "4444");
    // A minute to either side of the limit puts one file just over 24 hours and the other just
    // under, with time enough for the test to run in between.
    setAge(at("old.log"), hours(24) + 60s);
    writeFile(at("young.log"), "1");
    setAge(at("young.log"), hours(24) - 60s);
    writeFile(at("old.keep"), "1");
    setAge(at("old.keep"), hours(48));
    fs::create_directory(dir / "full.log");
    writeFile(at("full.log/inside"), "1");
    // Set after the file inside is made, because adding an entry renews the directory's
    // modification time.
    setAge(at("full.log"), hours(48));
    fs::create_directory(dir / "empty.log");
    setAge(at("empty.log"), hours(48));
    fs::create_symlink(at("old.keep"), dir / "link.log");  // the link follows its target's age
    struct stat emptyDir {};
    ASSERT_EQ(::stat(at("empty.log").c_str(), &emptyDir), 0);

    auto before = std::chrono::system_clock::now();
    json::object reply = command(
        "manage-files", {{"operation", "cleanup"}, {"pattern", at("*.log")}, {"max-age", maxAge}});
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(reply.at("success").as_bool()) << json::serialize(reply);
    const json::object& data = reply.at("data").as_object();
    // "full.log" matches and is old enough but isn't listed, and its presence doesn't make the
    // cleanup fail. "old.keep" is old enough too, but the pattern doesn't match it.
    EXPECT_EQ(
        json::serialize(data.at("cleaned")),
        json::serialize(json::array{json::string(at("empty.log")), json::string(at("link.log")),
                                    json::string(at("old.log"))}));
    const json::object& summary = data.at("summary").as_object();
    EXPECT_EQ(summary.at("files_cleaned").as_int64(), 3);
    // Sizes as read before the removal; the link counts with its target's.
    EXPECT_EQ(summary.at("total_size_freed").as_int64(), 4 + emptyDir.st_size + 1);
    std::string cutoff(summary.at("cutoff_time").as_string());
    bool inRange = false;
    // The daemon took its time somewhere between `before` and `after`, so each second in that
    // range is tried. Rounding `before` down keeps the second it lies in among them.
    for (auto t = std::chrono::floor<std::chrono::seconds>(before); t <= after; t += 1s)
      inRange = inRange || cutoff == formatTime(t - std::chrono::hours(24));
    EXPECT_TRUE(inRange) << cutoff;
    EXPECT_FALSE(data.contains("files"));

    EXPECT_FALSE(fs::exists(at("old.log")));
    EXPECT_FALSE(fs::exists(at("empty.log")));
    EXPECT_FALSE(fs::is_symlink(at("link.log")));
    EXPECT_TRUE(fs::exists(at("old.keep"))) << "a link is removed, not what it points to";
    EXPECT_TRUE(fs::exists(at("young.log")));
    EXPECT_TRUE(fs::exists(at("full.log/inside"))) << "a directory with content stays";
    // The next age starts with an empty directory; otherwise "full.log" would already exist and
    // the young file would carry over.
    fs::remove_all(dir);
    fs::create_directory(dir);
  }

  // A shorter age given in hours.
  writeFile(at("two-hours.tmp"), "1");
  // Two hours is beyond the given limit of one but far within the default of 24, so the file goes
  // only if the parameter is used.
  setAge(at("two-hours.tmp"), hours(2));
  json::object reply = command(
      "manage-files", {{"operation", "cleanup"}, {"pattern", at("*.tmp")}, {"max-age", "1"}});
  EXPECT_EQ(json::serialize(reply.at("data").at("cleaned")),
            json::serialize(json::array{json::string(at("two-hours.tmp"))}));
}

// A failed file action names its kind in X-Brovik-Error-Kind: what the client sent wrong is
// an invalid argument, a file the system cannot report a plain failure.
TEST_F(FileTransfer, FailuresNameTheirKind) {
  // The length 2 covers the NUL and the 'x', which a plain C string would lose.
  const std::string nul = at("f") + std::string("\0x", 2);
  struct Case {
    std::string what;
    std::string action;
    json::object params;
    std::string kind;
  };
  // The last two cases are patterns with bad syntax: a class without its closing bracket and a
  // backslash with nothing after it to escape.
  const std::vector<Case> cases = {
      {"files not JSON",
       "bulk-files",
       {{"operation", "upload"}, {"files", "[{"}},
       "invalid-argument"},
      {"files missing", "bulk-files", {{"operation", "upload"}}, "invalid-argument"},
      {"files not a list", "bulk-files", {{"files", "{}"}}, "invalid-argument"},
      {"unknown operation", "manage-files", {{"operation", "Info"}}, "invalid-argument"},
      {"info without a path", "manage-files", {{"operation", "info"}}, "invalid-argument"},
      {"info of a path with a NUL",
       "manage-files",
       {{"operation", "info"}, {"pattern", json::string(nul)}},
       "invalid-argument"},
      {"info of a missing file",
       "manage-files",
       {{"operation", "info"}, {"pattern", at("missing")}},
       "failed"},
      {"unclosed class",
       "manage-files",
       {{"operation", "list"}, {"pattern", at("[a")}},
       "invalid-argument"},
      {"trailing backslash",
       "manage-files",
       {{"operation", "cleanup"}, {"pattern", at("a\\")}},
       "invalid-argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses the exchange directly because the fixture's command() hands back the parsed body alone,
    // and the kind is in a header.
    auto reply = protocol::exchange(
        port, "/command",
        json::serialize(json::object{{"action", c.action}, {"params", c.params}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string((*reply)["X-Brovik-Error-Kind"]), c.kind) << reply->body();
    EXPECT_FALSE(json::parse(reply->body()).at("success").as_bool()) << reply->body();
  }
}

}  // namespace
}  // namespace brovik
