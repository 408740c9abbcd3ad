#include "localpool/control.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

#include "base/logger.hpp"
#include "localpool/json_exchange.hpp"

namespace korvane::localpool {
namespace {

using Handler = std::function<base::Status(const httplib::Request&)>;

bool Authorized(const httplib::Request& request, const std::string& token) {
  const std::string expected = "Bearer " + token;
  const std::string given = request.get_header_value("Authorization");
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The body's "count", 1 when there is no body.
base::Result<int64_t> ReadCount(const std::string& text) {
  if (text.empty()) return 1;
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  auto count = body->find("count");
  if (count == body->end()) return 1;
  if (!count->is_number_unsigned() || count->get<uint64_t>() < 1 ||
      count->get<uint64_t>() > std::numeric_limits<int32_t>::max()) {
    return base::Fail("count must be a whole number from 1 to 2147483647");
  }
  return count->get<int64_t>();
}

base::Result<std::string> ReadNodeURL(const std::string& text) {
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  auto url = OptionalString(*body, "url");
  if (!url) return base::Fail(url.error());
  const bool clean =
      std::none_of(url->begin(), url->end(), [](char c) { return c <= ' ' || c == '\x7f'; });
  const bool web = url->starts_with("https://") || url->starts_with("http://");
  if (!clean || !web) return base::Fail("url must be an http:// or https:// URL without blanks");
  return url;
}

}  // namespace

void AddControlRoutes(httplib::Server& server, PoolState& pool, AssignmentState& assignment,
                      std::string token) {
  server.set_pre_routing_handler(
      [token = std::move(token)](const httplib::Request& request, httplib::Response& response) {
        if (Authorized(request, token)) return httplib::Server::HandlerResponse::Unhandled;
        base::log::With("path", request.path).Warning("Control request without a valid token");
        ReplyJson(response, 401, {{"error", "a valid control token is required"}});
        return httplib::Server::HandlerResponse::Handled;
      });

  auto summary = [&pool, &assignment] {
    nlohmann::json state = pool.Summary();
    state.update(assignment.Summary());
    return state;
  };
  auto route = [&server, summary](const std::string& action, Handler handler) {
    server.Post("/control/" + action, [action, handler, summary](const httplib::Request& request,
                                                                 httplib::Response& response) {
      if (auto done = handler(request); !done) {
        return ReplyJson(response, 400, {{"error", done.error().Text()}});
      }
      base::log::With("action", action).Info("Control request carried out");
      ReplyJson(response, 200, summary());
    });
  };

  route("advance-epoch", [&pool](const httplib::Request&) -> base::Status {
    auto next = pool.AdvanceEpoch("control");
    if (!next) return base::Fail(next.error());
    return {};
  });
  route("refuse-assignment", [&assignment](const httplib::Request&) -> base::Status {
    assignment.SetRefused(true);
    return {};
  });
  route("restore-assignment", [&assignment](const httplib::Request&) -> base::Status {
    assignment.SetRefused(false);
    return {};
  });
  route("not-trainer", [&pool](const httplib::Request& request) -> base::Status {
    auto count = ReadCount(request.body);
    if (!count) return base::Fail(count.error());
    pool.AddNotTrainer(*count);
    return {};
  });
  route("node-url", [&assignment](const httplib::Request& request) -> base::Status {
    auto url = ReadNodeURL(request.body);
    if (!url) return base::Fail(url.error());
    assignment.SetNodeURL(*url);
    return {};
  });
  server.Get("/control/state", [summary](const httplib::Request&, httplib::Response& response) {
    ReplyJson(response, 200, summary());
  });
}

}  // namespace korvane::localpool
