#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvane::sandbox {

// Which variables of a parent's environment a sandboxed program gets: the
// ones `kept` names (a name, or a name's beginning followed by "*"), with
// `set` laid over them. Everything else (a cloud key, a proxy password) stays
// with the parent.
struct EnvironmentChoice {
  std::vector<std::string> kept;
  std::map<std::string, std::string> set;
};

// `environment` ("NAME=value" each) as the choice leaves it, in its order,
// followed by the values set that it did not hold.
std::vector<std::string> ChooseEnvironment(const std::vector<std::string>& environment,
                                           const EnvironmentChoice& choice);

// Whether `name` is one of those `patterns` names.
bool VariableMatches(const std::string& name, const std::vector<std::string>& patterns);

}  // namespace korvane::sandbox
