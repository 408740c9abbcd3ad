/*
 * Checks the wire format of assignment records. EncodeWorkerData must produce a byte-exact JSON
 * body, while DecodeAssignmentResponse reads replies leniently in member names but strictly in
 * types and syntax. Decoding looks only at top-level members and those inside node, lets a later
 * spelling of a member replace an earlier one, treats null as unset, and refuses bodies that are
 * not answer objects with a bounded reason. Formatting a response with fmt is checked last.
 */
#include "nodeassigner/assignment_records.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace korvane::nodeassigner {
namespace {

// pk, worker and miner are written even when empty, while pool_id and pool_name appear only when
// set. An embedded quote is escaped, and the invalid byte 0xFF becomes the replacement character.
TEST(EncodeWorkerDataTest, KeepsMemberOrderAndLeavesOutEmptyPoolChoices) {
  struct Case {
    WorkerData data;
    std::string body;
  };
  const Case cases[] = {
      {{.PK = "pk1", .Worker = "w", .Miner = "m", .PoolID = "", .PoolName = ""},
       R"({"pk":"pk1","worker":"w","miner":"m"})"},
      {{.PK = "", .Worker = "", .Miner = "", .PoolID = "", .PoolName = ""},
       R"({"pk":"","worker":"","miner":""})"},
      {{.PK = "pk1", .Worker = "w", .Miner = "m", .PoolID = "7", .PoolName = ""},
       R"({"pk":"pk1","worker":"w","miner":"m","pool_id":"7"})"},
      {{.PK = "pk1", .Worker = "w", .Miner = "m", .PoolID = "", .PoolName = "north"},
       R"({"pk":"pk1","worker":"w","miner":"m","pool_name":"north"})"},
      {{.PK = "pk1", .Worker = "w", .Miner = "m", .PoolID = "7", .PoolName = "north"},
       R"({"pk":"pk1","worker":"w","miner":"m","pool_id":"7","pool_name":"north"})"},
      {{.PK = "p\"k", .Worker = "w\xff", .Miner = "m", .PoolID = "", .PoolName = ""},
       R"({"pk":"p\"k","worker":"w�","miner":"m"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeWorkerData(c.data), c.body);
}

// Member names match in any case, including the members inside node, and unknown members of any
// type are skipped.
TEST(DecodeAssignmentResponseTest, MatchesMemberNamesWithoutRegardToCase) {
  auto response = DecodeAssignmentResponse(
      R"({"STATUS":"ok","Node":{"EndPoint":"https://n1","POOL_ID":"7","Pool_Name":"north"},)"
      R"("Error":"e","MESSAGE":"m","extra":[1,2],"status2":5})");
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Status, "ok");
  ASSERT_TRUE(response->Node.has_value());
  EXPECT_EQ(response->Node->Endpoint, "https://n1");
  EXPECT_EQ(response->Node->PoolID, "7");
  EXPECT_EQ(response->Node->PoolName, "north");
  EXPECT_EQ(response->Error, "e");
  EXPECT_EQ(response->Message, "m");
}

// Duplicates resolve by position whatever their case, and a null after a string leaves the earlier
// value in place.
TEST(DecodeAssignmentResponseTest, LaterSpellingOfAMemberWins) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"status":"error","Status":"ok"})", "ok"},
      {R"({"Status":"error","status":"ok"})", "ok"},
      {R"({"status":"a","Status":"b","status":"c"})", "c"},
      {R"({"STATUS":"ok","status":null})", "ok"},
  };
  for (const auto& [body, status] : cases) {
    auto response = DecodeAssignmentResponse(body);
    ASSERT_TRUE(response.has_value()) << body;
    EXPECT_EQ(response->Status, status) << body;
  }
}

