#include "nodeassigner/assignment_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace korvane::nodeassigner {
namespace {

bool SameNameIgnoringCase(std::string_view key, std::string_view lowerName) {
  if (key.size() != lowerName.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerName[i]) return false;
  }
  return true;
}

// Reads an answer from the parser's events in document order, so that a later
// spelling of a member wins, as it would if each member were applied in turn,
// and no member is ever looked up in an object that grows with the answer.
// Only the top-level members and those of the node object are looked at; the
// first value of the wrong type is kept as the error, but a syntax error found
// later in the text still takes precedence.
class AnswerReader {
 public:
  base::Result<AssignmentResponse> Outcome() const {
    if (syntaxError_) return base::Fail(*syntaxError_);
    if (typeError_) return base::Fail(*typeError_);
    return response_;
  }

  bool null() {
    if (AtTopMember() && member_.kind == Member::Kind::Node) response_.Node.reset();
    return true;
  }
  bool boolean(bool) { return Value("boolean"); }
  bool number_integer(int64_t) { return Value("number"); }
  bool number_unsigned(uint64_t) { return Value("number"); }
  bool number_float(double, const std::string&) { return Value("number"); }
  bool binary(nlohmann::json::binary_t&) { return Value("binary"); }
  bool string(std::string& text) {
    if (std::string* target = TextTarget()) {
      *target = std::move(text);
      return true;
    }
    return Value("string");
  }
  bool start_object(size_t) {
    if (depth_ == 0) {
      // The answer itself.
    } else if (AtTopMember() && member_.kind == Member::Kind::Node) {
      if (!response_.Node) response_.Node.emplace();
      inNode_ = true;
    } else {
      Value("object");
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    if (--depth_ == 1) inNode_ = false;
    return true;
  }
  bool start_array(size_t) {
    Value("array");
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(std::string& name) {
    if (depth_ == 1) {
      member_ = TopMember(name);
    } else if (depth_ == 2 && inNode_) {
      member_ = NodeMember(name);
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::json::exception& error) {
    // The library's text quotes the token it stopped at, which may be long.
    syntaxError_ = base::Clip(error.what());
    return false;
  }

 private:
  // The member whose value comes next: its name as written and where it goes.
  struct Member {
    enum class Kind { Ignored, Text, Node };
    Kind kind = Kind::Ignored;
    std::string name;
    std::string* target = nullptr;
  };

  Member TopMember(const std::string& name) {
    if (SameNameIgnoringCase(name, "node")) return {Member::Kind::Node, "node", nullptr};
    for (auto [lower, target] : {std::pair{"status", &response_.Status},
                                 std::pair{"error", &response_.Error},
                                 std::pair{"message", &response_.Message}}) {
      if (SameNameIgnoringCase(name, lower)) return {Member::Kind::Text, name, target};
    }
    return {};
  }

  Member NodeMember(const std::string& name) {
    for (auto [lower, target] : {std::pair{"endpoint", &response_.Node->Endpoint},
                                 std::pair{"pool_id", &response_.Node->PoolID},
                                 std::pair{"pool_name", &response_.Node->PoolName}}) {
      if (SameNameIgnoringCase(name, lower)) return {Member::Kind::Text, name, target};
    }
    return {};
  }

  // A value directly inside the top-level object, or inside the node object.
  bool AtTopMember() const { return depth_ == 1; }
  bool AtNodeMember() const { return depth_ == 2 && inNode_; }

  std::string* TextTarget() const {
    const bool known = AtTopMember() || AtNodeMember();
    return known && member_.kind == Member::Kind::Text ? member_.target : nullptr;
  }

  // Checks a value that is not a string (or a string where an object belongs).
  bool Value(std::string_view type) {
    if (depth_ == 0) {
      Fail(fmt::format("expected a JSON object, not {}", type));
    } else if ((AtTopMember() || AtNodeMember()) && member_.kind != Member::Kind::Ignored) {
      const char* expected = member_.kind == Member::Kind::Node ? "an object" : "a string";
      Fail(fmt::format("member \"{}\" must be {}, not {}", base::Clip(member_.name), expected,
                       type));
    }
    return true;
  }

  void Fail(std::string error) {
    if (!typeError_) typeError_ = std::move(error);
  }

  AssignmentResponse response_;
  int depth_ = 0;
  bool inNode_ = false;
  Member member_;
  std::optional<std::string> typeError_;
  std::optional<std::string> syntaxError_;
};

}  // namespace

std::string EncodeWorkerData(const WorkerData& data) {
  nlohmann::ordered_json body = {{"pk", data.PK}, {"worker", data.Worker}, {"miner", data.Miner}};
  if (!data.PoolID.empty()) body["pool_id"] = data.PoolID;
  if (!data.PoolName.empty()) body["pool_name"] = data.PoolName;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<AssignmentResponse> DecodeAssignmentResponse(const std::string& body) {
  AnswerReader reader;
  nlohmann::json::sax_parse(body, &reader);
  return reader.Outcome();
}

}  // namespace korvane::nodeassigner
