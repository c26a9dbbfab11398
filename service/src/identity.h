// The identity stand-in: accounts with salted slow password hashes, the endpoints the identity
// SDK calls in emulator mode, ID tokens signed with the service's own key (HMAC-SHA256 JWT),
// revocable refresh tokens, and the single-use codes of the desktop sign-in.
//
// Thread-safe: every method may be called from any thread (the database lock is taken inside,
// and never held while a password is hashed).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "config.h"
#include "db.h"
#include "util.h"

namespace mirevo::service {

struct AuthUser {
  std::string id;
  std::string email;
  std::string display_name;
};

enum class TokenProblem { Missing, Invalid, Expired };

class Identity {
 public:
  // Loads the signing key from `<data_dir>/token-signing.key`, creating it (mode 0600) on first
  // start.
  Identity(Db& db, const Config& config);

  // `/identitytoolkit.googleapis.com/...` and `/securetoken.googleapis.com/...`.
  HttpResponse handle(const HttpRequest& request);

  // Checks signature, audience, issuer and expiry of a bearer ID token, and that its user exists.
  std::variant<AuthUser, TokenProblem> verify_id_token(std::string_view token);
  // Same, from an `Authorization: Bearer …` header value.
  std::variant<AuthUser, TokenProblem> verify_bearer(std::string_view header);

  // Password sign-in with the lock-out rule. On failure returns the identity error code
  // (INVALID_LOGIN_CREDENTIALS, TOO_MANY_ATTEMPTS_TRY_LATER, INVALID_EMAIL, MISSING_PASSWORD).
  std::variant<AuthUser, std::string> password_sign_in(const std::string& email,
                                                       const std::string& password);

  // A fresh single-use code for the desktop sign-in deep link.
  std::string issue_desktop_code(const std::string& user_id);
  // Consumes a code: the custom token and e-mail, or nothing for an unknown, used or expired one.
  std::optional<std::pair<std::string, std::string>> exchange_desktop_code(const std::string& code);

  // Ends every refresh token of a user (their ID tokens still run out at their expiry).
  void revoke_refresh_tokens(const std::string& user_id);

  std::optional<AuthUser> find_user(const std::string& user_id);

 private:
  HttpResponse sign_up(const nlohmann::json& body);
  HttpResponse sign_in_with_password(const nlohmann::json& body);
  HttpResponse sign_in_with_custom_token(const nlohmann::json& body);
  HttpResponse lookup(const nlohmann::json& body);
  HttpResponse update(const nlohmann::json& body);
  HttpResponse refresh(const HttpRequest& request);

  std::string sign(const nlohmann::json& header, const nlohmann::json& payload) const;
  std::optional<nlohmann::json> verified_payload(std::string_view token) const;
  std::string id_token(const AuthUser& user, const std::string& provider,
                       std::int64_t auth_time_s) const;
  std::string custom_token(const std::string& user_id) const;
  std::string new_refresh_token(const std::string& user_id, const std::string& provider);
  nlohmann::json sign_in_reply(const AuthUser& user, const std::string& provider,
                               std::string_view kind);
  std::string hash_password(const std::string& password) const;

  Db& db_;
  const Config& config_;
  std::string key_;
  std::string dummy_hash_;  // verified against for unknown e-mails, so timing tells nothing
};

}  // namespace mirevo::service
