#include "poolclient/wire_records.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvane::poolclient {
namespace {

TEST(WireRecordsTest, RequestsKeepKeyOrderAndEmptyValues) {
  EXPECT_EQ(EncodeJson(WorkerRegistrationRequest{"", "pk", ""}), R"({"worker":"","worker_pk":"pk","miner":""})");
  EXPECT_EQ(EncodeJson(SolutionSubmissionRequest{"w", "pk", "m", "3x"}),
            R"({"worker":"w","worker_pk":"pk","miner":"m","solution":"3x"})");
  // Invalid UTF-8 from the configuration becomes U+FFFD instead of failing.
  EXPECT_EQ(EncodeJson(WorkerRegistrationRequest{"w\xff", "pk", "m\"<"}),
            "{\"worker\":\"w\xEF\xBF\xBD\",\"worker_pk\":\"pk\",\"miner\":\"m\\\"<\"}");
}

TEST(WireRecordsTest, OptionalMembersDistinguishAbsentNullAndZero) {
  struct Case {
    const char* body;
    std::optional<int64_t> epoch;
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"current_epoch":null})", std::nullopt},
      {R"({"current_epoch":0})", 0},
      {R"({"current_epoch":-3})", -3},
      {R"({"current_epoch":9223372036854775807})", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EpochResponse record;
    ASSERT_TRUE(DecodeJson(c.body, record));
    EXPECT_EQ(record.CurrentEpoch, c.epoch);
  }
}

TEST(WireRecordsTest, RegistrationAnswerReadsDataAndIgnoresUnknownMembers) {
  WorkerRegistrationResponse record;
  ASSERT_TRUE(DecodeJson(
      R"({"error":"ok","extra":[1,2],"status":null,"signer_pk":"S",
          "data":{"current_epoch":5,"solution_size":1264,"trainer_pop":"TP","unknown":{}}})",
      record));
  EXPECT_EQ(record.Error, "ok");
  EXPECT_EQ(record.SignerPK, "S");
  EXPECT_EQ(record.Status, "");
  ASSERT_NE(record.Data, nullptr);
  EXPECT_EQ(record.Data->CurrentEpoch, 5);
  EXPECT_EQ(record.Data->SolutionSize, 1264);
  EXPECT_EQ(record.Data->TrainerPOP, "TP");
  EXPECT_EQ(record.Data->SignerPK, "");
  EXPECT_EQ(FormatRecord(record).substr(0, 44), "{Error:ok Message: Data:{CurrentEpoch:5 Solu");

  WorkerRegistrationResponse without_data;
  ASSERT_TRUE(DecodeJson(R"({"data":null})", without_data));
  EXPECT_EQ(without_data.Data, nullptr);
}

TEST(WireRecordsTest, EveryMemberOfEveryAnswerIsRead) {
  const std::string fields =
      R"("current_epoch":7,"solution_size":1264,"status":"s","trainer_pk":"tk","trainer_pop":"tp",)"
      R"("signer_pk":"sk","signer_pop":"sp","computor_pk":"ck","worker_pk":"wk","worker":"w",)"
      R"("miner":"m","segment_vr_hash":"vr")";
  WorkerRegistrationResponse registration;
  ASSERT_TRUE(DecodeJson(R"({"error":"ok","message":"hi",)" + fields + R"(,"data":{)" + fields + "}}",
                         registration));
  EXPECT_EQ(FormatRecord(registration),
            "{Error:ok Message:hi Data:{CurrentEpoch:7 SolutionSize:1264 Status:s TrainerPK:tk "
            "TrainerPOP:tp SignerPK:sk SignerPOP:sp ComputorPK:ck WorkerPK:wk Worker:w Miner:m "
            "SegmentVRHash:vr} CurrentEpoch:7 SolutionSize:1264 Status:s TrainerPK:tk TrainerPOP:tp "
            "SignerPK:sk SignerPOP:sp ComputorPK:ck WorkerPK:wk Worker:w Miner:m SegmentVRHash:vr}");

  SolutionSubmissionResponse submission;
  ASSERT_TRUE(DecodeJson(
      R"({"error":"e","message":"m","status":"s","tx_hash":"t","share_accepted":true})", submission));
  EXPECT_EQ(FormatRecord(submission), "{Error:e Message:m Status:s TxHash:t ShareAccepted:true}");

  EpochResponse epoch;
  ASSERT_TRUE(DecodeJson(R"({"error":"e","message":"m","current_epoch":9})", epoch));
  EXPECT_EQ(epoch.Error, "e");
  EXPECT_EQ(epoch.Message, "m");
  EXPECT_EQ(epoch.CurrentEpoch, 9);
}

