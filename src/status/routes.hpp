#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status/bearer_token.hpp"
#include "status/status_listener.hpp"

namespace korvane::status {

// One whole answer of the listener.
struct Answer {
  int status = 200;
  std::string contentType;  // empty when there is no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the type and length
};

// Decides every answer from the request's method, its path (decoded, no
// query) and its Authorization header: the access rule first, so that
// without the token nothing tells which paths exist, then 404 for unknown
// paths and 405 for methods other than GET and HEAD.
class Routes {
 public:
  explicit Routes(const ListenerContent& content);

  Answer AnswerTo(std::string_view method, std::string_view path,
                  std::string_view authorization) const;

  // The headers every answer carries: nothing is cached, sniffed, framed or
  // fetched from elsewhere.
  static const std::vector<std::pair<std::string, std::string>>& SafetyHeaders();

 private:
  struct Route {
    std::string path;
    bool open;  // served without the token: holds no figures
    std::function<Answer()> answer;
  };
  const Route* Find(std::string_view path) const;

  std::vector<Route> routes_;
  std::optional<BearerToken> token_;
};

}  // namespace korvane::status