// Members named status, node or endpoint inside other objects or arrays are ignored, as are
// unknown members inside node.
TEST(DecodeAssignmentResponseTest, OnlyTopLevelAndNodeMembersCount) {
  auto response = DecodeAssignmentResponse(
      R"({"extra":{"status":5,"node":{"endpoint":"https://wrong"}},"list":["ok",{"status":1}],)"
      R"("node":{"endpoint":"https://n1","inner":{"endpoint":7},"more":[1]},"status":"ok"})");
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Status, "ok");
  ASSERT_TRUE(response->Node.has_value());
  EXPECT_EQ(response->Node->Endpoint, "https://n1");

  // 300,000 unknown members whose names differ from Status only by a numeric suffix must not be
  // taken for status. Their number values would fail its string check if they were, and they must
  // not stop the decode before the node that follows them.
  std::string wide = R"({"status":"ok")";
  for (int i = 0; i < 300'000; ++i) wide += fmt::format(",\"Status{}\":{}", i, i);
  wide += R"(,"node":{"endpoint":"https://n2"}})";
  auto wide_response = DecodeAssignmentResponse(wide);
  ASSERT_TRUE(wide_response.has_value());
  EXPECT_EQ(wide_response->Node->Endpoint, "https://n2");
}

// A null node leaves the optional empty. A body that is just null decodes as a response with every
// member unset rather than failing.
TEST(DecodeAssignmentResponseTest, NullLeavesMembersUnset) {
  auto response =
      DecodeAssignmentResponse(R"({"status":null,"node":null,"error":null,"message":"m"})");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->Status, "");
  EXPECT_FALSE(response->Node.has_value());
  EXPECT_EQ(response->Message, "m");

  auto document = DecodeAssignmentResponse("null");
  ASSERT_TRUE(document.has_value());
  EXPECT_FALSE(document->Node.has_value());
}

// Each body fails for a different reason: not JSON, empty, truncated, a non-object top level, or a
// member of the wrong type at top level or inside node.
TEST(DecodeAssignmentResponseTest, RefusesBodiesThatAreNotAnswerObjects) {
  const char* bodies[] = {
      "<html><body>502 Bad Gateway</body></html>",
      "",
      R"({"status":"ok")",
      R"(["ok"])",
      R"({"status":1})",
      R"({"node":"https://n1"})",
      R"({"node":{"endpoint":5}})",
      R"({"message":{"text":"m"}})",
  };
  for (const char* body : bodies) {
    auto response = DecodeAssignmentResponse(body);
    EXPECT_FALSE(response.has_value()) << body;
  }
}

// Type errors name the member and the JSON type found. A bad node is reported as "node" whatever
// its spelling, while other members keep the spelling used in the body. The megabyte token ending
// in a control character is a syntax error, and every reason must fit within kOutsideTextLimit
// plus 32 characters.
TEST(DecodeAssignmentResponseTest, ReasonsNameTheProblemAndStayBounded) {
  const std::string long_token = R"({"message":")" + std::string(1 << 20, 'x') + "\x01";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Status":1})", R"(member "Status" must be a string, not number)"},
      {R"({"NODE":"https://n1"})", R"(member "node" must be an object, not string)"},
      {R"({"node":{"Pool_ID":[7]}})", R"(member "Pool_ID" must be a string, not array)"},
      {R"(["ok"])", "expected a JSON object, not array"},
      // A syntax error anywhere outranks a type error before it.
      {R"({"status":1,)", "syntax error"},
      {long_token, "syntax error"},
  };
  for (const auto& [body, reason] : cases) {
    auto response = DecodeAssignmentResponse(body);
    ASSERT_FALSE(response.has_value()) << body.substr(0, 40);
    EXPECT_NE(response.error().Text().find(reason), std::string::npos) << response.error().Text();
    EXPECT_LE(response.error().Text().size(), base::kOutsideTextLimit + 32);
  }
}

// Every field is named in declaration order. Empty strings print as nothing after the colon, and
// an absent node prints as <nil>.
TEST(AssignmentResponseFormatTest, NamesEveryField) {
  AssignmentResponse response{
      .Status = "ok",
      .Node = NodeInfo{.Endpoint = "https://n1", .PoolID = "", .PoolName = "north"},
      .Error = "",
      .Message = "m"};
  EXPECT_EQ(fmt::format("{}", response),
            "{Status:ok Node:{Endpoint:https://n1 PoolID: PoolName:north} Error: Message:m}");
  response.Node.reset();
  EXPECT_EQ(fmt::format("{}", response), "{Status:ok Node:<nil> Error: Message:m}");
}

}  // namespace
}  // namespace korvane::nodeassigner
