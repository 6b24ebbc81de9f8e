/*
 * Runs queued work on up to kMaxWorkers detached threads, where post() wakes or starts a worker
 * and serve() loops for good, taking items in order and running them with the lock released.
 */
#include "daemon/base/work_pool.h"

#include <exception>
#include <system_error>
#include <thread>

#include "daemon/base/log.h"

namespace brovik {

WorkPool& WorkPool::shared() {
  static WorkPool* pool = new WorkPool();  // workers may run until the process ends
  return *pool;
}

Status WorkPool::post(std::function<void()> work) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(work));
  // Compares waiting work with idle workers: with one idle and two items now queued, 1 >= 2 fails
  // and another worker starts.
  if (idle_ >= queue_.size() || workers_ >= kMaxWorkers) {
    ready_.notify_one();
    return {};
  }
  ++workers_;
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error& refused) {
    --workers_;
    if (workers_ == 0) {
      queue_.pop_back();
      return failf("cannot start a background thread: {}", refused.what());
    }
  }
  ready_.notify_one();
  return {};
}

size_t WorkPool::workers() const {
  std::lock_guard lock(mu_);
  return workers_;
}

void WorkPool::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return !queue_.empty(); });
    --idle_;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (const std::exception& fault) {
      logf("background work failed: {}", fault.what());
    } catch (...) {
      logLine("background work failed");
    }
    // Destroys the captures before the lock is taken again, as their destructors may call post().
    work = nullptr;
    lock.lock();
  }
}

}  // namespace brovik
