// A bounded soak run against a daemon of its own: many clients on a few tabs with a mix of
// actions, tabs opened and closed all along, a client that resets mid-request and a slow one;
// beside them a tab whose page floods the console with large messages, a tab that hangs in
// page JavaScript for seconds at a time while it is asked for screenshots, and three clients
// filling three fields of one tab at once. No request on a healthy tab may fail or be held up
// by the hung one, every fill must land in its own field, and the daemon's threads,
// descriptors and memory must come back to their level once the load is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTabs = 8;
constexpr int kClients = 32;
constexpr auto kRun = 40s;
// How long the hung tab's page stays busy at a time, and the most a command on another tab may
// take while it does (its own work is a few hundred ms at most even on a loaded machine).
constexpr auto kHang = 20s;
constexpr auto kHealthyBound = 12s;

// One keep-alive connection to the daemon, made again when it breaks.
class Client {
 public:
  explicit Client(int port) : port_(port) {}

  // The reply body, or nullopt when no reply came.
  std::optional<std::string> request(bhttp::verb verb, const std::string& target,
                                     const std::string& body = "") {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (!stream_) {
          stream_.emplace(ioc_);
          stream_->expires_after(60s);
          stream_->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        }
        bhttp::request<bhttp::string_body> req{verb, target, 11};
        req.set(bhttp::field::host, "localhost");
        req.keep_alive(true);
        req.body() = body;
        if (verb == bhttp::verb::post) req.prepare_payload();
        stream_->expires_after(60s);
        bhttp::write(*stream_, req);
        bhttp::response<bhttp::string_body> response;
        bhttp::read(*stream_, buffer_, response);
        if (!response.keep_alive()) stream_.reset();
        if (response.result_int() != 200) return "status " + std::to_string(response.result_int());
        return std::move(response.body());
      } catch (const std::exception&) {
        stream_.reset();  // a kept-alive connection the server closed: once more, afresh
      }
    }
    return std::nullopt;
  }

  // The command's error text, "" on success.
  std::string command(const std::string& action, json::object params) {
    // Generous limits: the soak looks for failures and leaks, not for speed on a busy machine.
    for (const char* limit : {"timeout", "selection-timeout", "action-timeout"})
      if (!params.contains(limit)) params[limit] = "30";
    auto body = request(bhttp::verb::post, "/command",
                        writeJson(json::object{{"action", action}, {"params", params}}));
    if (!body) return action + ": no reply";
    boost::system::error_code ec;
    auto reply = json::parse(*body, ec);
    if (ec || !reply.is_object()) return action + ": not JSON: " + *body;
    const json::object& object = reply.get_object();
    if (auto* ok = object.if_contains("success"); ok && ok->is_bool() && ok->get_bool()) {
      if (action == "open-tab") lastData_ = std::string(object.at("data").as_string());
      return "";
    }
    auto* error = object.if_contains("error");
    return action + ": " + (error && error->is_string() ? std::string(error->get_string()) : *body);
  }

  const std::string& lastData() const { return lastData_; }
  void close() { stream_.reset(); }

 private:
  int port_;
  asio::io_context ioc_;
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  std::string lastData_;
};

struct Levels {
  int threads = 0;
  int fds = 0;
  long rssKiB = 0;
};

Levels levelsOf(int pid) {
  Levels levels;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec);
       !ec && it != fs::directory_iterator(); ++it)
    ++levels.threads;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
       !ec && it != fs::directory_iterator(); ++it)
    ++levels.fds;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) levels.rssKiB = std::stol(line.substr(6));
  return levels;
}

// Sends a command and resets the connection before the reply, half-way through the body or
// right after it.
void resetMidRequest(int port, bool wholeBody) {
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string body = R"({"action":"click-element","params":{"selector":"#go"}})";
    std::string head = fmt::format(
        "POST /command HTTP/1.1\r\nHost: localhost\r\nContent-Length: {}\r\n\r\n", body.size());
    std::string sent = head + (wholeBody ? body : body.substr(0, body.size() / 2));
    asio::write(socket, asio::buffer(sent));
    socket.set_option(asio::socket_base::linger(true, 0));  // close with a reset
    socket.close();
  } catch (const std::exception&) {
  }
}

