/*
 * Returns the version text the build defines as KORVANE_VERSION.
 */
#include "base/program_version.hpp"

namespace korvane::base {

std::string_view ProgramVersion() { return KORVANE_VERSION; }

}  // namespace korvane::base
