// GET /events under measure, against a running brovikd and the same browser in one run:
//  - latency: a page logs a message every 10 ms; each arrives as an SSE line at a client of
//    /events and as Runtime.consoleAPICalled on a raw DevTools session of the same tab. Both
//    are timed on this machine's clock against the page's own time stamp, and per message the
//    SSE line's arrival minus the DevTools event's;
//  - load: a page logs 10,000 messages a second for 10 s while 8 streams read them (each
//    checks it got every message once, in order, with no gap) and a 9th stream reads nothing
//    until the end (it should get a gap, and cost nothing); the daemon's RSS is sampled
//    throughout.
//
//   events_load <daemon-port> <daemon-pid> [browser-port=9222]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kRate = 10000;  // messages a second
constexpr int kSeconds = 10;
constexpr int kReaders = 8;

double epochMillis() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-46s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name,
              percentile(values, 0.5), percentile(values, 0.99),
              values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()),
              values.size());
}

long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// An SSE client on a plain socket: hands each record's JSON to `onRecord` with its arrival
// time, until `stop` or the stream ends.
void readStream(int port, const std::string& target, const std::atomic<bool>& stop,
                const std::function<void(const json::object&, double)>& onRecord,
                const std::atomic<bool>* hold = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    die("cannot reach the daemon");
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string buffer;
  bool head = true;
  char chunk[1 << 16];
  while (!stop) {
    if (hold && hold->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    double now = epochMillis();
    buffer.append(chunk, static_cast<size_t>(n));
    if (head) {
      auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!buffer.starts_with("HTTP/1.1 200")) die("GET /events: " + buffer.substr(0, end));
      buffer.erase(0, end + 4);
      head = false;
    }
    size_t at = 0;
    for (size_t end; (end = buffer.find("\n\n", at)) != std::string::npos; at = end + 2) {
      std::string_view block(buffer.data() + at, end - at);
      auto data = block.find("data: ");
      if (data == std::string_view::npos) continue;
      auto line = block.substr(data + 6);
      line = line.substr(0, line.find('\n'));
      onRecord(json::parse(line).as_object(), now);
    }
    buffer.erase(0, at);
  }
  ::close(fd);
}

