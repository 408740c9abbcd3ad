// e2e-replay-solver: a solver program for end-to-end tests that answers at
// once with a recorded solution instead of searching for one (see
// replay_run.hpp for what it reads and reports).
#include <string>
#include <vector>

#include "e2e/replay_run.hpp"

int main(int argc, char** argv) {
  return korvane::e2e::RunReplay(std::vector<std::string>(argv + 1, argv + argc));
}
