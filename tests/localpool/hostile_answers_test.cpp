/*
 * Checks WidenJsonObject. For the text of a JSON object it returns that object with kWideMembers
 * members named pad_000000 onward, each 0, placed before the object's own members; any other text,
 * including cut-off or non-object JSON, comes back unchanged.
 */
#include "localpool/hostile_answers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace korvane::localpool {
namespace {

using nlohmann::json;

TEST(HostileAnswersTest, WideningPadsObjectsAndLeavesOtherTextAlone) {
  const struct {
    std::string object;
    json own_members;
  } objects[] = {
      {"{}", json::object()},
      {R"({"status":"ok","node":{"endpoint":"https://n1"}})",
       {{"status", "ok"}, {"node", {{"endpoint", "https://n1"}}}}},
  };
  for (const auto& c : objects) {
    SCOPED_TRACE(c.object);
    const std::string wide = WidenJsonObject(c.object);
    ASSERT_TRUE(json::accept(wide));
    json members = json::parse(wide);
    EXPECT_EQ(members.size(), kWideMembers + c.own_members.size());
    EXPECT_EQ(members["pad_000000"], 0);
    EXPECT_EQ(members[fmt::format("pad_{:06}", kWideMembers - 1)], 0);
    // Erasing every pad member must leave exactly the original members with their values.
    for (size_t i = 0; i < kWideMembers; ++i) members.erase(fmt::format("pad_{:06}", i));
    EXPECT_EQ(members, c.own_members);
    EXPECT_TRUE(wide.ends_with(c.object.substr(1))) << "the answer's own members come last";
  }
  for (const std::string other : {"", "{", "[1]", "<html></html>", R"({"cut":)"}) {
    EXPECT_EQ(WidenJsonObject(other), other);
  }
}

}  // namespace
}  // namespace korvane::localpool
