#include "daemon/base/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace brovik {

void DurationHistogram::observe(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // The first bound the value does not pass; past the last, the +Inf bucket.
  size_t bucket = std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), seconds) -
                  kDurationBuckets.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sumNanos_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(took.count(), 0)),
                      std::memory_order_relaxed);
}

uint64_t DurationHistogram::Snapshot::count() const {
  uint64_t total = 0;
  for (uint64_t n : counts) total += n;
  return total;
}

DurationHistogram::Snapshot DurationHistogram::snapshot() const {
  Snapshot out;
  for (size_t i = 0; i < counts_.size(); ++i)
    out.counts[i] = counts_[i].load(std::memory_order_relaxed);
  out.sum = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return out;
}

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string formatMetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);
}

namespace {

// HELP text escapes backslash and newline only.
std::string escapeHelp(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string_view typeName(MetricsText::Type type) {
  switch (type) {
    case MetricsText::Type::counter:
      return "counter";
    case MetricsText::Type::gauge:
      return "gauge";
    case MetricsText::Type::histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

void MetricsText::family(std::string_view name, Type type, std::string_view help) {
  out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escapeHelp(help), name, typeName(type));
}

void MetricsText::series(std::string_view name, std::string_view suffix, Labels labels,
                         std::string_view le) {
  out_ += name;
  out_ += suffix;
  if (labels.size() == 0 && le.empty()) return;
  char sep = '{';
  for (const auto& [key, value] : labels) {
    out_ += sep;
    out_ += key;
    out_ += "=\"";
    out_ += escapeLabelValue(value);
    out_ += '"';
    sep = ',';
  }
  if (!le.empty()) {
    out_ += sep;
    out_ += "le=\"";
    out_ += le;
    out_ += '"';
  }
  out_ += '}';
}

void MetricsText::sample(std::string_view name, Labels labels, double value) {
  series(name, "", labels);
  out_ += ' ';
  out_ += formatMetricValue(value);
  out_ += '\n';
}

void MetricsText::sample(std::string_view name, Labels labels, uint64_t value) {
  series(name, "", labels);
  out_ += fmt::format(" {}\n", value);
}

void MetricsText::sample(std::string_view name, Labels labels, int64_t value) {
  series(name, "", labels);
  out_ += fmt::format(" {}\n", value);
}

void MetricsText::histogram(std::string_view name, Labels labels, std::span<const double> bounds,
                            std::span<const uint64_t> counts, double sum) {
  uint64_t cumulated = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    cumulated += counts[i];
    series(name, "_bucket", labels, i < bounds.size() ? formatMetricValue(bounds[i]) : "+Inf");
    out_ += fmt::format(" {}\n", cumulated);
  }
  series(name, "_sum", labels);
  out_ += ' ';
  out_ += formatMetricValue(sum);
  out_ += '\n';
  series(name, "_count", labels);
  out_ += fmt::format(" {}\n", cumulated);
}

}  // namespace brovik
