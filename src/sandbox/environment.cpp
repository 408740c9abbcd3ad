#include "sandbox/environment.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace korvane::sandbox {

bool VariableMatches(const std::string& name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view pattern) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
  });
}

std::vector<std::string> ChooseEnvironment(const std::vector<std::string>& environment,
                                           const EnvironmentChoice& choice) {
  std::vector<std::string> chosen;
  std::set<std::string> seen;
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = entry.substr(0, equals);
    // The first definition is the one getenv finds; a later one of the same
    // name must not slip past a value set over it.
    if (!seen.insert(name).second) continue;
    if (auto set = choice.set.find(name); set != choice.set.end()) {
      chosen.push_back(name + "=" + set->second);
    } else if (VariableMatches(name, choice.kept)) {
      chosen.push_back(entry);
    }
  }
  for (const auto& [name, value] : choice.set) {
    if (!seen.contains(name)) chosen.push_back(name + "=" + value);
  }
  return chosen;
}

}  // namespace korvane::sandbox
