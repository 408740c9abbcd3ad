/*
 * Starts a CivetWeb server on a parsed IPv4 or IPv6 address and routes every request through
 * Routes. Each answer is written back with the shared safety headers. Start validates the address,
 * starts the server, and reads back the port actually bound. Only after that does it build the
 * routes and register the handler, since the routes need that port. The destructor stops the
 * server, which also covers every failure return after mg_start.
 */
#include "status/status_listener.hpp"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/listen_address.hpp"
#include "base/unique_fd.hpp"
#include "status/routes.hpp"

namespace korvane::status {
namespace {

// mg_check_feature's bit for IPv6; Debian's CivetWeb is built without it.
constexpr unsigned kIPv6Feature = 8;

// The server library reports only that binding failed; binding the address
// once more, as it does, gives the reason (in use, not a local address, a
// privileged port).
std::string WhyBindFails(const base::ListenAddress& address) {
  // A failure to even create the socket is reported as the reason instead.
  base::UniqueFd socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return fmt::format("socket: {}", std::strerror(errno));
  // The socket option is set as a server socket would have it, so the repeated bind fails for the
  // same reasons the server's did.
  const int on = 1;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
    size = sizeof(*in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
    size = sizeof(*in4);
  }
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    return fmt::format("bind: {}", std::strerror(errno));
  }
  // The bind succeeded this time, so the cause cannot be named more precisely.
  return "the HTTP server could not start";
}

// The library's options. No document root: it serves no file of its own.
std::vector<std::string> ServerOptions(const std::string& address, const ListenerLimits& limits) {
  // The same client timeout bounds both a request in progress and an idle keep-alive connection.
  const auto timeoutMs = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.clientTimeout).count());
  // The library takes a flat list that alternates option names and values.
  return {
      "listening_ports", address,
      "num_threads", std::to_string(limits.threads),
      "connection_queue", std::to_string(limits.waitingConnections),
      "request_timeout_ms", timeoutMs,
      "keep_alive_timeout_ms", timeoutMs,
      "enable_keep_alive", "yes",
      "max_request_size", std::to_string(limits.maxRequestHeadBytes),
  };
}

// The library would write its complaints about clients to standard error,
// beside the miner's JSON log; a bad request is the client's business.
int SilenceLibraryLog(const mg_connection*, const char*) { return 1; }

void Send(mg_connection* connection, const Answer& answer, bool withBody) {
  mg_response_header_start(connection, answer.status);
  for (const auto& [name, value] : Routes::SafetyHeaders()) {
    mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
  }
  for (const auto& [name, value] : answer.headers) {
    mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
  }
  if (!answer.contentType.empty()) {
    mg_response_header_add(connection, "Content-Type", answer.contentType.c_str(), -1);
  }
  // Content-Length is the body's length even for HEAD, which sends the same headers with no body.
  const std::string length = std::to_string(answer.body.size());
  mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
  mg_response_header_send(connection);
  // Nothing is written for HEAD or for an empty body such as a refusal's.
  if (withBody && !answer.body.empty()) mg_write(connection, answer.body.data(), answer.body.size());
}

}  // namespace

base::Result<std::unique_ptr<StatusListener>> StatusListener::Start(const std::string& address,
                                                                    ListenerContent content,
                                                                    ListenerLimits limits) {
  const auto parsed = base::ParseListenAddress(address);
  if (!parsed) {
    return base::Fail(fmt::format(
        "{} is not <IPv4 address>:<port> or [<IPv6 address>]:<port>", address));
  }
  // IPv6 is refused up front when the library lacks it, rather than failing later at bind with a
  // vaguer reason.
  if (parsed->family == AF_INET6 && mg_check_feature(kIPv6Feature) == 0) {
    return base::Fail("this build's HTTP server (CivetWeb) has no IPv6 support: use an IPv4 address");
  }
  std::unique_ptr<StatusListener> listener(new StatusListener());
  const std::vector<std::string> options = ServerOptions(address, limits);
  std::vector<const char*> optionTexts;
  // The C option array points into options, which outlives mg_start, and ends with the null the
  // library expects.
  for (const auto& option : options) optionTexts.push_back(option.c_str());
  optionTexts.push_back(nullptr);
  mg_callbacks callbacks{};
  callbacks.log_message = SilenceLibraryLog;
  listener->server_ = mg_start(&callbacks, nullptr, optionTexts.data());
  // A null server is taken as a bind failure, and the reason is found by binding again.
  if (!listener->server_) return base::Fail(WhyBindFails(*parsed));

  mg_server_port port{};
  if (mg_get_server_ports(listener->server_, 1, &port) != 1) {
    return base::Fail("the HTTP server names no port");
  }
  // For port 0 this is the port the system chose, which the URL and the Host rule both need.
  listener->port_ = port.port;
  // The routes check that requests name this port, which for port 0 is
  // known only now.
  listener->routes_ = std::make_unique<Routes>(content, OwnHost(parsed->host, port.port));
  // The handler is registered only after routes_ exists, so it never meets a null routes_.
  mg_set_request_handler(listener->server_, "/", &StatusListener::HandleRequest, listener.get());
  // IPv6 hosts are bracketed so that the colon before the port stays unambiguous in the URL.
  const std::string host = parsed->family == AF_INET6 ? "[" + parsed->host + "]" : parsed->host;
  listener->url_ = fmt::format("http://{}:{}", host, port.port);
  return listener;
}

StatusListener::StatusListener() = default;

StatusListener::~StatusListener() {
  if (server_) mg_stop(server_);
}

int StatusListener::HandleRequest(mg_connection* connection, void* listener) {
  const mg_request_info* request = mg_get_request_info(connection);
  // Absent values become empty strings: an empty Host fails the Host rule, and an empty
  // Authorization fails the token.
  const char* path = request->local_uri_raw ? request->local_uri_raw : "";
  const char* host = mg_get_header(connection, "Host");
  const char* authorization = mg_get_header(connection, "Authorization");
  const std::string_view method = request->request_method;
  const Answer answer = static_cast<const StatusListener*>(listener)->routes_->AnswerTo(
      method, path, host ? host : "", authorization ? authorization : "");
  Send(connection, answer, method != "HEAD");
  // Returning the HTTP status tells the library the request was answered here.
  return answer.status;
}

}  // namespace korvane::status
