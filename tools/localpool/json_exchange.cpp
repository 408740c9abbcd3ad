/*
 * Shared JSON helpers for request handlers: parsing a body without exceptions, reading an optional
 * string member, and writing a compact JSON answer.
 */
#include "localpool/json_exchange.hpp"

#include <fmt/format.h>

namespace korvane::localpool {

base::Result<nlohmann::json> ParseJsonObject(const std::string& body) {
  // With exceptions off, bad input gives a discarded value instead of throwing, and the next check
  // tests for it.
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return base::Fail("request body must be a JSON object");
  }
  return document;
}

base::Result<std::string> OptionalString(const nlohmann::json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end()) return std::string();
  if (!member->is_string()) return base::Fail(fmt::format("{} must be a string", key));
  return member->get<std::string>();
}

void ReplyJson(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  // The replace handler keeps dump from throwing on invalid UTF-8 in strings that are echoed back.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json");
}

}  // namespace korvane::localpool
