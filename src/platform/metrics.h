#pragma once
// Operational metrics: counters, gauges and histograms kept in atomics and
// written out in the Prometheus text exposition format (version 0.0.4).
//
// A Registry owns every series. The handles it gives out are cheap to copy,
// stay valid as long as the registry lives, and record from any thread with
// relaxed atomic operations only (no lock, no allocation, no lookup). A
// default-constructed handle records nothing, so a component built without a
// registry needs no branches of its own. Series are made once, when the
// component that records them is built; asking again for the same name and
// labels gives the same series.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::metrics {

// Label names and values, in the order they are written.
using Labels = std::vector<std::pair<std::string, std::string>>;

class Counter {
 public:
  Counter() = default;
  void inc(std::uint64_t n = 1) const noexcept {
    if (v_) v_->fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const noexcept { return v_ ? v_->load(std::memory_order_relaxed) : 0; }
  explicit operator bool() const noexcept { return v_ != nullptr; }

 private:
  friend class Registry;
  explicit Counter(std::atomic<std::uint64_t>* v) : v_(v) {}
  std::atomic<std::uint64_t>* v_ = nullptr;
};

class Gauge {
 public:
  Gauge() = default;
  void inc(std::int64_t n = 1) const noexcept {
    if (v_) v_->fetch_add(n, std::memory_order_relaxed);
  }
  void dec(std::int64_t n = 1) const noexcept {
    if (v_) v_->fetch_sub(n, std::memory_order_relaxed);
  }
  void set(std::int64_t n) const noexcept {
    if (v_) v_->store(n, std::memory_order_relaxed);
  }
  std::int64_t value() const noexcept { return v_ ? v_->load(std::memory_order_relaxed) : 0; }
  explicit operator bool() const noexcept { return v_ != nullptr; }

 private:
  friend class Registry;
  explicit Gauge(std::atomic<std::int64_t>* v) : v_(v) {}
  std::atomic<std::int64_t>* v_ = nullptr;
};

// The cells of one histogram series: a count per bucket (the last one past
// every bound) and the sum of the observed values.
struct HistogramCells {
  explicit HistogramCells(std::vector<double> upperBounds);
  std::vector<double> bounds;  // ascending, without +Inf
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts;  // bounds.size() + 1
  std::atomic<double> sum{0};
};

class Histogram {
 public:
  Histogram() = default;
  void observe(double value) const noexcept;
  // Observations so far (all buckets).
  std::uint64_t count() const noexcept;
  explicit operator bool() const noexcept { return c_ != nullptr; }

 private:
  friend class Registry;
  explicit Histogram(HistogramCells* c) : c_(c) {}
  HistogramCells* c_ = nullptr;
};

// Bucket bounds, in seconds, for durations from a millisecond to ten seconds.
std::vector<double> latencyBuckets();

// The resident memory of this process in bytes, 0 when it cannot be read.
std::int64_t residentBytes();

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The series of `name` with `labels`, made on first use. A name and its
  // label names must be valid Prometheus names, and a name keeps the kind
  // (and, for histograms, the bounds) it was first made with; anything else
  // is a programming error and aborts.
  Counter counter(std::string_view name, std::string_view help, const Labels& labels = {});
  Gauge gauge(std::string_view name, std::string_view help, const Labels& labels = {});
  Histogram histogram(std::string_view name, std::string_view help, const std::vector<double>& upperBounds,
                      const Labels& labels = {});

  // Runs before every exposition, in the order added, for gauges that
  // mirror state kept elsewhere (sizes of pools and queues, memory). It
  // runs under the registry's lock: it sets values and makes no series.
  void onCollect(std::function<void()> refresh);

  // Every series in the text exposition format, families in the order made.
  std::string exposition() const;

  // The content type of exposition().
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::metrics
