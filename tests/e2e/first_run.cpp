/*
 * Lets exactly one run among many claim a marker file.
 */
#include "e2e/first_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace korvane::e2e {

bool FirstRun(const char* marker_variable) {
  const char* marker = std::getenv(marker_variable);
  if (marker == nullptr) return true;
  // O_EXCL makes creation fail when the file exists, so only one run creates it.
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace korvane::e2e