// A well-formed request written a few bytes at a time; whether its reply is right.
bool slowRequest(int port) {
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string body = R"({"action":"version"})";
    std::string text = fmt::format(
        "POST /command HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: "
        "{}\r\n\r\n{}",
        body.size(), body);
    for (size_t i = 0; i < text.size(); i += 4) {
      asio::write(socket, asio::buffer(text.data() + i, std::min<size_t>(4, text.size() - i)));
      std::this_thread::sleep_for(20ms);
    }
    std::string reply;
    beast::error_code ec;
    char chunk[4096];
    for (;;) {
      size_t got = socket.read_some(asio::buffer(chunk), ec);
      reply.append(chunk, got);
      if (ec) break;
    }
    return reply.starts_with("HTTP/1.1 200") &&
           reply.find(R"("data":"2.0.0")") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(Soak, ManyClientsLeaveNothingBehind) {
  DaemonProcess daemon = startDaemon();
  ASSERT_GT(daemon.pid, 0);
  struct Stop {
    int pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{daemon.pid};
  ASSERT_TRUE(
      eventually([&] { return http("GET", "/status", "", {}, daemon.port).status == 200; }, 20s))
      << daemon.err();

  const std::string page = pages().url("/soak.html");
  const std::string shots = daemon.dir + "/shots";
  fs::create_directories(shots);

  // Tabs 0 to kTabs-1 take the mixed load; then the flooding, the hung and the filled tab.
  std::vector<std::string> tabs;
  {
    Client setup(daemon.port);
    for (int i = 0; i < kTabs + 3; ++i) {
      ASSERT_EQ(setup.command("open-tab", {}), "");
      tabs.push_back(setup.lastData());
      ASSERT_EQ(setup.command("load-url", {{"tab", tabs.back()}, {"url", page}}), "");
    }
  }
  const std::string& floodTab = tabs[kTabs];
  const std::string& hungTab = tabs[kTabs + 1];
  const std::string& fillTab = tabs[kTabs + 2];

  std::mutex mu;
  std::vector<std::string> failures;
  auto failed = [&](std::string what) {
    std::lock_guard lock(mu);
    if (failures.size() < 20) failures.push_back(std::move(what));
  };

  // Each client works on one tab. Only tabs 0 and 1 navigate during the run, and on those the
  // other clients only read, so no action races a navigation on its own element.
  auto work = [&](int client, Clock::time_point end, int rounds) {
    Client c(daemon.port);
    std::mt19937 random(client);
    const std::string& tab = tabs[client % kTabs];
    bool navigating = client % kTabs < 2;
    bool owner = client < kTabs;
    for (int round = 0; round < rounds && Clock::now() < end; ++round) {
      std::string error;
      auto started = Clock::now();
      // Screenshots take the browser's front turn for ~100 ms each; only the tabs' owners take
      // them, so the turn is not asked for beyond what it can serve.
      switch (random() % 6) {
        case 0:
          error = c.command("eval-js", {{"tab", tab}, {"code", "document.title + 1"}});
          break;
        case 1:
          error = c.command("get-source", {{"tab", tab}});
          break;
        case 2:
          if (navigating && owner)
            error = c.command("load-url", {{"tab", tab}, {"url", page}});
          else if (!navigating)
            error = c.command("click-element", {{"tab", tab}, {"selector", "#go"}});
          break;
        case 3:
          if (!navigating) error = c.command("get-element", {{"tab", tab}, {"selector", "#title"}});
          break;
        case 4:
          if (owner)
            error = c.command("screenshot",
                              {{"tab", tab}, {"output", fmt::format("{}/{}.png", shots, client)}});
          break;
        case 5:
          if (!c.request(bhttp::verb::get, "/status")) error = "status: no reply";
          break;
      }
      if (!error.empty()) failed(fmt::format("client {}: {}", client, error));
      if (auto took = Clock::now() - started; took > kHealthyBound)
        failed(fmt::format("client {}: a command took {} ms", client,
                           std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));  // a client thinks
    }
  };
  auto cycleTabs = [&](Clock::time_point end, int rounds) {
    Client c(daemon.port);
    for (int round = 0; round < rounds && Clock::now() < end; ++round) {
      if (auto error = c.command("open-tab", {}); !error.empty()) {
        failed("cycle: " + error);
        continue;
      }
      std::string tab = c.lastData();
      for (auto error : {c.command("load-url", {{"tab", tab}, {"url", page}}),
                         c.command("eval-js", {{"tab", tab}, {"code", "1+1"}}),
                         c.command("close-tab", {{"tab", tab}})})
        if (!error.empty()) failed("cycle: " + error);
    }
  };
  // The page logs 20 messages of 1 MiB a round; reading them back must work and stay bounded.
  auto flood = [&](Clock::time_point end, int rounds) {
    Client c(daemon.port);
    for (int round = 0; round < rounds && Clock::now() < end; ++round) {
      for (auto error :
           {c.command("eval-js", {{"tab", floodTab},
                                  {"code", "const s = 'x'.repeat(1 << 20);"
                                           "for (let i = 0; i < 20; i++) console.log(s + i); 1"}}),
            c.command("console-logs", {{"tab", floodTab}})})
        if (!error.empty()) failed("flood: " + error);
      std::this_thread::sleep_for(200ms);
    }
  };
  // The page hangs for kHang at a time, and is asked for a screenshot meanwhile, which waits for
  // it: the other tabs' input and captures must go on (the bound in `work`).
  auto hang = [&](Clock::time_point end, int rounds) {
    Client c(daemon.port);
    const std::string busy = fmt::format(
        "setTimeout(() => {{ const until = Date.now() + {}; while (Date.now() < until) {{}} }}, 50); 1",
        std::chrono::duration_cast<std::chrono::milliseconds>(kHang).count());
    for (int round = 0; round < rounds && Clock::now() < end; ++round) {
      if (auto error = c.command("eval-js", {{"tab", hungTab}, {"code", busy}}); !error.empty())
        failed("hang: " + error);
      std::this_thread::sleep_for(200ms);
      // Its own timeout may or may not pass first on a loaded machine: either reply is right.
      c.command("screenshot", {{"tab", hungTab}, {"output", shots + "/hung.png"}});
    }
  };
  // Three clients fill three fields of one tab; each checks its field holds what it typed.
  auto fill = [&](int field, Clock::time_point end, int rounds) {
    Client c(daemon.port);
    const std::string selector = fmt::format("#{}", char('a' + field));
    for (int round = 0; round < rounds && Clock::now() < end; ++round) {
      std::string value = fmt::format("{}{:03}", char('a' + field), round);
      if (auto error = c.command("fill-form",
                                 {{"tab", fillTab}, {"selector", selector}, {"value", value}});
          !error.empty()) {
        failed("fill: " + error);
        continue;
      }
      auto body = c.request(
          bhttp::verb::post, "/command",
          writeJson(json::object{
              {"action", "eval-js"},
              {"params", {{"tab", fillTab},
                          {"code", fmt::format("document.querySelector('{}').value", selector)}}}}));
      std::string want = fmt::format(R"("data":"{}")", value);
      if (!body || body->find(want) == std::string::npos)
        failed(fmt::format("fill: {} holds {} after a fill of {}", selector,
                           body ? *body : "no reply", value));
    }
  };
  auto runLoad = [&](Clock::duration span, int rounds) {
    auto end = Clock::now() + span;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) threads.emplace_back(work, i, end, rounds);
    threads.emplace_back(cycleTabs, end, rounds);
    threads.emplace_back(flood, end, rounds);
    threads.emplace_back(hang, end, rounds);
    for (int field = 0; field < 3; ++field) threads.emplace_back(fill, field, end, rounds);
    const size_t loads = threads.size();
    threads.emplace_back([&] {
      for (bool whole = false; !done && Clock::now() < end; whole = !whole) {
        resetMidRequest(daemon.port, whole);
        std::this_thread::sleep_for(50ms);
      }
    });
    threads.emplace_back([&] {
      while (!done && Clock::now() < end)
        if (!slowRequest(daemon.port)) failed("slow client: no right reply");
    });
    for (size_t i = 0; i < loads; ++i) threads[i].join();
    done = true;
    for (size_t i = loads; i < threads.size(); ++i) threads[i].join();
  };

  // Warm-up: every kind of work once or twice, so pools and caches reach their size.
  runLoad(20s, 3);
  std::this_thread::sleep_for(2s);
  Levels before = levelsOf(daemon.pid);

  runLoad(kRun, 1 << 30);
  for (const auto& failure : failures) ADD_FAILURE() << failure;

  // Once the clients are gone, the daemon comes back to where it was.
  Levels after;
  bool settled = eventually(
      [&] {
        after = levelsOf(daemon.pid);
        return after.threads <= before.threads + 2 && after.fds <= before.fds + 4 &&
               after.rssKiB <= before.rssKiB + std::max(before.rssKiB / 2, 32L * 1024);
      },
      20s);
  std::cout << "soak: threads " << before.threads << " -> " << after.threads << ", fds "
            << before.fds << " -> " << after.fds << ", RSS " << before.rssKiB << " KiB -> "
            << after.rssKiB << " KiB\n";
  EXPECT_TRUE(settled) << "threads " << before.threads << " -> " << after.threads << ", fds "
                       << before.fds << " -> " << after.fds << ", RSS " << before.rssKiB
                       << " KiB -> " << after.rssKiB << " KiB";
  EXPECT_EQ(http("GET", "/status", "", {}, daemon.port).status, 200u);
}

}  // namespace
}  // namespace brovik::e2e
