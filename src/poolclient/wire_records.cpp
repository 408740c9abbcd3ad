#include "poolclient/wire_records.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace korvane::poolclient {
namespace {

// Answers are decoded into the map-based json: ordered_json looks members up
// one by one, which makes a wide answer cost time quadratic in its width.
// Requests keep their listed key order.
using Json = nlohmann::json;
using RequestJson = nlohmann::ordered_json;

// Every member name an answer decoder below reads, at the top level or in
// "data"; the parser keeps nothing else.
constexpr std::array<std::string_view, 17> kReadMembers = {
    "error",      "message",     "status",        "tx_hash",       "share_accepted",
    "data",       "current_epoch", "solution_size", "trainer_pk",  "trainer_pop",
    "signer_pk",  "signer_pop",  "computor_pk",   "worker_pk",     "worker",
    "miner",      "segment_vr_hash"};

bool IsReadMember(const Json& name) {
  const auto& text = name.get_ref<const std::string&>();
  return std::find(kReadMembers.begin(), kReadMembers.end(), text) != kReadMembers.end();
}

// Keeps, while the answer is parsed, only what the decoders read: the read
// members of the answer object and of its "data" object, without anything
// nested in their values. An answer padded with members or long arrays then
// leaves no large tree behind, whose many small blocks the allocator would
// keep after it is freed.
class ReadMemberFilter {
 public:
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::key:
        if (depth == 1) {
          dataKey_ = parsed == "data";
          return IsReadMember(parsed);
        }
        return depth == 2 && inData_ && IsReadMember(parsed);
      case Event::object_start:
        if (depth == 0) answerIsObject_ = true;
        if (depth == 1 && dataKey_) inData_ = answerIsObject_;
        return Keeps(depth);
      case Event::object_end:
        if (depth == 1) inData_ = false;
        return true;
      case Event::array_end:
        return true;
      case Event::array_start:
      case Event::value:
        return Keeps(depth);
    }
    return true;
  }

 private:
  // A container or value `depth` levels down: the answer itself, a member of
  // the answer object, or a member of its "data" object.
  bool Keeps(int depth) const {
    if (depth == 0) return true;
    if (depth == 1) return answerIsObject_;
    return depth == 2 && inData_;
  }

  bool answerIsObject_ = false;
  bool dataKey_ = false;  // the member being read is the answer's "data"
  bool inData_ = false;
};

template <typename AnyJson>
std::string Dump(const AnyJson& value) {
  return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

// Reads typed members of one JSON object; the first type mismatch is kept
// and every later read is skipped.
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : object_(object) {}

  void Text(const char* key, std::string& out) {
    if (const Json* value = Find(key)) {
      if (value->is_string()) {
        out = value->get<std::string>();
      } else {
        Mismatch(key, "a string", *value);
      }
    }
  }

  void Flag(const char* key, bool& out) {
    if (const Json* value = Find(key)) {
      if (value->is_boolean()) {
        out = value->get<bool>();
      } else {
        Mismatch(key, "a boolean", *value);
      }
    }
  }

  void Integer(const char* key, std::optional<int64_t>& out) {
    const Json* value = Find(key);
    if (value == nullptr) return;
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      out = value->get<int64_t>();
    } else if (value->is_number_unsigned() &&
               value->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(value->get<uint64_t>());
    } else {
      Mismatch(key, "a 64-bit integer", *value);
    }
  }

  // The member as an object, or null when it is absent.
  const Json* Object(const char* key) {
    const Json* value = Find(key);
    if (value != nullptr && !value->is_object()) {
      Mismatch(key, "an object", *value);
      return nullptr;
    }
    return value;
  }

  base::Status Outcome() const {
    if (error_) return base::Fail(*error_);
    return {};
  }

 private:
  // The member's value unless it is absent or null, or a mismatch was found.
  const Json* Find(const char* key) const {
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void Mismatch(const char* key, const char* expected, const Json& value) {
    const std::string found = value.is_number() ? Dump(value) : value.type_name();
    error_ = base::Error(fmt::format("member {}: expected {}, got {}", base::Quote(key), expected, found));
  }

  const Json& object_;
  std::optional<base::Error> error_;
};

base::Result<Json> ParseObject(std::string_view text) {
  Json value;
  try {
    value = Json::parse(text, ReadMemberFilter());
  } catch (const Json::exception& e) {
    // Syntax errors and numbers beyond a double's range (out_of_range) alike.
    std::string_view reason = e.what();
    // Drops the library's "[json.exception.parse_error.101] " tag.
    if (auto end = reason.find("] "); reason.starts_with('[') && end != std::string_view::npos) {
      reason.remove_prefix(end + 2);
    }
    return base::Fail(base::Clip(reason));
  }
  if (!value.is_object()) {
    return base::Fail(fmt::format("expected a JSON object, got {}", value.type_name()));
  }
  return value;
}

