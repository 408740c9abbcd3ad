// A request to the status listener as its routes read it: method, path,
// Authorization header and Host header, each line of the input one of them.
// Whatever they hold, the answer is one of the listener's own, a figure is
// served only to the right token or, without a token, only to a request
// naming the listener itself, a refusal says nothing, and no answer holds
// the token.
#include <cctype>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "metrics/miner_metrics.hpp"
#include "status/routes.hpp"

using namespace korvane;

namespace {

const std::string kToken = "fuzz-status-token-0123456789abcdefghij";

struct Listeners {
  std::shared_ptr<metrics::MinerMetrics> metrics = std::make_shared<metrics::MinerMetrics>();
  std::shared_ptr<status::StatusBoard> board = std::make_shared<status::StatusBoard>(
      status::MinerFacts{.minerName = "rig", .workerName = "w", .version = "1"}, std::chrono::hours(1));
  status::Routes open{{.metrics = metrics, .board = board, .token = ""}, {"127.0.0.1", 9464}};
  status::Routes guarded{{.metrics = metrics, .board = board, .token = kToken}, {"127.0.0.1", 9464}};
};

std::string_view NextLine(std::string_view& text) {
  const size_t end = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return line;
}

bool IsPageFile(std::string_view path) {
  return path == "/" || path == "/status.js" || path == "/status.css";
}

bool NamesTheListener(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view trimmed = korvane::base::TrimSpace(lower);
  return trimmed == "127.0.0.1:9464" || trimmed == "localhost:9464";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Listeners listeners;
  std::string_view input = fuzz::AsText(data, size);
  const std::string_view method = NextLine(input);
  const std::string_view path = NextLine(input);
  const std::string_view authorization = NextLine(input);
  const std::string_view host = NextLine(input);

  for (const status::Routes* routes : {&listeners.open, &listeners.guarded}) {
    const status::Answer answer = routes->AnswerTo(method, path, host, authorization);
    fuzz::Require(answer.status == 200 || answer.status == 401 || answer.status == 404 ||
                      answer.status == 405 || answer.status == 421,
                  "the answer is one of the listener's own");
    fuzz::Require(answer.status != 401 || (routes == &listeners.guarded && answer.body.empty()),
                  "only a token refuses, and it says nothing");
    fuzz::Require(answer.status != 421 || (routes == &listeners.open && answer.body.empty()),
                  "only a listener without a token refuses a host, and it says nothing");
    fuzz::Require(routes == &listeners.guarded || answer.status == 421 || NamesTheListener(host),
                  "without a token only requests naming the listener are answered");
    fuzz::Require(answer.body.find(kToken) == std::string::npos, "no answer holds the token");
    const bool admitted = status::BearerCredentials(authorization) == kToken;
    fuzz::Require(routes == &listeners.open || admitted || IsPageFile(path) || answer.status == 401,
                  "without the token only the page's files are served");
  }
  return 0;
}
