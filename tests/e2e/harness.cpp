#include "e2e/harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/http/client.h"

// Handed to posix_spawn so that child processes inherit the test run's environment variables.
extern char** environ;

namespace brovik::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// The --remote-debugging-port flag and the messages in SetUp spell this number out again, so
// change them together.
constexpr int kBrowserPort = 9222;
// The host of treewalk's test page (tests/treewalk/main.cpp): the harness's own Chromium
// resolves it to the HTTPS side of the fixture server.
constexpr const char* kMappedHost = "www.selenium.dev";

// The first of `names` found on PATH, or "".
std::string findOnPath(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  // Directories are the outer loop, so PATH order beats name order: with PATH=/a:/b,
  // /a/chromium-browser is chosen over /b/chromium even though chromium is listed first.
  while (std::getline(dirs, dir, ':'))
    for (const char* name : names)
      if (fs::path candidate = fs::path(dir) / name; access(candidate.c_str(), X_OK) == 0)
        return candidate;
  return {};
}

// BROVIK_CHROMIUM is used as given, without a PATH search, so it has to be a path to the
// executable. An empty value counts as unset.
std::string findChromium() {
  if (const char* chosen = std::getenv("BROVIK_CHROMIUM"); chosen && *chosen) return chosen;
  return findOnPath({"chromium", "chromium-browser", "google-chrome"});
}

// Starts argv[0] with an empty stdin and with stdout and stderr written to the given files, and
// returns the pid, or -1 on failure. posix_spawn does not search PATH, so argv[0] must be a path,
// and argv must not be empty. The caller has to reap the child with waitpid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call; the cast is needed because posix_spawn
  // takes non-const strings. The null entry ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid unspecified on failure, hence the reset
  // to -1.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A file that cannot be opened reads as an empty string, so failure messages can include logs that
// may not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the fixture server ----

struct FixtureServer {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  int port = 0;
  std::mutex mu;
  std::map<std::string, PageServer::Handler> handlers;
  std::map<std::string, std::map<std::string, std::string>> lastRequests;  // by path
  // The same pages over TLS.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor secureAcceptor{ioc};
  // Stays 0 until startSecure succeeds; SetUp needs the number for the browser's host mapping.
  int securePort = 0;

  // Listens on a free port of 127.0.0.1 and serves each connection on a thread of its own.
  template <class Serve>
  int listen(tcp::acceptor& on, Serve serveOne) {
    // Port 0 lets the system choose a free port; the chosen one is read back from the acceptor at
    // the end.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    on.open(endpoint.protocol());
    on.set_option(asio::socket_base::reuse_address(true));
    on.bind(endpoint);
    on.listen();
    // The socket already listens here, so a client connecting right after the return waits in the
    // backlog instead of being refused. The detached thread keeps this and the acceptor by
    // reference, so the server must live as long as the process.
    std::thread([this, &on, serveOne] {
      for (;;) {
        beast::error_code ec;
        tcp::socket socket(ioc);
        on.accept(socket, ec);
        if (ec) return;
        // One thread per connection lets a handler sleep without holding up others. The lambda is
        // mutable because the socket is moved out of it.
        std::thread([serveOne, socket = std::move(socket)]() mutable {
          serveOne(std::move(socket));
        }).detach();
      }
    }).detach();
    return on.local_endpoint().port();
  }

  void start() {
    port = listen(acceptor, [this](tcp::socket socket) { serve(socket); });
  }