void ReadRegistrationData(MemberReader& reader, WorkerRegistrationData& data) {
  reader.Integer("current_epoch", data.CurrentEpoch);
  reader.Integer("solution_size", data.SolutionSize);
  reader.Text("status", data.Status);
  reader.Text("trainer_pk", data.TrainerPK);
  reader.Text("trainer_pop", data.TrainerPOP);
  reader.Text("signer_pk", data.SignerPK);
  reader.Text("signer_pop", data.SignerPOP);
  reader.Text("computor_pk", data.ComputorPK);
  reader.Text("worker_pk", data.WorkerPK);
  reader.Text("worker", data.Worker);
  reader.Text("miner", data.Miner);
  reader.Text("segment_vr_hash", data.SegmentVRHash);
}

std::string FormatOptional(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "<nil>";
}

std::string FormatData(const WorkerRegistrationData& data) {
  return fmt::format(
      "CurrentEpoch:{} SolutionSize:{} Status:{} TrainerPK:{} TrainerPOP:{} SignerPK:{} "
      "SignerPOP:{} ComputorPK:{} WorkerPK:{} Worker:{} Miner:{} SegmentVRHash:{}",
      FormatOptional(data.CurrentEpoch), FormatOptional(data.SolutionSize), data.Status,
      data.TrainerPK, data.TrainerPOP, data.SignerPK, data.SignerPOP, data.ComputorPK,
      data.WorkerPK, data.Worker, data.Miner, data.SegmentVRHash);
}

}  // namespace

std::string EncodeJson(const WorkerRegistrationRequest& request) {
  RequestJson json;
  json["worker"] = request.Worker;
  json["worker_pk"] = request.WorkerPK;
  json["miner"] = request.Miner;
  return Dump(json);
}

std::string EncodeJson(const SolutionSubmissionRequest& request) {
  RequestJson json;
  json["worker"] = request.Worker;
  json["worker_pk"] = request.WorkerPK;
  json["miner"] = request.Miner;
  json["solution"] = request.Solution;
  return Dump(json);
}

base::Status DecodeJson(std::string_view text, WorkerRegistrationResponse& record) {
  auto object = ParseObject(text);
  if (!object) return base::Fail(object.error());
  MemberReader reader(*object);
  reader.Text("error", record.Error);
  reader.Text("message", record.Message);
  if (const Json* data_object = reader.Object("data")) {
    MemberReader data_reader(*data_object);
    auto data = std::make_shared<WorkerRegistrationData>();
    ReadRegistrationData(data_reader, *data);
    if (auto status = data_reader.Outcome(); !status) return status;
    record.Data = std::move(data);
  }
  ReadRegistrationData(reader, record);
  return reader.Outcome();
}

base::Status DecodeJson(std::string_view text, EpochResponse& record) {
  auto object = ParseObject(text);
  if (!object) return base::Fail(object.error());
  MemberReader reader(*object);
  reader.Text("error", record.Error);
  reader.Text("message", record.Message);
  reader.Integer("current_epoch", record.CurrentEpoch);
  return reader.Outcome();
}

base::Status DecodeJson(std::string_view text, SolutionSubmissionResponse& record) {
  auto object = ParseObject(text);
  if (!object) return base::Fail(object.error());
  MemberReader reader(*object);
  reader.Text("error", record.Error);
  reader.Text("message", record.Message);
  reader.Text("status", record.Status);
  reader.Text("tx_hash", record.TxHash);
  reader.Flag("share_accepted", record.ShareAccepted);
  return reader.Outcome();
}

base::Status DecodeJson(std::string_view text, ErrorResponse& record) {
  auto object = ParseObject(text);
  if (!object) return base::Fail(object.error());
  MemberReader reader(*object);
  reader.Text("error", record.Error);
  reader.Text("message", record.Message);
  return reader.Outcome();
}

std::string FormatRecord(const SolutionSubmissionRequest& record) {
  return fmt::format("{{Worker:{} WorkerPK:{} Miner:{} Solution:{}}}", record.Worker,
                     record.WorkerPK, record.Miner, record.Solution);
}

std::string FormatRecord(const WorkerRegistrationResponse& record) {
  const std::string data = record.Data ? "{" + FormatData(*record.Data) + "}" : "<nil>";
  return fmt::format("{{Error:{} Message:{} Data:{} {}}}", record.Error, record.Message, data,
                     FormatData(record));
}

std::string FormatRecord(const SolutionSubmissionResponse& record) {
  return fmt::format("{{Error:{} Message:{} Status:{} TxHash:{} ShareAccepted:{}}}", record.Error,
                     record.Message, record.Status, record.TxHash,
                     base::BoolText(record.ShareAccepted));
}

}  // namespace korvane::poolclient
