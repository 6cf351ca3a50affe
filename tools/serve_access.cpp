#include "serve_access.h"

#include <sys/random.h>

#include <cstdio>

std::string ServeAccess::NewToken() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  std::string token;
  for (const unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

bool SameSecret(std::string_view given, std::string_view secret) {
  unsigned difference = given.size() != secret.size() ? 1 : 0;
  for (size_t i = 0; i < secret.size(); ++i)
    difference |= static_cast<unsigned char>(secret[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  return difference == 0;
}

int ServeAccess::Refusal(const httplib::Request& request, std::string* why) const {
  const std::string host = request.get_header_value("Host");
  // A page of another site may post forms here; the browser names it.
  const std::string origin = request.get_header_value("Origin");
  if (request.method == "POST" && !origin.empty() && origin != "http://" + host) {
    *why = "actions are taken only from the view's own page";
    return 403;
  }
  if (token_.empty()) {
    const std::string port = ":" + std::to_string(port_);
    if (host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port) return 0;
    *why = "this view answers only to 127.0.0.1" + port;
    return 403;
  }
  std::string given = request.get_param_value("token");
  const std::string authorization = request.get_header_value("Authorization");
  if (given.empty() && authorization.starts_with("Bearer ")) given = authorization.substr(7);
  if (given.empty()) {
    *why = "this view needs its token: ?token=T or an \"Authorization: Bearer T\" header";
    return 401;
  }
  if (SameSecret(given, token_)) return 0;
  *why = "wrong token";
  return 403;
}
