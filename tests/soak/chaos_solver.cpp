// A solver program that misbehaves on purpose for the soak run. Most runs
// hand the seed to the real solver and pass its answer on; the others crash,
// die at once of SIGILL (as a build for another CPU does), hang, ignore
// SIGTERM, print garbage, print far too much or exit oddly.
// Every run appends one JSON line to a ledger, so the soak run can check that
// the miner accounted for every solution the real solver reported: a
// solution's line carries its seed and the moment it was passed on.
//
// Environment:
//   KORVANE_CHAOS_SOLVER   the real solver program
//   KORVANE_CHAOS_LEDGER   the ledger file
//   KORVANE_CHAOS_PERCENT  share of runs that misbehave, 0-100 (default 20)
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

constexpr size_t kOversizedBytes = 4u << 20;  // beyond what the miner keeps of a stream
// A solution line starts with the seed in the clear, 240 bytes in hex.
constexpr size_t kSeedHexDigits = 480;

enum class Behaviour {
  Solve,
  Crash,
  IllegalInstruction,
  Hang,
  IgnoreTerm,
  Garbage,
  Oversized,
  Silent,
  OddExit
};

constexpr std::array kMisbehaviours = {
    Behaviour::Crash,   Behaviour::IllegalInstruction, Behaviour::Hang,
    Behaviour::IgnoreTerm, Behaviour::Garbage,         Behaviour::Oversized,
    Behaviour::Silent,  Behaviour::OddExit};

const char* NameOf(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::Solve: return "solve";
    case Behaviour::Crash: return "crash";
    case Behaviour::IllegalInstruction: return "sigill";
    case Behaviour::Hang: return "hang";
    case Behaviour::IgnoreTerm: return "ignore-sigterm";
    case Behaviour::Garbage: return "garbage";
    case Behaviour::Oversized: return "oversized";
    case Behaviour::Silent: return "silent";
    case Behaviour::OddExit: return "odd-exit";
  }
  return "unknown";
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Behaviour Choose(std::mt19937_64& random) {
  const std::string percent_text = Environment("KORVANE_CHAOS_PERCENT");
  const int percent = percent_text.empty() ? 20 : std::atoi(percent_text.c_str());
  if (static_cast<int>(random() % 100) >= percent) return Behaviour::Solve;
  return kMisbehaviours[random() % kMisbehaviours.size()];
}

// One line per run, written with a single append so concurrent runs do not
// interleave.
void Record(const nlohmann::json& entry) {
  const std::string ledger = Environment("KORVANE_CHAOS_LEDGER");
  if (ledger.empty()) return;
  const int fd = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = entry.dump() + "\n";
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data.remove_prefix(static_cast<size_t>(written));
  }
}

[[noreturn]] void SleepForever() {
  for (;;) ::pause();
}

// Ends the process by `signal`'s default action without leaving a core file
// in the miner's working folder: a process that is not dumpable writes none,
// whatever the system's core pattern says.
[[noreturn]] void DieBy(int signal) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

std::string RandomBytes(std::mt19937_64& random, size_t count) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

int64_t UnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_terminated = 0;

void PassTermination(int) {
  g_terminated = 1;
  if (g_child > 0) ::kill(g_child, SIGTERM);
}

// Runs the real solver with this program's arguments and environment and
// passes its standard output on once it ends; its standard error goes
// straight through.
int Solve(char** argv) {
  const std::string program = Environment("KORVANE_CHAOS_SOLVER");
  int output[2];
  if (program.empty() || ::pipe2(output, O_CLOEXEC) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = PassTermination;
  ::sigaction(SIGTERM, &action, nullptr);

  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(output[1], STDOUT_FILENO);
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  g_child = child;
  if (g_terminated) ::kill(child, SIGTERM);
  ::close(output[1]);

  std::string answer;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(output[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer.data(), static_cast<size_t>(got));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const size_t start = answer.find_first_not_of(" \t\r\n");
  const bool solution = code == 0 && start != std::string::npos;
  WriteAll(STDOUT_FILENO, answer);
  // Recorded after the answer is passed on and before this process ends:
  // the miner reads the answer only once the process has ended, so any
  // solution it can take is in the ledger, and "terminated" tells a run the
  // miner had already given up.
  nlohmann::json entry = {{"behaviour", "solve"},
                          {"exit", code},
                          {"solution", solution},
                          {"terminated", g_terminated != 0}};
  if (solution) {
    entry["seed"] = answer.substr(start, kSeedHexDigits);
    entry["at_ms"] = UnixMilliseconds();
  }
  Record(entry);
  return code;
}

}  // namespace

int main(int, char** argv) {
  std::mt19937_64 random(std::random_device{}());
  const Behaviour behaviour = Choose(random);
  if (behaviour != Behaviour::Solve) Record({{"behaviour", NameOf(behaviour)}});
  switch (behaviour) {
    case Behaviour::Solve: return Solve(argv);
    case Behaviour::Crash: DieBy(SIGABRT);
    case Behaviour::IllegalInstruction: DieBy(SIGILL);
    case Behaviour::Hang: SleepForever();
    case Behaviour::IgnoreTerm:
      ::signal(SIGTERM, SIG_IGN);
      SleepForever();
    case Behaviour::Garbage:
      WriteAll(STDOUT_FILENO, RandomBytes(random, 300));
      WriteAll(STDERR_FILENO, RandomBytes(random, 300));
      return 0;
    case Behaviour::Oversized:
      WriteAll(STDOUT_FILENO, std::string(kOversizedBytes, 'a'));
      WriteAll(STDERR_FILENO, std::string(kOversizedBytes, 'e'));
      return 0;
    case Behaviour::Silent: return 0;
    case Behaviour::OddExit:
      WriteAll(STDERR_FILENO, "chaos: exiting with an undocumented status\n");
      return 3;
  }
  return 2;
}
