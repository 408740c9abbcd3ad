// StartNest (nest.hpp) apart from the rest of the nest: it is the miner's
// side, which starts children, while the exec trampoline links what a
// child does.
#include "sandbox/child_confinement.hpp"
#include "sandbox/nest.hpp"

namespace korvane::sandbox {

base::Result<std::unique_ptr<base::ChildProcess>> StartNest(const SandboxPolicy& policy) {
  return base::ChildProcess::Start(
      {.output_limit = 4096, .confinement = NestConfinement(policy), .title = kNestTitle});
}

}  // namespace korvane::sandbox