  // The HTTPS side, with the PEM certificate and key; "" or what failed.
  std::string startSecure(const fs::path& certificate, const fs::path& key) {
    // Asio reports a bad certificate, key or bind by throwing. The text is returned instead, so
    // that SetUp can store it in MappedSite::problem and still start the browser.
    try {
      tls.use_certificate_chain_file(certificate.string());
      tls.use_private_key_file(key.string(), asio::ssl::context::pem);
      securePort = listen(secureAcceptor, [this](tcp::socket socket) {
        // The handshake runs on the connection's thread, so a slow client does not block accept. A
        // failed handshake just drops the connection.
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        beast::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) serve(stream);
      });
      return "";
    } catch (const std::exception& e) {
      return fmt::format("the HTTPS fixture server did not start: {}", e.what());
    }
  }

  // Registered handlers win over files. For "/a.html?x=1" the lookup uses "/a.html", but the
  // handler receives the whole target and can read the query.
  FixtureReply reply(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    PageServer::Handler handler;
    {
      // The handler is copied under the lock, so a test may replace it while an earlier request is
      // still running the old one.
      std::lock_guard lock(mu);
      if (auto it = handlers.find(path); it != handlers.end()) handler = it->second;
    }
    // Outside the lock: a slow handler must not hold up the other requests.
    if (handler) return handler(target);
    // The leading slashes must go: joining an absolute path onto E2E_PAGES_DIR with the / operator
    // would discard the directory.
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    fs::path file = fs::path(E2E_PAGES_DIR) / relative;
    // Two dots anywhere give a 404, even inside a name such as a..b.html. A directory, including
    // "/", is no regular file and gives a 404 too.
    if (relative.find("..") != std::string::npos || !fs::is_regular_file(file))
      return FixtureReply{404, "text/plain", "not found", {}};
    std::string type = "application/octet-stream";
    auto ext = file.extension().string();
    if (ext == ".html")
      type = "text/html; charset=utf-8";
    else if (ext == ".js")
      type = "text/javascript";
    else if (ext == ".css")
      type = "text/css";
    else if (ext == ".png")
      type = "image/png";
    else if (ext == ".txt")
      type = "text/plain; charset=utf-8";
    return FixtureReply{200, type, readFile(file), {}};
  }

  template <class Stream>
  void serve(Stream& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      beast::error_code ec;
      bhttp::read(socket, buffer, request, ec);
      if (ec) return;
      {
        std::map<std::string, std::string> seen{{":method", std::string(request.method_string())}};
        for (const auto& field : request) {
          std::string name(field.name_string());
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          seen[name] = std::string(field.value());
        }
        std::string target(request.target());
        std::lock_guard lock(mu);
        lastRequests[target.substr(0, target.find('?'))] = std::move(seen);
      }
      FixtureReply fixture = reply(std::string(request.target()));
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(fixture.status),
                                                   request.version()};
      response.set(bhttp::field::content_type, fixture.contentType);
      response.set(bhttp::field::cache_control, "no-store");
      for (const auto& [name, value] : fixture.headers) response.set(name, value);
      response.body() = std::move(fixture.body);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      bhttp::write(socket, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }
};

// Allocated and never deleted, because detached threads go on using the server while the process
// exits.
FixtureServer& fixtures() {
  static FixtureServer* server = new FixtureServer();
  return *server;
}

// ---- the environment ----

// A self-signed certificate for `host` in dir/tls.crt and dir/tls.key, made now by the openssl
// tool; "" or what failed.
std::string makeCertificate(const fs::path& dir, const std::string& host) {
  std::string openssl = findOnPath({"openssl"});
  if (openssl.empty()) return "no openssl on PATH to make the HTTPS fixture certificate";
  // The -nodes option leaves the key unencrypted, so startSecure can load it without a passphrase.
  pid_t pid = spawn(
      {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host,
       "-keyout", (dir / "tls.key").string(), "-out", (dir / "tls.crt").string()},
      dir / "openssl.out", dir / "openssl.err");
  if (pid <= 0) return "could not start " + openssl;
  int status = 0;
  // waitpid has no time limit of its own, so it is polled with WNOHANG. The successful poll also
  // reaps openssl and fills in status.
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                  std::chrono::seconds(20))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "openssl did not make the certificate within 20 seconds";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "openssl failed to make the certificate: " + readFile(dir / "openssl.err");
  return "";
}

struct State {
  fs::path dir;
  // Stays -1 when a running browser is reused, which is how TearDown knows to leave that browser
  // alone.
  pid_t chromium = -1;
  pid_t daemon = -1;
  int port = 0;
  std::string browserUrl;
  MappedSite site;
};

State& state() {
  static State s;
  return s;
}

