/*
 * Builds error values that chain causes: Wrap prefixes the cause's text and keeps the cause, and
 * Is walks that chain until a kind matches or the chain ends.
 */
#include "base/error.hpp"

namespace korvane::base {

Error::Error(std::string text, ErrorKind kind) : text_(std::move(text)), kind_(kind) {}

Error Error::Wrap(std::string_view context, Error cause) {
  Error error(fmt::format("{}: {}", context, cause.Text()));
  error.cause_ = std::make_shared<const Error>(std::move(cause));
  return error;
}

Error Error::Canceled() { return Error("context canceled", ErrorKind::Canceled); }

Error Error::DeadlineExceeded() {
  return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace korvane::base
