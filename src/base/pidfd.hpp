#pragma once

// glibc 2.36's <sys/pidfd.h> declares its functions without C linkage, so a
// C++ program would look for mangled names that do not exist.
extern "C" {
#include <sys/pidfd.h>
}
