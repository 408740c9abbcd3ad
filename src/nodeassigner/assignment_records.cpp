#include "nodeassigner/assignment_records.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::nodeassigner {
namespace {

using Json = nlohmann::ordered_json;

// One known member of an answer object: its lower-case name and where its text goes.
struct StringMember {
  std::string_view name;
  std::string* target;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

base::Error WrongType(const std::string& member, const Json& value, std::string_view expected) {
  return base::Error(fmt::format("member \"{}\" must be {}, not {}", member, expected,
                                 value.type_name()));
}

// Members are applied in document order, so a later spelling of a name wins.
base::Status ReadStringMember(const std::string& key, const Json& value,
                              const std::vector<StringMember>& members) {
  const std::string name = Lower(key);
  for (const auto& member : members) {
    if (member.name != name) continue;
    if (value.is_null()) return {};
    if (!value.is_string()) return base::Fail(WrongType(key, value, "a string"));
    *member.target = value.get<std::string>();
  }
  return {};
}

base::Status ReadNode(const Json& value, std::optional<NodeInfo>& node) {
  if (value.is_null()) {
    node.reset();
    return {};
  }
  if (!value.is_object()) return base::Fail(WrongType("node", value, "an object"));
  if (!node) node.emplace();
  const std::vector<StringMember> members = {
      {"endpoint", &node->Endpoint}, {"pool_id", &node->PoolID}, {"pool_name", &node->PoolName}};
  for (const auto& [key, member] : value.items()) {
    if (auto read = ReadStringMember(key, member, members); !read) return read;
  }
  return {};
}

}  // namespace

std::string EncodeWorkerData(const WorkerData& data) {
  Json body = {{"pk", data.PK}, {"worker", data.Worker}, {"miner", data.Miner}};
  if (!data.PoolID.empty()) body["pool_id"] = data.PoolID;
  if (!data.PoolName.empty()) body["pool_name"] = data.PoolName;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Result<AssignmentResponse> DecodeAssignmentResponse(const std::string& body) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
  AssignmentResponse response;
  if (document.is_null()) return response;
  if (!document.is_object()) {
    return base::Fail(fmt::format("expected a JSON object, not {}", document.type_name()));
  }
  const std::vector<StringMember> members = {{"status", &response.Status},
                                             {"error", &response.Error},
                                             {"message", &response.Message}};
  for (const auto& [key, value] : document.items()) {
    auto read = Lower(key) == "node" ? ReadNode(value, response.Node)
                                     : ReadStringMember(key, value, members);
    if (!read) return base::Fail(read.error());
  }
  return response;
}

}  // namespace korvane::nodeassigner
