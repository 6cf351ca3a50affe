// Who may use a served view: with a token, only requests that carry it (as
// ?token= or an "Authorization: Bearer" header); without one, only pages of
// the loopback address itself, so that neither another machine nor a web
// site that renames itself to 127.0.0.1 reaches the cameras.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

class ServeAccess {
 public:
  ServeAccess(std::string token, int port) : token_(std::move(token)), port_(port) {}

  // The port the server is bound to, which the Host of a request names.
  void SetPort(int port) { port_ = port; }
  // A fresh token of 128 random bits, in hex.
  static std::string NewToken();
  // 0 when the request may be answered, else the status to refuse it with
  // (401: no token, 403: a wrong one or a foreign page); *why says why.
  int Refusal(const httplib::Request& request, std::string* why) const;

 private:
  std::string token_;
  int port_;
};

// Whether the two are the same, in a time that does not tell how much of
// them matched.
bool SameSecret(std::string_view given, std::string_view secret);
