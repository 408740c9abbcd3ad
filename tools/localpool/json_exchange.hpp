#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::localpool {

// Largest request body any handler of this program reads.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;

// The request body as a JSON object.
base::Result<nlohmann::json> ParseJsonObject(const std::string& body);

// The string member `key` of `object`; "" when absent. Any other type is an
// error naming the key.
base::Result<std::string> OptionalString(const nlohmann::json& object, std::string_view key);

// Sets a compact JSON body (invalid UTF-8 replaced) with the given status.
void ReplyJson(httplib::Response& response, int status, const nlohmann::ordered_json& body);

}  // namespace korvane::localpool