// Used twice: once to detect a browser that is already there, then repeatedly to wait for the one
// just started.
bool browserAnswers() {
  auto reply = httpGet("127.0.0.1", kBrowserPort, "/json/version", std::chrono::seconds(2));
  return reply && reply->status == 200;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    State& s = state();
    // mkdtemp replaces the X characters in place, so this has to be a writable array; afterwards
    // it holds the directory's name.
    char pattern[] = "/tmp/brovik-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    s.dir = pattern;

    if (!browserAnswers()) {
      std::string chromium = findChromium();
      ASSERT_FALSE(chromium.empty()) << "no chromium on PATH (set BROVIK_CHROMIUM)";
      std::vector<std::string> argv = {chromium,
                                       "--headless=new",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--remote-debugging-port=9222",
                                       "--user-data-dir=" + (s.dir / "profile").string()};
      // Chromium refuses to start as root while its sandbox is on.
      if (geteuid() == 0) argv.push_back("--no-sandbox");
      // treewalk's public page, served locally: only this browser maps its host and accepts
      // the fixture server's self-signed certificate.
      s.site.host = kMappedHost;
      // The order is fixed: the certificate is needed to start the HTTPS server, and the server's
      // port is needed for the browser's flags. The first failure is kept in problem, and the
      // browser then starts without the mapping.
      s.site.problem = makeCertificate(s.dir, kMappedHost);
      if (s.site.problem.empty())
        s.site.problem = fixtures().startSecure(s.dir / "tls.crt", s.dir / "tls.key");
      if (s.site.problem.empty()) {
        s.site.port = fixtures().securePort;
        argv.push_back(
            fmt::format("--host-resolver-rules=MAP {} 127.0.0.1:{}", kMappedHost, s.site.port));
        argv.push_back("--ignore-certificate-errors");
      }
      if (const char* extra = std::getenv("BROVIK_CHROMIUM_FLAGS"); extra && *extra) {
        // Splits at whitespace only, with no quoting, so a flag whose value contains a space
        // becomes two arguments.
        std::stringstream words(extra);
        for (std::string word; words >> word;) argv.push_back(word);
      }
      argv.push_back("about:blank");
      s.chromium = spawn(argv, s.dir / "chromium.out", s.dir / "chromium.err");
      ASSERT_GT(s.chromium, 0) << "could not start " << chromium;
      ASSERT_TRUE(eventually(browserAnswers, std::chrono::seconds(30)))
          << "chromium did not answer on port 9222:\n"
          << readFile(s.dir / "chromium.err");
    } else {
      s.site.host = kMappedHost;
      s.site.problem = fmt::format(
          "the browser on port 9222 was already running when the tests started, so it does not "
          "map {} to the local HTTPS fixture server; run the tests with port 9222 free so that "
          "they start their own Chromium",
          kMappedHost);
    }
    auto version = httpGet("127.0.0.1", kBrowserPort, "/json/version", std::chrono::seconds(5));
    ASSERT_TRUE(version);
    // The parsed document is a temporary that lives until the end of this statement, so the text
    // is copied into State before it goes.
    s.browserUrl =
        json::parse(version->body).as_object().at("webSocketDebuggerUrl").as_string().c_str();

    fixtures().start();

    s.port = freePort();
    std::vector<std::string> argv = {BROVIKD_PATH, "-listen", "localhost", "-port",
                                     std::to_string(s.port)};
    if (std::getenv("BROVIK_E2E_DEBUG")) argv.push_back("-debug");
    s.daemon = spawn(argv, s.dir / "daemon.out", s.dir / "daemon.err");
    ASSERT_GT(s.daemon, 0);
    // spawn returns before the daemon listens. Until then http reports status 0, which simply
    // makes the poll try again.
    ASSERT_TRUE(
        eventually([] { return http("GET", "/status").status == 200; }, std::chrono::seconds(20)))
        << "brovikd did not start:\n"
        << daemonStderr();
  }

  void TearDown() override {
    State& s = state();
    // The check matters beyond skipping work: kill with pid -1 would signal every process this
    // user may signal.
    if (s.daemon > 0) {
      kill(s.daemon, SIGTERM);
      waitpid(s.daemon, nullptr, 0);
    }
    if (s.chromium > 0) {
      kill(s.chromium, SIGTERM);
      // Five seconds to exit on SIGTERM, then SIGKILL. Either way the process is reaped before its
      // profile directory is removed.
      if (!eventually([&] { return waitpid(s.chromium, nullptr, WNOHANG) == s.chromium; },
                      std::chrono::seconds(5))) {
        kill(s.chromium, SIGKILL);
        waitpid(s.chromium, nullptr, 0);
      }
    }
    std::error_code ignored;
    // Any value of BROVIK_E2E_KEEP, even an empty one, keeps the logs. The error_code overload
    // keeps a failed removal from throwing.
    if (!std::getenv("BROVIK_E2E_KEEP")) fs::remove_all(s.dir, ignored);
  }
};

// Registration has to happen before RUN_ALL_TESTS, so it is done by this initialiser. gtest owns
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment());

}  // namespace

