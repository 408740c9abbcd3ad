/*
 * Serializes everything a collectable metrics registry currently holds into Prometheus's text
 * exposition format.
 */
#include "metrics/scrape_text.hpp"

#include <prometheus/collectable.h>
#include <prometheus/text_serializer.h>

namespace korvane::metrics {

std::string ScrapeText(const prometheus::Collectable& metrics) {
  return prometheus::TextSerializer().Serialize(metrics.Collect());
}

}  // namespace korvane::metrics
