#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

namespace korvane::base {

enum class ErrorKind { Other, Canceled, DeadlineExceeded };

// An error value: a lower-case text naming the failed step, an optional cause
// whose text is already part of this text, and an optional typed payload that
// callers can recover with As<T>() anywhere along the cause chain.
class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other);

  // "<context>: <cause text>", keeping the cause reachable for Is and As.
  static Error Wrap(std::string_view context, Error cause);

  template <class T>
  static Error WithPayload(std::string text, T payload) {
    Error error(std::move(text));
    error.payload_ = std::make_shared<const T>(std::move(payload));
    error.payload_type_ = typeid(T);
    return error;
  }

  static Error Canceled();
  static Error DeadlineExceeded();

  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any cause has the given kind.
  bool Is(ErrorKind kind) const;

  // The first payload of type T along the cause chain, or null.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->payload_ && e->payload_type_ == typeid(T)) {
        return static_cast<const T*>(e->payload_.get());
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const void> payload_;
  std::type_index payload_type_ = typeid(void);
};

}  // namespace korvane::base

template <>
struct fmt::formatter<korvane::base::Error> : fmt::formatter<std::string_view> {
  auto format(const korvane::base::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.Text(), ctx);
  }
};
