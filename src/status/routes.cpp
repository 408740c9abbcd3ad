/*
 * Builds a fixed route table from the listener's content, then answers each request through an
 * ordered series of gates. The gates are the Host or token access rule, then the route lookup,
 * then the method. Data routes read the metrics and the board at request time; page assets are
 * copied from built-in text.
 */
#include "status/routes.hpp"

#include "metrics/scrape_text.hpp"
#include "status/page_assets.hpp"

namespace korvane::status {
namespace {

constexpr const char* kJson = "application/json";

// Dumped compact, with invalid UTF-8 replaced rather than thrown, so a bad string in a record
// cannot abort an answer.
Answer JsonAnswer(const nlohmann::ordered_json& record) {
  return {.status = 200,
          .contentType = kJson,
          .body = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          .headers = {}};
}

// Refusals carry no body and no content type, only the extra headers given.
Answer Refusal(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {.status = status, .contentType = "", .body = "", .headers = std::move(headers)};
}

}  // namespace

Routes::Routes(const ListenerContent& content, OwnHost ownHost) : ownHost_(std::move(ownHost)) {
  // These three routes carry figures and are not open, so with a token they need it.
  routes_ = {
      {"/metrics", false,
       [metrics = content.metrics] {
         return Answer{.status = 200,
                       .contentType = metrics::kScrapeContentType,
                       .body = metrics::ScrapeText(*metrics),
                       .headers = {}};
       }},
      {"/api/summary", false, [board = content.board] { return JsonAnswer(board->Summary()); }},
      {"/api/history", false, [board = content.board] { return JsonAnswer(board->History()); }},
  };
  // Page assets are open: with a token set, the page itself loads without it and holds no figures.
  for (const PageAsset& asset : PageAssets()) {
    routes_.push_back({std::string(asset.path), true, [asset] {
                         return Answer{.status = 200,
                                       .contentType = std::string(asset.contentType),
                                       .body = std::string(asset.body),
                                       .headers = {}};
                       }});
  }
  // An empty token leaves token_ unset, so the Host rule applies instead.
  if (!content.token.empty()) token_.emplace(content.token);
}

Answer Routes::AnswerTo(std::string_view method, std::string_view path, std::string_view host,
                        std::string_view authorization) const {
  // Without a token, the Host check runs before anything else, so a foreign Host learns nothing
  // about which paths exist.
  if (!token_ && !ownHost_.Names(host)) return Refusal(421);
  const Route* route = Find(path);
  // With a token and no valid header, an unknown path answers 401 just as a known closed one does;
  // only with the token does it become 404.
  if (token_ && !(route && route->open) && !token_->Admits(authorization)) {
    return Refusal(401, {{"WWW-Authenticate", "Bearer"}});
  }
  if (!route) return Refusal(404);
  // The method is checked last, so a POST to a known path with valid access gets 405.
  if (method != "GET" && method != "HEAD") return Refusal(405, {{"Allow", "GET, HEAD"}});
  return route->answer();
}

const std::vector<std::pair<std::string, std::string>>& Routes::SafetyHeaders() {
  // Built once, on first use, and shared by every answer afterwards.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  };
  return headers;
}

const Routes::Route* Routes::Find(std::string_view path) const {
  // An exact match on the whole path; "/metrics/" does not find "/metrics".
  for (const Route& route : routes_) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace korvane::status
