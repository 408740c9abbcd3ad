#include "localpool/control.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "base/logger.hpp"
#include "localpool/json_exchange.hpp"

namespace korvane::localpool {
namespace {

// Carries out one control with the request body ("" when there is none).
using Action = std::function<base::Status(const std::string& body)>;

constexpr const char* kControlPrefix = "/control/";

// The body, read only when the request announces one.
base::Result<std::string> ReadBody(const httplib::Request& request,
                                   const httplib::ContentReader& reader) {
  std::string body;
  const bool announced = request.has_header("Content-Length") ||
                         request.get_header_value("Transfer-Encoding") == "chunked";
  if (!announced) return body;
  bool too_large = false;
  reader([&](const char* data, size_t length) {
    too_large = body.size() + length > kMaxRequestBytes;
    if (!too_large) body.append(data, length);
    return !too_large;
  });
  if (too_large) return base::Fail("request body is too large");
  return body;
}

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

  std::map<std::string, Action, std::less<>> actions = {
      {"advance-epoch",
       [&pool](const std::string&) -> base::Status {
         auto next = pool.AdvanceEpoch("control");
         if (!next) return base::Fail(next.error());
         return {};
       }},
      {"refuse-assignment",
       [&assignment](const std::string&) -> base::Status {
         assignment.SetRefused(true);
         return {};
       }},
      {"restore-assignment",
       [&assignment](const std::string&) -> base::Status {
         assignment.SetRefused(false);
         return {};
       }},
      {"not-trainer",
       [&pool](const std::string& body) -> base::Status {
         auto count = ReadCount(body);
         if (!count) return base::Fail(count.error());
         pool.AddNotTrainer(*count);
         return {};
       }},
      {"node-url",
       [&assignment](const std::string& body) -> base::Status {
         auto url = ReadNodeURL(body);
         if (!url) return base::Fail(url.error());
         assignment.SetNodeURL(*url);
         return {};
       }},
  };

  // Every POST goes through the content-reader form, so a request without a
  // body is answered at once instead of waiting for a body that never comes.
  server.Post("(.*)", [actions = std::move(actions), summary](
                          const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
    const std::string_view path = request.path;
    auto action = path.starts_with(kControlPrefix)
                      ? actions.find(path.substr(std::string_view(kControlPrefix).size()))
                      : actions.end();
    if (action == actions.end()) return ReplyJson(response, 404, {{"error", "no such control"}});
    auto body = ReadBody(request, reader);
    auto done = body ? action->second(*body) : base::Status(base::Fail(body.error()));
    if (!done) return ReplyJson(response, 400, {{"error", done.error().Text()}});
    base::log::With("action", action->first).Info("Control request carried out");
    ReplyJson(response, 200, summary());
  });
  server.Get("/control/state", [summary](const httplib::Request&, httplib::Response& response) {
    ReplyJson(response, 200, summary());
  });
}

}  // namespace korvane::localpool
