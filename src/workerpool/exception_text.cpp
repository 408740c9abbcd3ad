/*
 * Rethrows the exception in flight to read its message, with a fixed text for exceptions not
 * derived from std::exception.
 */
#include "workerpool/exception_text.hpp"

#include <exception>

namespace korvane::workerpool {

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace korvane::workerpool
