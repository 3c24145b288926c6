#include "platform/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrova::metrics {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One name and label set is one series, however often it is asked for;
// other label values are other series of the same family.
TEST(MetricsRegistry, SameNameAndLabelsIsOneSeries) {
  Registry r;
  Counter a = r.counter("x_total", "Things.", {{"kind", "a"}});
  Counter again = r.counter("x_total", "Things.", {{"kind", "a"}});
  Counter b = r.counter("x_total", "Things.", {{"kind", "b"}});
  a.inc();
  again.inc(2);
  b.inc();
  EXPECT_EQ(a.value(), 3u);
  EXPECT_EQ(b.value(), 1u);
  const std::string text = r.exposition();
  EXPECT_TRUE(contains(text, "# HELP x_total Things.\n# TYPE x_total counter\n")) << text;
  EXPECT_TRUE(contains(text, "x_total{kind=\"a\"} 3\n")) << text;
  EXPECT_TRUE(contains(text, "x_total{kind=\"b\"} 1\n")) << text;
}

// Series exist, at zero, from when they are made; a default handle records nowhere.
TEST(MetricsRegistry, SeriesAreWrittenFromTheStartAndEmptyHandlesDoNothing) {
  Registry r;
  r.counter("made_total", "Made.");
  r.gauge("level", "Level.", {{"state", "idle"}});
  r.histogram("took_seconds", "Took.", {0.1, 1});
  Counter none;
  none.inc();
  Gauge noGauge;
  noGauge.set(5);
  Histogram noHistogram;
  noHistogram.observe(1);
  EXPECT_EQ(none.value(), 0u);
  const std::string text = r.exposition();
  EXPECT_TRUE(contains(text, "made_total 0\n")) << text;
  EXPECT_TRUE(contains(text, "level{state=\"idle\"} 0\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_count 0\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_bucket{le=\"+Inf\"} 0\n")) << text;
}

// Buckets are cumulative, a value on a bound falls in that bound's bucket,
// the count equals the +Inf bucket.
TEST(MetricsRegistry, HistogramBucketsAreCumulative) {
  Registry r;
  Histogram h = r.histogram("took_seconds", "Took.", {0.1, 1}, {{"route", "/a"}});
  for (double v : {0.05, 0.1, 0.5, 1.0, 3.0}) h.observe(v);
  EXPECT_EQ(h.count(), 5u);
  const std::string text = r.exposition();
  EXPECT_TRUE(contains(text, "took_seconds_bucket{route=\"/a\",le=\"0.1\"} 2\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_bucket{route=\"/a\",le=\"1\"} 4\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_bucket{route=\"/a\",le=\"+Inf\"} 5\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_count{route=\"/a\"} 5\n")) << text;
  EXPECT_TRUE(contains(text, "took_seconds_sum{route=\"/a\"} 4.65")) << text;
}

// Label values are escaped as the format wants: no value ends its line.
TEST(MetricsRegistry, LabelValuesAreEscaped) {
  Registry r;
  r.counter("odd_total", "Odd.", {{"path", "a\"b\\c\nd"}}).inc();
  const std::string text = r.exposition();
  EXPECT_TRUE(contains(text, "odd_total{path=\"a\\\"b\\\\c\\nd\"} 1\n")) << text;
}

// Gauges that mirror state elsewhere are refreshed at every exposition.
TEST(MetricsRegistry, RefreshersRunAtEveryExposition) {
  Registry r;
  Gauge depth = r.gauge("depth", "Depth.");
  int calls = 0;
  r.onCollect([&] { depth.set(++calls * 10); });
  EXPECT_TRUE(contains(r.exposition(), "depth 10\n"));
  EXPECT_TRUE(contains(r.exposition(), "depth 20\n"));
  depth.inc();
  depth.dec(3);
  EXPECT_EQ(depth.value(), 18);
}

// Recording from many threads loses nothing.
TEST(MetricsRegistry, ConcurrentRecordingLosesNothing) {
  Registry r;
  Counter c = r.counter("hits_total", "Hits.");
  Histogram h = r.histogram("took_seconds", "Took.", latencyBuckets());
  Gauge g = r.gauge("in_flight", "In flight.");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        g.inc();
        c.inc();
        h.observe(0.002);
        g.dec();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.value(), 160000u);
  EXPECT_EQ(h.count(), 160000u);
  EXPECT_EQ(g.value(), 0);
}

// A name made again as another kind is a programming error.
TEST(MetricsRegistryDeathTest, AnotherKindUnderOneNameAborts) {
  EXPECT_DEATH(
      {
        Registry r;
        r.counter("x_total", "X.");
        r.gauge("x_total", "X.");
      },
      "another kind");
  EXPECT_DEATH(
      {
        Registry r;
        r.counter("bad name", "X.");
      },
      "invalid name");
}

TEST(ResidentMemory, IsReadFromTheSystem) { EXPECT_GT(residentBytes(), 0); }

}  // namespace
}  // namespace kestrova::metrics
