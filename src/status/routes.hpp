#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status/bearer_token.hpp"
#include "status/own_host.hpp"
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
// query), its Host header and its Authorization header: the access rule
// first, so that without it nothing tells which paths exist, then 404 for
// unknown paths and 405 for methods other than GET and HEAD. The access
// rule: with a token, the token (401 without it); without one, a Host that
// names the listener itself (421 for any other, so that a page that had its
// name rebound to this machine reads nothing).
class Routes {
 public:
  Routes(const ListenerContent& content, OwnHost ownHost);

  Answer AnswerTo(std::string_view method, std::string_view path, std::string_view host,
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
  OwnHost ownHost_;
};

}  // namespace korvane::status