// One blocking request on a new connection, so several threads may call it at once. It does not
// throw for a failed exchange: status is then 0 and body holds the reason. Port 0 means the shared
// daemon.
HttpResult http(const std::string& method, const std::string& target, const std::string& body,
                const std::map<std::string, std::string>& headers, int port) {
  if (port == 0) port = state().port;
  HttpResult result;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(120));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::string_body> request{bhttp::string_to_verb(method), target, 11};
    request.set(bhttp::field::host, fmt::format("localhost:{}", port));
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // A POST with an empty body still gets Content-Length: 0, while a GET without a body is sent
    // without a length.
    if (!body.empty() || method == "POST") request.prepare_payload();
    bhttp::write(stream, request);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // The parser's default limit would reject a large reply, such as the source of a big page.
    parser.body_limit(boost::none);
    bhttp::read(stream, buffer, parser);
    auto& response = parser.get();
    result.status = response.result_int();
    result.body = response.body();
    for (const auto& field : response) {
      std::string name(field.name_string());
      // The cast to unsigned char is needed because tolower is undefined for negative values. When
      // a header is repeated, the last one wins.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      result.headers[name] = std::string(field.value());
    }
  } catch (const std::exception& e) {
    result.status = 0;
    result.body = e.what();
  }
  return result;
}

// Parameters are sent as JSON strings, numbers included, so a timeout travels as "1". A reply that
// is no JSON object is recorded as a test failure and replaced by a failed reply, so callers can
// still unpack it.
json::object command(const std::string& action, const std::map<std::string, std::string>& params) {
  json::object request{{"action", action}};
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  request["params"] = std::move(values);
  HttpResult result =
      http("POST", "/command", writeJson(request), {{"Content-Type", "application/json"}});
  // A failed command is expected to come with status 200 too and to describe the failure in its
  // body. ASSERT_EQ cannot be used here, as it needs a function returning void.
  EXPECT_EQ(result.status, 200u) << action << ": " << result.body;
  boost::system::error_code ec;
  auto parsed = json::parse(result.body, ec);
  if (ec || !parsed.is_object()) {
    ADD_FAILURE() << action << " gave no JSON object: " << result.body;
    return json::object{{"success", false}, {"error", "no JSON reply"}};
  }
  return parsed.as_object();
}

// Only a success field that is the boolean true counts as success. A failed reply without error
// text gives a placeholder, so that comparing with "" does not mistake it for success.
std::string errorOf(const json::object& reply) {
  if (auto* success = reply.if_contains("success");
      success && success->is_bool() && success->get_bool())
    return "";
  if (auto* error = reply.if_contains("error"); error && error->is_string())
    return std::string(error->get_string());
  return "(no error text)";
}

std::string dataString(const json::object& reply) {
  EXPECT_EQ(errorOf(reply), "");
  if (auto* data = reply.if_contains("data"); data && data->is_string())
    return std::string(data->get_string());
  ADD_FAILURE() << "reply has no string data: " << writeJson(reply);
  return "";
}

std::string refOf(const json::object& snapshotReply, std::string_view lineContains) {
  EXPECT_EQ(errorOf(snapshotReply), "");
  std::string_view outline;
  if (auto* data = snapshotReply.if_contains("data"); data && data->is_object())
    if (auto* text = data->get_object().if_contains("text"); text && text->is_string())
      outline = text->get_string();
  for (size_t at = 0; at < outline.size();) {
    size_t end = std::min(outline.find('\n', at), outline.size());
    std::string_view line = outline.substr(at, end - at);
    at = end + 1;
    if (line.find(lineContains) == std::string_view::npos) continue;
    size_t ref = line.find("[ref=e");
    if (ref == std::string_view::npos) continue;
    size_t close = line.find(']', ref);
    if (close == std::string_view::npos) continue;
    return std::string(line.substr(ref + 5, close - ref - 5));
  }
  ADD_FAILURE() << "no line with a ref holds \"" << lineContains << "\" in:\n" << outline;
  return "";
}

json::object status() {
  HttpResult result = http("GET", "/status");
  EXPECT_EQ(result.status, 200u);
  return json::parse(result.body).as_object().at("data").as_object();
}

// The acceptor closes on return so that a daemon can bind the port; nothing reserves it in
// between.
int freePort() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Returns without waiting for the daemon to answer. pid is -1 if the directory or the process
// could not be made. Stopping the process and removing its directory is left to the caller.
DaemonProcess startDaemon(const std::vector<std::string>& extraArgs) {
  DaemonProcess process;
  char pattern[] = "/tmp/brovik-daemon-XXXXXX";
  if (!mkdtemp(pattern)) return process;
  process.dir = pattern;
  process.port = freePort();
  std::vector<std::string> argv = {BROVIKD_PATH, "-port", std::to_string(process.port)};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  process.pid = spawn(argv, fs::path(process.dir) / "out", fs::path(process.dir) / "err");
  return process;
}

