/* A stand-in solver for the benchmark of the gap between runs: it writes
 * when it started and when it ends (CLOCK_MONOTONIC, in nanoseconds, as
 * metrics lines on standard error) and in between waits as long as the
 * miner's --timeout says, as a run that finds nothing would. Plain C with
 * the C library alone, so that its own start costs what the smallest
 * program's does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  const long long started = Now();
  long milliseconds = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--timeout") == 0) milliseconds = strtol(argv[i + 1], NULL, 10);
  }
  const struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&wait, NULL);
  fprintf(stderr, "probe_started_ns=%lld\nprobe_ended_ns=%lld\n", started, Now());
  return 1;
}
