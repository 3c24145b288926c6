/*
 * Keeps counters, gauges and histograms in a registry and renders them in the Prometheus text
 * format. Registry::Impl::series finds or creates a family by name and a series by labels under
 * one mutex, and returns a reference. The Counter, Gauge and Histogram handles keep a pointer into
 * that series and afterwards update relaxed atomics without the lock. Families and series live in
 * deques, whose push_back leaves earlier elements in place, so those pointers stay valid for the
 * registry's lifetime. exposition takes the same mutex, runs the onCollect callbacks, then copies
 * each value into prometheus MetricFamily records for the serializer.
 */
#include "platform/metrics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include <prometheus/check_names.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

namespace kestrova::metrics {

namespace {

enum class Kind { Counter, Gauge, Histogram };

// Registration mistakes are programming errors: the message names the series and the process
// aborts instead of returning.
[[noreturn]] void misuse(std::string_view name, const char* why) {
  std::fprintf(stderr, "metrics: series %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

}  // namespace

// One cell per bound plus a final overflow cell for values above the last bound; all start at
// zero.
HistogramCells::HistogramCells(std::vector<double> upperBounds)
    : bounds(std::move(upperBounds)), counts(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  for (std::size_t i = 0; i <= bounds.size(); ++i) counts[i].store(0, std::memory_order_relaxed);
}

void Histogram::observe(double value) const noexcept {
  // A handle built without cells records nothing.
  if (!c_) return;
  // A handful of bounds: a linear scan beats a binary search here.
  std::size_t i = 0;
  const std::size_t n = c_->bounds.size();
  while (i < n && value > c_->bounds[i]) ++i;
  c_->counts[i].fetch_add(1, std::memory_order_relaxed);
  c_->sum.fetch_add(value, std::memory_order_relaxed);
}

std::uint64_t Histogram::count() const noexcept {
  if (!c_) return 0;
  std::uint64_t total = 0;
  // Each cell is read separately, so under concurrent observe the total is not one snapshot.
  for (std::size_t i = 0; i <= c_->bounds.size(); ++i) total += c_->counts[i].load(std::memory_order_relaxed);
  return total;
}

std::vector<double> latencyBuckets() {
  // Thirteen ascending bounds, giving fourteen cells per histogram; series() aborts on bounds out
  // of order.
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  // The second field of statm is the resident size in pages; any read failure reports 0.
  if (!(statm >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::int64_t>(resident) * page : 0;
}

struct Registry::Impl {
  struct Series {
    Labels labels;
    std::atomic<std::uint64_t> counter{0};
    std::atomic<std::int64_t> gauge{0};
    std::unique_ptr<HistogramCells> histogram;
  };
  struct Family {
    std::string name;
    std::string help;
    Kind kind;
    std::vector<double> bounds;
    // Holds the series created so far, each with its own label set.
    std::deque<Series> series;  // a deque: the handles point into it
  };

  // Guards the set of families and series, not their values.
  mutable std::mutex mu;
  std::deque<Family> families;
  std::vector<std::function<void()>> refreshers;

  Series& series(std::string_view name, std::string_view help, Kind kind, const Labels& labels,
                 const std::vector<double>* bounds) {
    std::lock_guard lock(mu);
    Family* family = nullptr;
    // Linear search by name; the first call for a name fixes its help, kind and bounds, and later
    // help text is ignored.
    for (auto& f : families)
      if (f.name == name) family = &f;
    if (!family) {
      if (!prometheus::CheckMetricName(std::string(name))) misuse(name, "invalid name");
      // is_sorted accepts equal neighbours; only a decrease aborts.
      if (bounds && !std::is_sorted(bounds->begin(), bounds->end())) misuse(name, "bounds not ascending");
      families.push_back(Family{std::string(name), std::string(help), kind, bounds ? *bounds : std::vector<double>{}, {}});
      family = &families.back();
    } else if (family->kind != kind || (bounds && *bounds != family->bounds)) {
      misuse(name, "made again with another kind or other bounds");
    }
    for (auto& s : family->series)
      if (s.labels == labels) return s;
    for (const auto& [label, value] : labels) {
      // Label names are checked only when a new series is created; "le" is refused for histograms
      // because it carries the bucket bounds in the output.
      if (!prometheus::CheckLabelName(label) || (kind == Kind::Histogram && label == "le")) {
        misuse(name, "invalid label name");
      }
    }
    Series& s = family->series.emplace_back();
    s.labels = labels;
    // Every histogram series gets its own cells, sized from the family's bounds rather than the
    // caller's copy.
    if (kind == Kind::Histogram) s.histogram = std::make_unique<HistogramCells>(family->bounds);
    return s;
  }
};

Registry::Registry() : impl_(std::make_unique<Impl>()) {}
Registry::~Registry() = default;

Counter Registry::counter(std::string_view name, std::string_view help, const Labels& labels) {
  return Counter(&impl_->series(name, help, Kind::Counter, labels, nullptr).counter);
}

Gauge Registry::gauge(std::string_view name, std::string_view help, const Labels& labels) {
  return Gauge(&impl_->series(name, help, Kind::Gauge, labels, nullptr).gauge);
}

Histogram Registry::histogram(std::string_view name, std::string_view help, const std::vector<double>& upperBounds,
                              const Labels& labels) {
  return Histogram(impl_->series(name, help, Kind::Histogram, labels, &upperBounds).histogram.get());
}

// Callbacks are kept for good and run on every exposition, in the order they were added.
void Registry::onCollect(std::function<void()> refresh) {
  std::lock_guard lock(impl_->mu);
  impl_->refreshers.push_back(std::move(refresh));
}

std::string Registry::exposition() const {
  std::lock_guard lock(impl_->mu);
  // The callbacks run with mu held, so one that registers a series or callback on this registry
  // would lock the same std::mutex again.
  for (const auto& refresh : impl_->refreshers) refresh();
  std::vector<prometheus::MetricFamily> out;
  out.reserve(impl_->families.size());
  for (const auto& f : impl_->families) {
    prometheus::MetricFamily family;
    family.name = f.name;
    family.help = f.help;
    switch (f.kind) {
      case Kind::Counter: family.type = prometheus::MetricType::Counter; break;
      case Kind::Gauge: family.type = prometheus::MetricType::Gauge; break;
      case Kind::Histogram: family.type = prometheus::MetricType::Histogram; break;
    }
    family.metric.reserve(f.series.size());
    for (const auto& s : f.series) {
      prometheus::ClientMetric m;
      for (const auto& [label, value] : s.labels) m.label.push_back({label, value});
      switch (f.kind) {
        case Kind::Counter:
          m.counter.value = static_cast<double>(s.counter.load(std::memory_order_relaxed));
          break;
        case Kind::Gauge:
          m.gauge.value = static_cast<double>(s.gauge.load(std::memory_order_relaxed));
          break;
        case Kind::Histogram: {
          // Cumulative counts from one reading of each bucket, so that the
          // count always equals the +Inf bucket.
          const HistogramCells& h = *s.histogram;
          std::uint64_t cumulative = 0;
          for (std::size_t i = 0; i < h.bounds.size(); ++i) {
            cumulative += h.counts[i].load(std::memory_order_relaxed);
            // Buckets are written cumulatively with their upper bound; the overflow cell is added
            // after the loop only to the sample count.
            m.histogram.bucket.push_back({cumulative, h.bounds[i]});
          }
          cumulative += h.counts[h.bounds.size()].load(std::memory_order_relaxed);
          m.histogram.sample_count = cumulative;
          m.histogram.sample_sum = h.sum.load(std::memory_order_relaxed);
          break;
        }
      }
      family.metric.push_back(std::move(m));
    }
    out.push_back(std::move(family));
  }
  return prometheus::TextSerializer().Serialize(out);
}

}  // namespace kestrova::metrics
