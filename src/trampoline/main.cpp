// korvane-exec-trampoline: what every child of the miner starts as
// (base/exec_trampoline.hpp). It takes the child's parent-death signal and
// its confinement, then becomes the child's program, or its relay, or the
// holder of a nest. Kept small, with few libraries, since every solver run
// pays for its start.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/exec_trampoline.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/nest_holder.hpp"
#include "sandbox/sandbox.hpp"
#include "trampoline/program_relay.hpp"
#include "trampoline/program_start.hpp"
#include "trampoline/start_steps.hpp"

namespace korvane::trampoline {
namespace {

std::optional<sandbox::Confinement> Decode(const std::vector<std::string>& entries) {
  if (entries.empty()) return std::nullopt;
  auto confinement = sandbox::DecodeConfinement(entries);
  if (!confinement) ReportFailedStart(EPERM, "sandbox: " + confinement.error().Text());
  return std::move(*confinement);
}

sandbox::ProgramPlace Confine(const sandbox::SandboxPolicy& policy) {
  auto place = sandbox::EnterSandbox(policy);
  if (!place) ReportFailedStart(EPERM, "sandbox: " + place.error().Text());
  return *place;
}

[[noreturn]] void Run(int argc, char** argv, char** envp) {
  ::close(base::kTrampolineFileFd);
  if (::fcntl(base::kExecStatusFd, F_SETFD, FD_CLOEXEC) != 0) _exit(127);
  const base::TrampolineStart start = ReadStartDescription();
  DieWithParent(start.parent);
  if (argc < 1) ReportFailedStart(EINVAL, "no title");
  ::prctl(PR_SET_NAME, argv[0]);
  const std::optional<sandbox::Confinement> confinement = Decode(start.confinement);
  if (confinement && confinement->holdNest) {
    ReportFailedStart(EPERM, "sandbox: " + sandbox::HoldNest(confinement->policy).Text());
  }
  if (argc < 2) ReportFailedStart(EINVAL, "no program to run");
  const int program = OpenProgram(argv[1]);
  sandbox::ProgramPlace place = sandbox::ProgramPlace::kThisProcess;
  if (confinement) {
    place = Confine(confinement->policy);
    DieWithParent(start.parent);
  }
  char** environment = start.prepared ? ReceiveEnvironment() : envp;
  if (place == sandbox::ProgramPlace::kRelayedChild) RunInRelayedChild(program, argv + 1, environment);
  RunProgram(program, argv + 1, environment);
}

}  // namespace
}  // namespace korvane::trampoline

int main(int argc, char** argv, char** envp) { korvane::trampoline::Run(argc, argv, envp); }
