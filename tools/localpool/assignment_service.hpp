#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::localpool {

inline constexpr const char* kAssignmentBasePath = "/functions/v1/korvane-pool";

// What the assignment service answers: the node URL it hands out, or a
// refusal. Changed at run time through the control interface.
class AssignmentState {
 public:
  explicit AssignmentState(std::string node_url, bool refused = false)
      : node_url_(std::move(node_url)), refused_(refused) {}

  void SetNodeURL(std::string url);
  void SetRefused(bool refused);

  struct Snapshot {
    std::string node_url;
    bool refused = false;
  };
  Snapshot Get() const;

  nlohmann::json Summary() const;

 private:
  mutable std::mutex mutex_;
  std::string node_url_;
  bool refused_;
};

// Serves POST <kAssignmentBasePath>/assign on `server`; `state` must outlive it.
void AddAssignmentRoutes(httplib::Server& server, AssignmentState& state);

}  // namespace korvane::localpool
