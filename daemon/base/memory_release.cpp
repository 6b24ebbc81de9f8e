#include "daemon/base/memory_release.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace brovik {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a client's back-to-back large requests find their memory still in place.
constexpr auto kQuietSpell = std::chrono::seconds(3);

struct Releaser {
  std::mutex mu;
  std::condition_variable noted;
  bool pending = false;
  bool started = false;
  Clock::time_point last;

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      noted.wait(lock, [&] { return pending; });
      while (Clock::now() < last + kQuietSpell) noted.wait_until(lock, last + kQuietSpell);
      pending = false;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }
};

// Never destroyed: its thread may still wait on it while the process exits.
Releaser& releaser() {
  static Releaser* instance = new Releaser;
  return *instance;
}

}  // namespace

void mapLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer)); }

void noteLargeBuffer(size_t bytes) {
  if (bytes < kLargeBuffer) return;
  Releaser& r = releaser();
  std::lock_guard lock(r.mu);
  r.last = Clock::now();
  r.pending = true;
  if (!r.started) {
    try {
      std::thread([&r] { r.run(); }).detach();
      r.started = true;
    } catch (const std::system_error&) {
      // No thread now (a process limit): a later large buffer tries again.
      r.pending = false;
      return;
    }
  }
  r.noted.notify_one();
}

}  // namespace brovik
