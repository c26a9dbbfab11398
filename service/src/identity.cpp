/*
 * Serves the account endpoints the identity SDK calls, plus the token refresh, and issues and
 * checks the tokens they hand out. `handle` routes each POST to one private handler, and each
 * handler reads and writes the users, refresh_tokens and desktop_codes tables through the shared
 * `Db`. ID and custom tokens are compact JWTs MACed with the key that `load_or_create_key` keeps
 * in the data directory, so `sign` and `verified_payload` must use the same `key_`. Refresh tokens
 * and desktop codes are stored only as SHA-256 hashes, so the plain value exists only in the reply
 * that issues it. Password hashing and verifying run outside `db_.lock()`, and each database step
 * takes the lock only for its own statements.
 */
#include "identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "log.h"

namespace mirevo::service {

namespace {

// Custom tokens carry this audience and ID tokens carry the project id, so a token of one kind
// fails the audience check of the other.
constexpr const char* kCustomTokenAudience =
    "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit";

// Builds the error body shape the SDK parses: `error.code` repeats the HTTP status, and the
// message appears both at the top and inside a one-element `errors` array. Status defaults to 400.
HttpResponse identity_error(std::string_view message, int status = 400) {
  return json_reply(
      status,
      {{"error",
        {{"code", status},
         {"message", message},
         {"errors", {{{"message", message}, {"reason", "invalid"}, {"domain", "global"}}}}}}});
}

// A missing member and a member of any other JSON type both come back as "", so callers treat a
// wrongly typed field as absent.
std::string text_member(const nlohmann::json& body, const char* name) {
  const auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts exactly one '@' with at least one non-whitespace, non-'@' character on each side, up to
// 254 bytes. Further address syntax is not checked.
bool plausible_email(const std::string& email) {
  static const std::regex pattern("^[^@\\s]+@[^@\\s]+$");
  return email.size() <= 254 && std::regex_match(email, pattern);
}

// O_EXCL makes creation succeed for one opener only. If the file already exists, that open fails
// and the existing key is read instead, so a key is never overwritten.
std::string load_or_create_key(const std::string& data_dir) {
  const std::string path = data_dir + "/token-signing.key";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
    crypto_auth_hmacsha256_keygen(reinterpret_cast<unsigned char*>(key.data()));
    // The key is synced to disk before it signs anything, so a crash cannot leave tokens signed
    // with a key that later fails to load.
    if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
        ::fsync(fd) != 0) {
      fatal("no se pudo escribir la clave de firma");
    }
    ::close(fd);
    log_line("info", "signing_key_created");
    return key;
  }
  // Reached when the file already exists. Any other failure of the first open also ends up here.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal("no se pudo abrir la clave de firma");
  struct stat st {};
  // `077` selects the group and other permission bits. Any of them set, for example mode 0644, is
  // narrowed to 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
    ::fchmod(fd, 0600);  // never leave the key readable by others
  }
  std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
  // A short file is rejected: the read must return exactly the key length.
  if (::read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    fatal("clave de firma incompleta");
  }
  ::close(fd);
  return key;
}

}  // namespace

// `dummy_hash_` is made with the same cost settings as real hashes, so verifying against it takes
// about as long as verifying a real account.
Identity::Identity(Db& db, const Config& config)
    : db_(db), config_(config), key_(load_or_create_key(config.data_dir)) {
  dummy_hash_ = hash_password(random_token(16));
}

// The memory limit is configured in KiB and libsodium takes bytes: 65536 KiB becomes 67108864. The
// resulting string holds the salt and cost parameters, so later verification needs nothing else.
std::string Identity::hash_password(const std::string& password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), config_.pwhash_opslimit,
                        static_cast<std::size_t>(config_.pwhash_memlimit_kib) * 1024) != 0) {
    fatal("sin memoria para el hash de contraseña");
  }
  return out;
}

