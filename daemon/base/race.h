#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace brovik {

// The deadline race: runs `work` on a thread of its own and waits for its result at most
// `seconds`. On the deadline the caller gets nothing and walks away; the abandoned thread
// finishes on its own and its late result is dropped into a slot nobody reads. The slot is
// shared, so the thread never blocks and never touches a destroyed object.
template <class Work>
auto race(int seconds, Work&& work) -> std::optional<decltype(work())> {
  using T = decltype(work());
  struct Slot {
    std::mutex mu;
    std::condition_variable ready;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, work = std::forward<Work>(work)]() mutable {
    T value = work();
    std::lock_guard lock(slot->mu);
    slot->value.emplace(std::move(value));
    slot->ready.notify_one();
  }).detach();

  std::unique_lock lock(slot->mu);
  if (!slot->ready.wait_for(lock, std::chrono::seconds(seconds), [&] { return slot->value.has_value(); }))
    return std::nullopt;
  return std::move(slot->value);
}

}  // namespace brovik