long sentSoFar(DaemonClient& daemon, const std::string& tab) {
  return std::atol(
      std::string(
          daemon.command("eval-js", {{"tab", tab}, {"code", "String(window.sent)"}}).as_string())
          .c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: events_load <daemon-port> <daemon-pid> [browser-port]");
  int daemonPort = std::atoi(argv[1]);
  int daemonPid = std::atoi(argv[2]);
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  // ---- latency ----
  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>events</body>"}});
  std::string session = raw.attach(tab);
  std::mutex mu;
  std::map<std::string, double> rawArrival, sseArrival;  // by message: arrival, epoch ms
  raw.call(session, "Runtime.enable");
  constexpr int kPaced = 1000;
  // The raw session is read on a thread of its own from here on, each event timed as it is
  // read and then parsed whole, as the daemon parses its events.
  std::atomic<bool> rawDone{false};
  std::thread rawReader([&] {
    for (;;) {
      std::string_view message = raw.nextEvent();
      double now = epochMillis();
      if (RawDevTools::methodOf(message) != "Runtime.consoleAPICalled" ||
          RawDevTools::sessionOf(message) != session)
        continue;
      auto event = json::parse(message);
      const auto& args = event.at("params").at("args").as_array();
      if (args.empty() || !args[0].as_object().contains("value")) continue;
      std::lock_guard lock(mu);
      rawArrival[std::string(args[0].at("value").as_string())] = now;
      if (rawArrival.size() >= kPaced) break;
    }
    rawDone = true;
  });
  std::atomic<bool> stop{false};
  std::thread sse([&] {
    readStream(daemonPort, "/events?types=console&tab=" + tab, stop,
               [&](const json::object& record, double now) {
                 std::lock_guard lock(mu);
                 sseArrival[std::string(record.at("data").at("message").as_string())] = now;
               });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  daemon.command("eval-js",
                 {{"tab", tab},
                  {"code",
                   "window.paced = 0; const paced = setInterval(() => { "
                   "console.log((performance.timeOrigin + performance.now()).toFixed(3)); "
                   "if (++window.paced >= " +
                       std::to_string(kPaced) + ") clearInterval(paced); }, 10); 1"}});
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(mu);
      if (sseArrival.size() >= kPaced && rawArrival.size() >= kPaced) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A reader still waiting would wait for ever: the page logs no more.
  if (!rawDone) die("the raw session did not get every console message");
  rawReader.join();
  stop = true;
  sse.join();
  std::vector<double> rawLag, sseLag, added;
  {
    std::lock_guard lock(mu);
    for (const auto& [message, at] : sseArrival) {
      double logged = std::stod(message);
      sseLag.push_back(at - logged);
      if (auto it = rawArrival.find(message); it != rawArrival.end()) {
        rawLag.push_back(it->second - logged);
        added.push_back(at - it->second);
      }
    }
  }
  std::printf("latency: %d messages, one every 10 ms\n", kPaced);
  report("page console.log -> DevTools event (raw session)", rawLag);
  report("page console.log -> SSE line at the client", sseLag);
  report("SSE line minus DevTools event, per message", added);
  raw.call("", "Target.detachFromTarget", {{"sessionId", session}});

  // ---- load ----
  struct Reader {
    long seen = 0, lost = 0, outOfOrder = 0;
    long long lastSeq = 0;
    std::string lastMessage;
  };
  std::vector<Reader> readers(kReaders + 1);
  std::atomic<bool> stopAll{false}, holdSlow{true};
  std::vector<std::thread> threads;
  for (int r = 0; r <= kReaders; ++r) {
    threads.emplace_back([&, r] {
      Reader& me = readers[r];
      readStream(
          daemonPort, "/events?types=console&tab=" + tab, stopAll,
          [&](const json::object& record, double) {
            if (record.at("type").as_string() == "gap") {
              me.lost += record.at("data").at("lost").as_int64();
              return;
            }
            std::string id(record.at("id").as_string());
            long long seq = std::atoll(id.c_str() + id.rfind('-') + 1);
            if (seq <= me.lastSeq) ++me.outOfOrder;
            me.lastSeq = seq;
            ++me.seen;
          },
          r == kReaders ? &holdSlow : nullptr);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long rssBefore = rssKiB(daemonPid), rssMax = rssBefore;
  std::string logger =
      "window.sent = 0; const start = performance.now(); window.logger = "
      "setInterval(() => { const due = Math.min(" +
      std::to_string(kRate * kSeconds) + ", Math.floor((performance.now() - start) * " +
      std::to_string(kRate / 1000) +
      ")); while (window.sent < due) { console.log('x'); window.sent++; } if (window.sent >= " +
      std::to_string(kRate * kSeconds) + ") clearInterval(window.logger); }, 1); 'started'";
  auto started = Clock::now();
  daemon.command("eval-js", {{"tab", tab}, {"code", logger}});
  while (Clock::now() - started < std::chrono::seconds(kSeconds + 30)) {
    rssMax = std::max(rssMax, rssKiB(daemonPid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Clock::now() - started > std::chrono::seconds(kSeconds) &&
        sentSoFar(daemon, tab) >= kRate * kSeconds)
      break;
  }
  double wall = millis(Clock::now() - started) / 1000;
  long sent = sentSoFar(daemon, tab);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the readers catch up
  rssMax = std::max(rssMax, rssKiB(daemonPid));
  holdSlow = false;  // the held stream reads what is left for it
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  long rssAfter = rssKiB(daemonPid);
  stopAll = true;
  for (auto& thread : threads) thread.join();

  std::printf("\nload: %ld messages sent in %.2f s (%.0f a second), %d streams reading\n", sent,
              wall, sent / wall, kReaders);
  bool allWhole = true;
  for (int r = 0; r < kReaders; ++r) {
    const Reader& me = readers[r];
    bool whole = me.seen == sent && me.lost == 0 && me.outOfOrder == 0;
    allWhole = allWhole && whole;
    std::printf("  stream %d: %ld records, %ld lost, %ld out of order%s\n", r + 1, me.seen, me.lost,
                me.outOfOrder, whole ? "" : "   MISMATCH");
  }
  const Reader& slow = readers[kReaders];
  std::printf(
      "  held stream (read nothing during the run): %ld records and gaps of %ld; "
      "%ld in all (%s)\n",
      slow.seen, slow.lost, slow.seen + slow.lost,
      slow.seen + slow.lost == sent ? "every message accounted for" : "MISMATCH");
  std::printf("%s\n", allWhole ? "every reading stream got every message once, in order"
                               : "SOME STREAM MISSED MESSAGES");
  std::printf("daemon RSS: %ld KiB before, %ld KiB at most during, %ld KiB after\n", rssBefore,
              rssMax, rssAfter);
  daemon.command("close-tab", {{"tab", tab}});
  return 0;
}
