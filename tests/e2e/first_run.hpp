#pragma once

namespace korvane::e2e {

// For test solvers that act once: true when the environment variable
// `marker_variable` is unset, or names a file that did not exist and that
// this call created; false for every later run that finds the file.
bool FirstRun(const char* marker_variable);

}  // namespace korvane::e2e
