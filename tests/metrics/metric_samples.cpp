/*
 * Turns a Prometheus collectable's current families into one map from series text to value, so a
 * test can compare a whole scrape with one equality or look up a single series. Labels are joined
 * in the order the client lists them, and their values are written as they stand.
 */
#include "metrics/metric_samples.hpp"

#include <prometheus/metric_family.h>

namespace korvane::testing {
namespace {

double Value(const prometheus::MetricFamily& family, const prometheus::ClientMetric& metric) {
  switch (family.type) {
    case prometheus::MetricType::Counter: return metric.counter.value;
    case prometheus::MetricType::Gauge: return metric.gauge.value;
    // Every metric type other than counter and gauge reads the untyped field.
    default: return metric.untyped.value;
  }
}

}  // namespace

std::map<std::string, double> Samples(const prometheus::Collectable& collectable) {
  std::map<std::string, double> samples;
  for (const auto& family : collectable.Collect()) {
    for (const auto& metric : family.metric) {
      std::string series = family.name;
      if (!metric.label.empty()) {
        series += "{";
        for (size_t i = 0; i < metric.label.size(); ++i) {
          if (i > 0) series += ",";
          series += metric.label[i].name + "=\"" + metric.label[i].value + "\"";
        }
        series += "}";
      }
      samples[series] = Value(family, metric);
    }
  }
  return samples;
}

}  // namespace korvane::testing
