#pragma once

#include <string>

namespace prometheus {
class Collectable;
}  // namespace prometheus

namespace korvane::metrics {

// The content type of Prometheus's text exposition format.
inline constexpr const char* kScrapeContentType = "text/plain; version=0.0.4; charset=utf-8";

// A scrape of `metrics` in Prometheus's text exposition format.
std::string ScrapeText(const prometheus::Collectable& metrics);

}  // namespace korvane::metrics