TEST(WireRecordsTest, MalformedAnswersAreRefusedWithAReason) {
  struct Case {
    const char* body;
    const char* reason;
  };
  const Case cases[] = {
      {"", "parse error at line 1, column 1"},
      {"{\"error\":", "parse error"},
      {R"({"status":"ok","extra":444444e444444})", "number overflow parsing '444444e444444'"},
      {"[1]", "expected a JSON object, got array"},
      {"null", "expected a JSON object, got null"},
      {R"({"share_accepted":"true"})", R"(member "share_accepted": expected a boolean, got string)"},
      {R"({"tx_hash":12})", R"(member "tx_hash": expected a string, got 12)"},
      {R"({"message":["a","b"]})", R"(member "message": expected a string, got array)"},
      {R"({"extra":[1],"status":{"a":[{}]}})", R"(member "status": expected a string, got object)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SolutionSubmissionResponse record;
    auto status = DecodeJson(c.body, record);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Text().find(c.reason), std::string::npos) << status.error().Text();
  }
  WorkerRegistrationResponse registration;
  auto bad_data = DecodeJson(R"({"data":"x"})", registration);
  ASSERT_FALSE(bad_data);
  EXPECT_EQ(bad_data.error().Text(), R"(member "data": expected an object, got string)");
  auto bad_inner = DecodeJson(R"({"data":{"current_epoch":1.5}})", registration);
  ASSERT_FALSE(bad_inner);
  EXPECT_EQ(bad_inner.error().Text(), R"(member "current_epoch": expected a 64-bit integer, got 1.5)");
  auto nested_inner = DecodeJson(R"({"data":{"signer_pk":{"x":[1]}}})", registration);
  ASSERT_FALSE(nested_inner);
  EXPECT_EQ(nested_inner.error().Text(), R"(member "signer_pk": expected a string, got object)");
  auto data_array = DecodeJson(R"({"data":[{"signer_pk":"S"}]})", registration);
  ASSERT_FALSE(data_array);
  EXPECT_EQ(data_array.error().Text(), R"(member "data": expected an object, got array)");
}

TEST(WireRecordsTest, LaterMemberWinsAndWideAnswersDecode) {
  SolutionSubmissionResponse record;
  ASSERT_TRUE(DecodeJson(R"({"message":"first","tx_hash":null,"message":"second"})", record));
  EXPECT_EQ(record.Message, "second");

  // A few hundred thousand members, as a broken or hostile pool may pad an
  // answer with, decode in n log n: with a member lookup that grows with the
  // object this alone would take minutes.
  std::string wide = R"({"data":{"current_epoch":301,"signer_pk":"S")";
  for (int i = 0; i < 300'000; ++i) wide += fmt::format(",\"k{}\":{}", i, i);
  wide += R"(},"error":"ok"})";
  WorkerRegistrationResponse registration;
  ASSERT_TRUE(DecodeJson(wide, registration));
  ASSERT_NE(registration.Data, nullptr);
  EXPECT_EQ(registration.Data->CurrentEpoch, 301);
  EXPECT_EQ(registration.Data->SignerPK, "S");
}

TEST(WireRecordsTest, ReasonsQuoteAtMostABoundedPartOfTheAnswer) {
  // The parser's message quotes the token it stopped at: here all of it.
  const std::string unterminated = R"({"message":")" + std::string(1 << 20, 'x') + "\x01";
  SolutionSubmissionResponse record;
  auto status = DecodeJson(unterminated, record);
  ASSERT_FALSE(status);
  EXPECT_LE(status.error().Text().size(), base::kOutsideTextLimit + 32) << status.error().Text();
}

}  // namespace
}  // namespace korvane::poolclient