// Produces `base64url(header).base64url(payload).base64url(mac)`, with the MAC taken over the
// first two parts joined by the dot. `verified_payload` recomputes exactly that span.
std::string Identity::sign(const nlohmann::json& header, const nlohmann::json& payload) const {
  const std::string signing_input =
      base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(signing_input.data()),
                         signing_input.size(), reinterpret_cast<const unsigned char*>(key_.data()));
  return signing_input + "." +
         base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

// Splits at the first and the last dot. A token with no dot, or with only one, has `second ==
// first` and is refused before any decoding.
std::optional<nlohmann::json> Identity::verified_payload(std::string_view token) const {
  const auto first = token.find('.');
  const auto second = token.rfind('.');
  if (first == std::string_view::npos || second == first) return std::nullopt;
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto mac = base64url_decode(token.substr(second + 1));
  // The MAC must decode to exactly the HMAC-SHA256 output length, or verification is not
  // attempted.
  if (!header_text || !payload_text || !mac || mac->size() != crypto_auth_hmacsha256_BYTES) {
    return std::nullopt;
  }
  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  // Only our own algorithm: a token naming "none" or another algorithm is refused outright.
  if (!header.is_object() || header.value("alg", "") != "HS256") return std::nullopt;
  // The signature is checked over the raw token text, not over re-encoded JSON, so any byte change
  // in header or payload fails here.
  const std::string_view signing_input = token.substr(0, second);
  if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac->data()),
                                    reinterpret_cast<const unsigned char*>(signing_input.data()),
                                    signing_input.size(),
                                    reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
    return std::nullopt;
  }
  // The payload is parsed only after the MAC matches.
  auto payload = nlohmann::json::parse(*payload_text, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

// `auth_time_s` is passed in rather than taken from `now`, so a refresh can keep the original
// sign-in time while `iat` and `exp` move forward. With a TTL of 3600 and now = 1000, exp is 4600.
std::string Identity::id_token(const AuthUser& user, const std::string& provider,
                               std::int64_t auth_time_s) const {
  const std::int64_t now = now_ms() / 1000;
  nlohmann::json payload = {
      {"iss", "https://securetoken.google.com/" + config_.project_id},
      {"aud", config_.project_id},
      {"auth_time", auth_time_s},
      {"user_id", user.id},
      {"sub", user.id},
      {"iat", now},
      {"exp", now + config_.id_token_ttl_s},
      {"email", user.email},
      {"email_verified", false},
      {"firebase", {{"identities", {{"email", {user.email}}}}, {"sign_in_provider", provider}}}};
  // The `name` claim is left out, not sent empty, when the user has no display name.
  if (!user.display_name.empty()) payload["name"] = user.display_name;
  return sign({{"alg", "HS256"}, {"typ", "JWT"}}, payload);
}

// Valid for one hour from issue. The issuer doubles as the subject, and the user id travels in
// `uid`.
std::string Identity::custom_token(const std::string& user_id) const {
  const std::int64_t now = now_ms() / 1000;
  const std::string issuer = "mirevo-service@" + config_.project_id + ".local";
  return sign({{"alg", "HS256"}, {"typ", "JWT"}}, {{"aud", kCustomTokenAudience},
                                                   {"iat", now},
                                                   {"exp", now + 3600},
                                                   {"iss", issuer},
                                                   {"sub", issuer},
                                                   {"uid", user_id}});
}

// Takes the lock itself, so callers need not hold it. Because the mutex is recursive, a caller
// that already holds it can still call this.
std::optional<AuthUser> Identity::find_user(const std::string& user_id) {
  auto guard = db_.lock();
  auto q = db_.prepare("SELECT id, email, display_name FROM users WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return AuthUser{q.text(0), q.text(1), q.text(2)};
}

// The checks run in order of cost: signature, then claims, then expiry, and the database lookup
// last. A token whose user was deleted reports Invalid, not Expired.
std::variant<AuthUser, TokenProblem> Identity::verify_id_token(std::string_view token) {
  if (token.empty()) return TokenProblem::Missing;
  const auto payload = verified_payload(token);
  if (!payload) return TokenProblem::Invalid;
  const auto& p = *payload;
  if (p.value("aud", "") != config_.project_id ||
      p.value("iss", "") != "https://securetoken.google.com/" + config_.project_id ||
      !p.contains("exp") || !p["exp"].is_number_integer() || !p.contains("sub") ||
      !p["sub"].is_string()) {
    return TokenProblem::Invalid;
  }
  // Expiry is compared in seconds. A token whose `exp` equals the current second already counts as
  // expired.
  if (p["exp"].get<std::int64_t>() <= now_ms() / 1000) return TokenProblem::Expired;
  auto user = find_user(p["sub"].get<std::string>());
  if (!user) return TokenProblem::Invalid;
  return *user;
}

// A header of exactly "Bearer " with nothing after it is too short and reports Missing, as does
// any other scheme.
std::variant<AuthUser, TokenProblem> Identity::verify_bearer(std::string_view header) {
  constexpr std::string_view prefix = "Bearer ";
  if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) {
    return TokenProblem::Missing;
  }
  return verify_id_token(header.substr(prefix.size()));
}

// Only the hash is stored, so the returned value cannot be recovered from the database later.
std::string Identity::new_refresh_token(const std::string& user_id, const std::string& provider) {
  const std::string token = random_token(32);
  auto guard = db_.lock();
  db_.prepare(
         "INSERT INTO refresh_tokens (token_hash, user_id, provider, created_at_ms) "
         "VALUES (?, ?, ?, ?)")
      .bind(1, sha256(token))
      .bind(2, user_id)
      .bind(3, provider)
      .bind(4, now_ms())
      .run();
  return token;
}

// Rows already revoked are left alone, so each token keeps its first revocation time.
void Identity::revoke_refresh_tokens(const std::string& user_id) {
  auto guard = db_.lock();
  db_.prepare(
         "UPDATE refresh_tokens SET revoked_at_ms = ? WHERE user_id = ? AND revoked_at_ms IS NULL")
      .bind(1, now_ms())
      .bind(2, user_id)
      .run();
}

// Each successful sign-in inserts a new refresh token row, and `auth_time` is the current second.
nlohmann::json Identity::sign_in_reply(const AuthUser& user, const std::string& provider,
                                       std::string_view kind) {
  nlohmann::json reply = {{"kind", kind},
                          {"localId", user.id},
                          {"email", user.email},
                          {"idToken", id_token(user, provider, now_ms() / 1000)},
                          {"refreshToken", new_refresh_token(user.id, provider)},
                          {"expiresIn", std::to_string(config_.id_token_ttl_s)},
                          {"registered", true}};
  // An empty name would hide the e-mail fallback of the interface.
  if (!user.display_name.empty()) reply["displayName"] = user.display_name;
  return reply;
}

// The method check comes before routing, so a GET to an unknown path gets 405, not 404. The
// refresh path is routed before JSON parsing because its body may be form-encoded.
HttpResponse Identity::handle(const HttpRequest& request) {
  if (request.method != "POST") return identity_error("METHOD_NOT_ALLOWED", 405);
  if (request.path == "/securetoken.googleapis.com/v1/token") return refresh(request);
  constexpr std::string_view prefix = "/identitytoolkit.googleapis.com/v1/accounts:";
  if (request.path.rfind(prefix, 0) != 0) return identity_error("NOT_FOUND", 404);
  const std::string operation = request.path.substr(prefix.size());
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return identity_error("INVALID_JSON_PAYLOAD");
  if (operation == "signUp") return sign_up(body);
  if (operation == "signInWithPassword") return sign_in_with_password(body);
  if (operation == "signInWithCustomToken") return sign_in_with_custom_token(body);
  if (operation == "lookup") return lookup(body);
  if (operation == "update") return update(body);
  // Federated and other sign-in methods cannot work offline: the SDK reports them as not enabled.
  return identity_error("OPERATION_NOT_ALLOWED");
}

// Addresses are lower-cased first, so lookups and the uniqueness check ignore ASCII case.
HttpResponse Identity::sign_up(const nlohmann::json& body) {
  const std::string email = lower_ascii(text_member(body, "email"));
  const std::string password = text_member(body, "password");
  // A body with neither field reports OPERATION_NOT_ALLOWED instead of a missing-field error.
  if (email.empty() && password.empty()) return identity_error("OPERATION_NOT_ALLOWED");
  if (email.empty()) return identity_error("MISSING_EMAIL");
  if (password.empty()) return identity_error("MISSING_PASSWORD");
  if (!plausible_email(email)) return identity_error("INVALID_EMAIL");
  {
    auto guard = db_.lock();
    auto q = db_.prepare("SELECT 1 FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) return identity_error("EMAIL_EXISTS");
  }
  // Minimum length is counted by `utf8_length`, the maximum in bytes, so both a short and an
  // oversized password get the same message.
  if (utf8_length(password) < 6 || password.size() > 4096) {
    return identity_error("WEAK_PASSWORD : Password should be at least 6 characters");
  }
  const std::string hash = hash_password(password);
  // An absent display name is "" here, and `bind_opt` stores it as NULL.
  AuthUser user{random_hex(14), email, text_member(body, "displayName")};
  {
    auto guard = db_.lock();
    // Checked again under the lock: two sign-ups for one address may race through the hash.
    auto q = db_.prepare("SELECT 1 FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) return identity_error("EMAIL_EXISTS");
    db_.prepare(
           "INSERT INTO users (id, email, password_hash, display_name, created_at_ms, "
           "last_login_at_ms) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, user.id)
        .bind(2, user.email)
        .bind(3, hash)
        .bind_opt(4, user.display_name)
        .bind(5, now_ms())
        .bind(6, now_ms())
        .run();
  }
  log_line("info", "account_created", {{"user", user.id}});
  auto reply = sign_in_reply(user, "password", "identitytoolkit#SignupNewUserResponse");
  // The sign-up reply does not carry the `registered` field that sign-in replies include.
  reply.erase("registered");
  return json_reply(200, reply);
}

// The lock-out check returns before any hash work. Every other path with a well-formed e-mail and
// password runs exactly one verify, against the real hash or the dummy.
std::variant<AuthUser, std::string> Identity::password_sign_in(const std::string& raw_email,
                                                               const std::string& password) {
  const std::string email = lower_ascii(raw_email);
  if (email.empty() || !plausible_email(email)) return std::string("INVALID_EMAIL");
  if (password.empty()) return std::string("MISSING_PASSWORD");
  std::optional<AuthUser> user;
  std::string hash = dummy_hash_;
  const std::int64_t now = now_ms();
  {
    auto guard = db_.lock();
    auto q = db_.prepare(
        "SELECT id, email, display_name, password_hash, locked_until_ms FROM users "
        "WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      // `locked_until_ms` later than now refuses the attempt without looking at the password, even
      // a correct one.
      if (q.integer(4) > now) return std::string("TOO_MANY_ATTEMPTS_TRY_LATER");
      user = AuthUser{q.text(0), q.text(1), q.text(2)};
      hash = q.text(3);
    }
  }
  const bool matches =
      password.size() <= 4096 &&
      crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  // Checked only after the verify, so an unknown e-mail takes as long as a wrong password.
  if (!user) return std::string("INVALID_LOGIN_CREDENTIALS");
  auto guard = db_.lock();
  // A success clears the failure count and the window start, so the next failure starts a fresh
  // window.
  if (matches) {
    db_.prepare(
           "UPDATE users SET failed_signins = 0, first_failure_ms = 0, last_login_at_ms = ? "
           "WHERE id = ?")
        .bind(1, now)
        .bind(2, user->id)
        .run();
    return *user;
  }
  // Failures count within one lock-out window; reaching the limit locks the account for a while,
  // whatever password comes next.
  const std::int64_t window_ms = config_.signin_lockout_s * 1000;
  // When the window has run out, the count restarts at 1 and the window starts now. With a window
  // of 300000 ms, first_failure_ms = 1000 and now = 400000, we get 301000 < 400000, so the count
  // resets. A zero window start always resets.
  db_.prepare(
         "UPDATE users SET "
         "failed_signins = CASE WHEN first_failure_ms + ? < ? THEN 1 ELSE failed_signins + 1 END, "
         "first_failure_ms = CASE WHEN first_failure_ms + ? < ? THEN ? ELSE first_failure_ms END "
         "WHERE id = ?")
      .bind(1, window_ms)
      .bind(2, now)
      .bind(3, window_ms)
      .bind(4, now)
      .bind(5, now)
      .bind(6, user->id)
      .run();
  // The count is read back after the update because the CASE may have reset it.
  auto q = db_.prepare("SELECT failed_signins FROM users WHERE id = ?");
  q.bind(1, user->id);
  if (q.step() && q.integer(0) >= config_.signin_max_failures) {
    db_.prepare(
           "UPDATE users SET locked_until_ms = ?, failed_signins = 0, first_failure_ms = 0 "
           "WHERE id = ?")
        .bind(1, now + window_ms)
        .bind(2, user->id)
        .run();
    log_line("warn", "signin_locked", {{"user", user->id}});
  }
  return std::string("INVALID_LOGIN_CREDENTIALS");
}

HttpResponse Identity::sign_in_with_password(const nlohmann::json& body) {
  const auto result = password_sign_in(text_member(body, "email"), text_member(body, "password"));
  if (const auto* code = std::get_if<std::string>(&result)) return identity_error(*code);
  return json_reply(200, sign_in_reply(std::get<AuthUser>(result), "password",
                                       "identitytoolkit#VerifyPasswordResponse"));
}

// The audience check refuses ID tokens here. `exp` and `uid` must have the right JSON types before
// they are read.
HttpResponse Identity::sign_in_with_custom_token(const nlohmann::json& body) {
  const auto payload = verified_payload(text_member(body, "token"));
  if (!payload || payload->value("aud", "") != kCustomTokenAudience ||
      !(*payload)["exp"].is_number_integer() || !(*payload)["uid"].is_string() ||
      (*payload)["exp"].get<std::int64_t>() <= now_ms() / 1000) {
    return identity_error("INVALID_CUSTOM_TOKEN");
  }
  const auto user = find_user((*payload)["uid"].get<std::string>());
  // A valid token for a deleted account reports USER_NOT_FOUND.
  if (!user) return identity_error("USER_NOT_FOUND");
  auto reply = sign_in_reply(*user, "custom", "identitytoolkit#VerifyCustomTokenResponse");
  reply["isNewUser"] = false;
  return json_reply(200, reply);
}

namespace {

// Missing and Invalid both map to INVALID_ID_TOKEN; only Expired has its own code.
HttpResponse token_problem_reply(TokenProblem problem) {
  if (problem == TokenProblem::Expired) return identity_error("TOKEN_EXPIRED");
  return identity_error("INVALID_ID_TOKEN");
}

}  // namespace

HttpResponse Identity::lookup(const nlohmann::json& body) {
  const auto verified = verify_id_token(text_member(body, "idToken"));
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) {
    return token_problem_reply(*problem);
  }
  const auto& user = std::get<AuthUser>(verified);
  // Both stay 0 if the row is gone between the token check and this query.
  std::int64_t created = 0, last_login = 0;
  {
    auto guard = db_.lock();
    auto q = db_.prepare("SELECT created_at_ms, last_login_at_ms FROM users WHERE id = ?");
    q.bind(1, user.id);
    if (q.step()) {
      created = q.integer(0);
      last_login = q.integer(1);
    }
  }
  nlohmann::json record = {
      {"localId", user.id},
      {"email", user.email},
      {"emailVerified", false},
      {"providerUserInfo",
       {{{"providerId", "password"},
         {"rawId", user.email},
         {"email", user.email},
         {"federatedId", user.email}}}},
      // Only its presence matters to the SDK (it marks a password account); never the hash.
      {"passwordHash", "UkVEQUNURUQ="},
      {"passwordUpdatedAt", created},
      {"createdAt", std::to_string(created)},
      {"lastLoginAt", std::to_string(last_login)},
      {"lastRefreshAt", iso8601(now_ms())}};
  // The name is set in two places: the account record and its single provider entry.
  if (!user.display_name.empty()) {
    record["displayName"] = user.display_name;
    record["providerUserInfo"][0]["displayName"] = user.display_name;
  }
  return json_reply(200, {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", {record}}});
}

// Hashing the new password happens before the lock is taken, keeping the lock short.
HttpResponse Identity::update(const nlohmann::json& body) {
  const auto verified = verify_id_token(text_member(body, "idToken"));
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) {
    return token_problem_reply(*problem);
  }
  AuthUser user = std::get<AuthUser>(verified);
  bool clear_name = false;
  if (const auto it = body.find("deleteAttribute"); it != body.end() && it->is_array()) {
    // DISPLAY_NAME in `deleteAttribute` wins over any `displayName` sent in the same body.
    for (const auto& a : *it) clear_name = clear_name || a == "DISPLAY_NAME";
  }
  std::optional<std::string> new_hash;
  const std::string password = text_member(body, "password");
  if (!password.empty()) {
    if (utf8_length(password) < 6 || password.size() > 4096) {
      return identity_error("WEAK_PASSWORD : Password should be at least 6 characters");
    }
    new_hash = hash_password(password);
  }
  {
    auto guard = db_.lock();
    if (clear_name) {
      user.display_name.clear();
    } else if (body.contains("displayName") && body["displayName"].is_string()) {
      user.display_name = body["displayName"].get<std::string>();
      // An overlong name returns before any write, so neither the name nor a new password is
      // stored.
      if (utf8_length(user.display_name) > 256) return identity_error("INVALID_DISPLAY_NAME");
    }
    // The name is written on every update, unchanged or not. An empty name is stored as NULL.
    db_.prepare("UPDATE users SET display_name = ? WHERE id = ?")
        .bind_opt(1, user.display_name)
        .bind(2, user.id)
        .run();
    if (new_hash) {
      db_.prepare("UPDATE users SET password_hash = ? WHERE id = ?")
          .bind(1, *new_hash)
          .bind(2, user.id)
          .run();
    }
  }
  nlohmann::json reply = {
      {"kind", "identitytoolkit#SetAccountInfoResponse"},
      {"localId", user.id},
      {"email", user.email},
      {"providerUserInfo", {{{"providerId", "password"}, {"federatedId", user.email}}}},
      {"passwordHash", "UkVEQUNURUQ="},
      {"emailVerified", false}};
  if (!user.display_name.empty()) reply["displayName"] = user.display_name;
  // Revocation runs before the new refresh token is inserted, so the session making the change
  // keeps a working token.
  if (new_hash) {
    // A new password ends every other session.
    revoke_refresh_tokens(user.id);
    reply["idToken"] = id_token(user, "password", now_ms() / 1000);
    reply["refreshToken"] = new_refresh_token(user.id, "password");
    reply["expiresIn"] = std::to_string(config_.id_token_ttl_s);
  }
  return json_reply(200, reply);
}

// A content type containing "json" is read as JSON; anything else is read as a form. A JSON body
// that is not an object leaves the map empty and fails the grant-type check.
HttpResponse Identity::refresh(const HttpRequest& request) {
  std::map<std::string, std::string> form;
  if (request.content_type.find("json") != std::string::npos) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object()) {
      form["grant_type"] = text_member(body, "grant_type");
      form["refresh_token"] = text_member(body, "refresh_token");
    }
  } else {
    form = parse_form(request.body);
  }
  // `operator[]` inserts "" for a missing key, so an absent grant_type or token reaches the normal
  // error replies.
  if (form["grant_type"] != "refresh_token") return identity_error("INVALID_GRANT_TYPE");
  const std::string token = form["refresh_token"];
  if (token.empty()) return identity_error("MISSING_REFRESH_TOKEN");
  std::string user_id, provider;
  std::int64_t auth_time_ms = 0;
  {
    auto guard = db_.lock();
    auto q = db_.prepare(
        "SELECT user_id, provider, created_at_ms FROM refresh_tokens "
        "WHERE token_hash = ? AND revoked_at_ms IS NULL");
    q.bind(1, sha256(token));
    if (!q.step()) return identity_error("INVALID_REFRESH_TOKEN");
    user_id = q.text(0);
    provider = q.text(1);
    // The token's creation time becomes `auth_time`, so refreshed ID tokens keep the time of the
    // original sign-in.
    auth_time_ms = q.integer(2);
  }
  const auto user = find_user(user_id);
  if (!user) return identity_error("USER_NOT_FOUND");
  const std::string id = id_token(*user, provider, auth_time_ms / 1000);
  // The same refresh token is returned, not a new one. `access_token` and `id_token` carry the
  // same value.
  return json_reply(200, {{"access_token", id},
                          {"expires_in", std::to_string(config_.id_token_ttl_s)},
                          {"token_type", "Bearer"},
                          {"refresh_token", token},
                          {"id_token", id},
                          {"user_id", user->id},
                          {"project_id", config_.project_id}});
}

std::string Identity::issue_desktop_code(const std::string& user_id) {
  const std::string code = random_token(24);
  auto guard = db_.lock();
  // The expiry is in milliseconds: a TTL of 120 s gives now + 120000.
  db_.prepare("INSERT INTO desktop_codes (code_hash, user_id, expires_at_ms) VALUES (?, ?, ?)")
      .bind(1, sha256(code))
      .bind(2, user_id)
      .bind(3, now_ms() + config_.desktop_code_ttl_s * 1000)
      .run();
  return code;
}

std::optional<std::pair<std::string, std::string>> Identity::exchange_desktop_code(
    const std::string& code) {
  // Empty or oversized codes are refused before hashing or taking the lock.
  if (code.empty() || code.size() > 256) return std::nullopt;
  std::string user_id;
  {
    auto guard = db_.lock();
    const std::int64_t now = now_ms();
    // One statement marks the code used, so two exchanges of one code cannot both succeed.
    db_.prepare(
           "UPDATE desktop_codes SET used_at_ms = ? "
           "WHERE code_hash = ? AND used_at_ms IS NULL AND expires_at_ms > ?")
        .bind(1, now)
        .bind(2, sha256(code))
        .bind(3, now)
        .run();
    // `changes()` reports the connection's last statement, so it must be read under the same lock
    // as the UPDATE. Exactly one changed row means this call claimed the code.
    if (db_.changes() != 1) return std::nullopt;
    auto q = db_.prepare("SELECT user_id FROM desktop_codes WHERE code_hash = ?");
    q.bind(1, sha256(code));
    if (!q.step()) return std::nullopt;
    user_id = q.text(0);
    // Housekeeping removes codes whose expiry is more than a day (86400000 ms) in the past, used
    // or not.
    db_.prepare("DELETE FROM desktop_codes WHERE expires_at_ms < ?").bind(1, now - 86400000).run();
  }
  // The reply pairs a one-hour custom token with the user's e-mail.
  const auto user = find_user(user_id);
  if (!user) return std::nullopt;
  return std::make_pair(custom_token(user->id), user->email);
}

}  // namespace mirevo::service
