#pragma once

#include <map>
#include <string>

#include <prometheus/collectable.h>

namespace korvane::testing {

// Every sample a collectable gives now, by series: the family name followed
// by its labels as in the text format, e.g. `korvane_solver_runs_total{outcome="failed"}`.
std::map<std::string, double> Samples(const prometheus::Collectable& collectable);

}  // namespace korvane::testing
