#pragma once

// Counters, gauges and histograms that cost a command a few relaxed atomic operations, and the
// writer of the Prometheus text exposition format (version 0.0.4) that a scrape reads them in.
// Label sets are fixed by the code that owns the metrics; nothing here grows on its own.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brovik {

// The Content-Type of a scrape's reply.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class Counter {
 public:
  void add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Upper bounds of the duration buckets, in seconds: 1 ms to 60 s, about three per decade.
inline constexpr std::array<double, 15> kDurationBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Durations in the buckets above. Each bucket counts only its own observations (cumulated when
// written), so an observation is two atomic additions.
class DurationHistogram {
 public:
  static constexpr size_t kBuckets = kDurationBuckets.size();

  void observe(std::chrono::nanoseconds took);

  struct Snapshot {
    std::array<uint64_t, kBuckets + 1> counts{};  // per bucket, the last one past the largest bound
    double sum = 0;                               // seconds
    uint64_t count() const;
  };
  Snapshot snapshot() const;

 private:
  std::array<std::atomic<uint64_t>, kBuckets + 1> counts_{};
  std::atomic<uint64_t> sumNanos_{0};
};

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

// Writes metric families in the text format: each family's # HELP and # TYPE lines once, then
// its samples. Names are the caller's constants; label values are escaped.
class MetricsText {
 public:
  enum class Type { counter, gauge, histogram };

  // Starts a family. A counter's name ends in _total.
  void family(std::string_view name, Type type, std::string_view help);
  void sample(std::string_view name, Labels labels, double value);
  void sample(std::string_view name, Labels labels, uint64_t value);
  void sample(std::string_view name, Labels labels, int64_t value);
  // One histogram series: name_bucket{...,le=...} cumulated up to le="+Inf", name_sum and
  // name_count. `bounds` are the upper bounds of all but the last of `counts`.
  void histogram(std::string_view name, Labels labels, std::span<const double> bounds,
                 std::span<const uint64_t> counts, double sum);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void series(std::string_view name, std::string_view suffix, Labels labels,
              std::string_view le = {});

  std::string out_;
};

// A label value as the text format carries it: backslash, double quote and newline escaped.
std::string escapeLabelValue(std::string_view value);
// A sample value or bucket bound: the shortest text that reads back as the same number, and
// +Inf, -Inf and NaN as the format spells them.
std::string formatMetricValue(double value);

}  // namespace brovik