OwnDaemon::OwnDaemon(const std::vector<std::string>& extraArgs) : process(startDaemon(extraArgs)) {
  EXPECT_GT(process.pid, 0);
  EXPECT_TRUE(eventually([&] {
    return http("GET", "/status", "", {}, process.port).status == 200;
  })) << process.err();
}

OwnDaemon::~OwnDaemon() {
  if (process.pid <= 0) return;
  kill(process.pid, SIGTERM);
  EXPECT_EQ(process.waitExit(), 0) << process.err();
}

HttpResult OwnDaemon::post(const std::string& action,
                           const std::map<std::string, std::string>& params) {
  boost::json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  return http("POST", "/command",
              writeJson(boost::json::object{{"action", action}, {"params", values}}), {},
              process.port);
}

boost::json::object OwnDaemon::run(const std::string& action,
                                   const std::map<std::string, std::string>& params) {
  auto result = post(action, params);
  auto parsed = boost::json::parse(result.body);
  return parsed.is_object() ? parsed.as_object() : boost::json::object{};
}

std::string DaemonProcess::out() const { return readFile(fs::path(dir) / "out"); }
std::string DaemonProcess::err() const { return readFile(fs::path(dir) / "err"); }

// Gives 128 plus the signal number for a killed process, so SIGTERM (15) gives 143. Success reaps
// the child; a second call finds no child, waits out the limit and returns -1.
int DaemonProcess::waitExit(std::chrono::milliseconds limit) const {
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int spawnChromium(int port, const std::string& profile) {
  std::string chromium = findChromium();
  if (chromium.empty()) return -1;
  std::vector<std::string> argv = {chromium,
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   fmt::format("--remote-debugging-port={}", port),
                                   "--user-data-dir=" + profile};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");
  return spawn(argv, profile + ".out", profile + ".err");
}

int daemonPort() { return state().port; }
std::string daemonStdout() { return readFile(state().dir / "daemon.out"); }
std::string daemonStderr() { return readFile(state().dir / "daemon.err"); }
std::string browserWebSocketUrl() { return state().browserUrl; }
const MappedSite& mappedSite() { return state().site; }
std::string MappedSite::url(const std::string& path) const { return "https://" + host + path; }

Tab::Tab() {
  auto reply = command("open-tab");
  id_ = dataString(reply);
}

Tab::~Tab() {
  // A tab that failed to open has an empty id and needs no closing. The reply's error is ignored,
  // so a test may have closed the tab itself.
  if (!id_.empty()) command("close-tab", {{"tab", id_}});
}

// Takes params by value because it adds to them; a tab entry passed by the caller is overwritten.
json::object Tab::run(const std::string& action, std::map<std::string, std::string> params) const {
  params["tab"] = id_;
  return command(action, params);
}

std::string Tab::eval(const std::string& code) const {
  return dataString(run("eval-js", {{"code", code}}));
}

void Tab::load(const std::string& url) const {
  auto reply = run("load-url", {{"url", url}});
  // The ASSERT leaves only this function: the calling test carries on after a failed load unless
  // it checks for the failure.
  ASSERT_EQ(errorOf(reply), "") << url;
}

int PageServer::port() const { return fixtures().port; }
std::string PageServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port(), path);
}
// Same server and port under another host name, which is enough to make a different origin.
std::string PageServer::crossOriginUrl(const std::string& path) const {
  return fmt::format("http://localhost:{}{}", port(), path);
}
// The path needs its leading slash and no query, to match the lookup in reply. A handler stays for
// the rest of the run, so later tests see it too.
void PageServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(fixtures().mu);
  fixtures().handlers[path] = std::move(handler);
}

std::map<std::string, std::string> PageServer::lastRequest(const std::string& path) const {
  std::lock_guard lock(fixtures().mu);
  auto it = fixtures().lastRequests.find(path);
  return it == fixtures().lastRequests.end() ? std::map<std::string, std::string>{} : it->second;
}

PageServer& pages() {
  static PageServer server;
  return server;
}

// Checks at least once, even with a zero limit, and once more after the sleep that crosses it:
// with 120 ms and an instant condition it checks at about 0, 50, 100 and 150 ms. A slow condition
// is not interrupted, so the call can outlast the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace brovik::e2e
