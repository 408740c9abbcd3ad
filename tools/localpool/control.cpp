/*
 * Exposes test controls over HTTP that change the pool state, the assignment state and the two
 * fault injectors while the servers run. AddControlRoutes installs a pre-routing handler that
 * turns away any request without the bearer token. It builds a table of named actions, each taking
 * the raw request body, and one POST route for every path that looks up the action, reads the body
 * and runs it. A GET route serves the state summary. Parsing helpers turn JSON bodies into checked
 * values, and every successful control is answered with the same summary as GET /control/state.
 */
#include "localpool/control.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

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
  // Without Content-Length or chunked Transfer-Encoding the body stays empty and the reader is
  // never called. The callback returns false once the running total would pass kMaxRequestBytes,
  // which stops reading, and the request then fails rather than being cut short.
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

// The whole "Bearer <token>" header is compared with CRYPTO_memcmp, whose running time does not
// depend on where the bytes differ. The length check comes first because the comparison reads
// exactly expected.size() bytes from both.
bool Authorized(const httplib::Request& request, const std::string& token) {
  const std::string expected = "Bearer " + token;
  const std::string given = request.get_header_value("Authorization");
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

constexpr int64_t kMaxStallMilliseconds = 600'000;
constexpr int64_t kMaxOutageMilliseconds = 600'000;

// The whole-number member `key` of `body` within [low, high]; `fallback`
// when absent, and an error when absent without a fallback.
base::Result<int64_t> ReadWholeNumber(const nlohmann::json& body, std::string_view key,
                                      int64_t low, int64_t high, std::optional<int64_t> fallback) {
  auto member = body.find(key);
  // The fallback applies only to a missing key. A key that is present must be a non-negative JSON
  // integer within [low, high]. With low 1, {"count": 0}, {"count": -3} and {"count": 2.5} all
  // fail; -3 and 2.5 fail because they are not unsigned integers.
  if (member == body.end() && fallback) return *fallback;
  if (member == body.end() || !member->is_number_unsigned() ||
      member->get<uint64_t>() < static_cast<uint64_t>(low) ||
      member->get<uint64_t>() > static_cast<uint64_t>(high)) {
    return base::Fail(fmt::format("{} must be a whole number from {} to {}", key, low, high));
  }
  return member->get<int64_t>();
}

// The body's "count", 1 when there is no body.
base::Result<int64_t> ReadCount(const std::string& text) {
  // An empty body means one, and a body of {} also gives one through the fallback. The upper bound
  // is the int32_t maximum, 2147483647.
  if (text.empty()) return 1;
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  return ReadWholeNumber(*body, "count", 1, std::numeric_limits<int32_t>::max(), 1);
}

struct FaultRequest {
  FaultInjector* injector = nullptr;
  PendingFault fault;
  int64_t count = 1;
};

base::Result<FaultRequest> ReadFaultRequest(const std::string& text,
                                            const ControlTargets& targets) {
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  auto service = OptionalString(*body, "service");
  if (!service) return base::Fail(service.error());
  FaultRequest request;
  // The service name picks the injector the fault is added to. Any other value is refused before
  // the fault name is parsed.
  if (*service == "pool") {
    request.injector = &targets.pool_faults;
  } else if (*service == "assignment") {
    request.injector = &targets.assignment_faults;
  } else {
    return base::Fail("service must be pool or assignment");
  }
  auto name = OptionalString(*body, "fault");
  if (!name) return base::Fail(name.error());
  auto fault = ParseFault(*name);
  if (!fault) return base::Fail(fault.error());
  auto count = ReadWholeNumber(*body, "count", 1, std::numeric_limits<int32_t>::max(), 1);
  if (!count) return base::Fail(count.error());
  // delay_ms defaults to 0 and is capped at 600,000 ms, which is ten minutes. The path string is
  // stored with the fault as given.
  auto delay = ReadWholeNumber(*body, "delay_ms", 0, kMaxStallMilliseconds, 0);
  if (!delay) return base::Fail(delay.error());
  auto path = OptionalString(*body, "path");
  if (!path) return base::Fail(path.error());
  request.fault = {*fault, std::chrono::milliseconds(*delay), *path};
  request.count = *count;
  return request;
}

struct OutageRequest {
  Fault kind = Fault::ServerError;
  std::chrono::milliseconds length{0};
};

base::Result<OutageRequest> ReadOutageRequest(const std::string& text) {
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  // ms has no fallback, so an outage needs an explicit length from 1 to 600,000.
  auto length = ReadWholeNumber(*body, "ms", 1, kMaxOutageMilliseconds, std::nullopt);
  if (!length) return base::Fail(length.error());
  auto kind_name = OptionalString(*body, "kind");
  if (!kind_name) return base::Fail(kind_name.error());
  // "502" is used only when the key is absent; a kind that is present goes to ParseOutageKind as
  // given.
  auto kind = ParseOutageKind(body->contains("kind") ? *kind_name : "502");
  if (!kind) return base::Fail(kind.error());
  return OutageRequest{*kind, std::chrono::milliseconds(*length)};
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

void AddControlRoutes(httplib::Server& server, const ControlTargets& targets, std::string token) {
  // Runs before routing for every request on this server, GET or POST. Unhandled lets an
  // authorized request go on to its route, and Handled ends the request with the 401 already set.
  server.set_pre_routing_handler(
      [token = std::move(token)](const httplib::Request& request, httplib::Response& response) {
        if (Authorized(request, token)) return httplib::Server::HandlerResponse::Unhandled;
        base::log::With("path", request.path).Warning("Control request without a valid token");
        ReplyJson(response, 401, {{"error", "a valid control token is required"}});
        return httplib::Server::HandlerResponse::Handled;
      });

  PoolState& pool = targets.pool;
  AssignmentState& assignment = targets.assignment;
  // targets is copied, but ControlTargets holds references, so the copy reaches the same objects.
  // update lets an assignment key overwrite a pool key of the same name.
  auto summary = [targets] {
    nlohmann::json state = targets.pool.Summary();
    state.update(targets.assignment.Summary());
    state["faults"] = {{"pool", targets.pool_faults.Summary()},
                       {"assignment", targets.assignment_faults.Summary()}};
    return state;
  };

  // std::less<> lets find take the string_view cut from the path without building a std::string.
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
      {"fault",
       [targets](const std::string& body) -> base::Status {
         auto request = ReadFaultRequest(body, targets);
         if (!request) return base::Fail(request.error());
         request->injector->Add(request->fault, request->count);
         return {};
       }},
      {"outage",
       [&pool_faults = targets.pool_faults](const std::string& body) -> base::Status {
         auto outage = ReadOutageRequest(body);
         if (!outage) return base::Fail(outage.error());
         pool_faults.StartOutage(outage->kind, outage->length);
         return {};
       }},
  };

  // Every POST goes through the content-reader form, so a request without a
  // body is answered at once instead of waiting for a body that never comes.
  server.Post("(.*)", [actions = std::move(actions), summary](
                          const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
    const std::string_view path = request.path;
    // Paths outside /control/ and unknown names get a 404 before any body is read. For example,
    // "/control/outage" looks up "outage".
    auto action = path.starts_with(kControlPrefix)
                      ? actions.find(path.substr(std::string_view(kControlPrefix).size()))
                      : actions.end();
    if (action == actions.end()) return ReplyJson(response, 404, {{"error", "no such control"}});
    auto body = ReadBody(request, reader);
    // A body that could not be read is treated as the action's error, so both cases answer 400
    // with that text.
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
