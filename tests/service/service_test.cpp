// Black-box tests of the local meeting service over real HTTP and WebSocket.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "service_client.h"

using namespace mirevo::service::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fields from a sign-up reply: the account id, the email, the id token sent as bearer, and the
// refresh token later posted to the token endpoint.
struct Account {
  std::string id;
  std::string email;
  std::string id_token;
  std::string refresh_token;
};

// Sign-up and sign-in follow the identity service's path shape; the tests never vary the key
// parameter.
const char* kSignUp = "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k";
const char* kSignIn = "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k";

// Creates an account and returns its tokens. A failed sign-up is reported by the status check and
// leaves empty strings, so the test goes on and fails at the first call that needs them; later
// sign-ins reuse the default password secreto1.
Account sign_up(int port, const std::string& email, const std::string& password = "secreto1") {
  const auto r =
      request(port, "POST", kSignUp,
              json{{"email", email}, {"password", password}, {"returnSecureToken", true}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  const auto j = r.json();
  return {j.value("localId", ""), email, j.value("idToken", ""), j.value("refreshToken", "")};
}

using Env = std::map<std::string, std::string>;

// An empty token still yields the header, with nothing after "Bearer ".
Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// A request that must answer `status`; returns the parsed body (null for an empty one).
json call(int port, const std::string& token, const std::string& method, const std::string& path,
          const json& body, int status) {
  // A null body sends no body at all, which GET, DELETE and the bodiless POSTs use.
  const auto r =
      request(port, method, path, body.is_null() ? std::string() : body.dump(), bearer(token));
  EXPECT_EQ(r.status, status) << method << " " << path << " → " << r.body;
  // An empty reply such as a 204 becomes JSON null instead of a parse error.
  return r.body.empty() ? json() : r.json();
}

std::string identity_error(const Reply& r) {
  // Identity errors carry their code in error.message, which is what the tests compare.
  return r.json()["error"].value("message", "");
}

// A tampered or foreign token: same shape, different content.
std::string with_payload(const std::string& token, const std::string& payload_json) {
  // a and b are the first and last dots, so the header with its dot and the signature with its dot
  // are kept and only the middle part is replaced.
  const auto a = token.find('.');
  const auto b = token.rfind('.');
  std::string encoded;
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned value = 0;
  int bits = 0;
  // Encodes base64url without padding, the encoding of token parts: bytes enter value eight bits
  // at a time and leave six at a time. For "{}" (0x7B 0x7D) the first twelve bits give "e3", and
  // the last four, padded with two zero bits, give "0", so the payload becomes "e30".
  for (const unsigned char c : payload_json) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      encoded += alphabet[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) encoded += alphabet[(value << (6 - bits)) & 63];
  return token.substr(0, a + 1) + encoded + token.substr(b);
}

// Opens the service's database file directly to place or change rows the API cannot create; the
// five-second busy timeout lets the statement wait while the running service holds a lock, and a
// failure prints SQLite's error text.
void sql(const std::string& data_dir, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir + "/mirevo.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

json wait_for_status(int port, const std::string& token, const std::string& meeting_id,
                     const std::string& status) {
  json m;
  // Polls every 50 ms for up to 600 tries, about 30 seconds, because analysis goes on in the
  // background after the request that started it has answered.
  for (int i = 0; i < 600; ++i) {
    m = call(port, token, "GET", "/api/v1/meetings/" + meeting_id, nullptr, 200);
    if (m.value("status", "") == status) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "meeting never reached " << status << ": " << m.dump();
  return m;
}

// gtest builds a new fixture for each test, so each test works with its own ServiceProcess object
// and its port.
class Service : public ::testing::Test {
 protected:
  ServiceProcess service_;
  int port() const { return service_.port(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identity

TEST_F(Service, SignUpValidatesLikeTheIdentityServiceAndStoresEmailsLowerCased) {
  // The account is made with mixed case; the EMAIL_EXISTS case uses the lower-cased address and
  // the sign-in a third casing, so addresses are matched and stored lower-cased. "corta" has five
  // characters, one below the minimum in the expected message.
  sign_up(port(), "Ana@Example.com");
  struct Case {
    json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"password", "secreto1"}}, "MISSING_EMAIL"},
      {{{"email", "x@example.com"}}, "MISSING_PASSWORD"},
      {{{"email", "sin-arroba"}, {"password", "secreto1"}}, "INVALID_EMAIL"},
      {{{"email", "ana@example.com"}, {"password", "secreto1"}}, "EMAIL_EXISTS"},
      {{{"email", "nuevo@example.com"}, {"password", "corta"}},
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      {{{"returnSecureToken", true}}, "OPERATION_NOT_ALLOWED"},
  };
  // Each invalid body gets 400 and the error code the identity service would give.
  for (const auto& c : cases) {
    const auto r = request(port(), "POST", kSignUp, c.body.dump());
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(identity_error(r), c.error) << c.body;
  }
  const auto r = request(port(), "POST", kSignIn,
                         json{{"email", "ANA@example.com"}, {"password", "secreto1"}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["email"], "ana@example.com");
}

// An unknown address and a wrong password get the same code, so replies do not reveal which
// accounts exist; after five wrong passwords the next attempt fails even with the right one.
TEST_F(Service, WrongPasswordAndUnknownAccountLookAlikeThenTheAccountLocks) {
  sign_up(port(), "bea@example.com");
  auto attempt = [&](const std::string& email, const std::string& password) {
    return request(port(), "POST", kSignIn, json{{"email", email}, {"password", password}}.dump());
  };
  EXPECT_EQ(identity_error(attempt("nadie@example.com", "secreto1")), "INVALID_LOGIN_CREDENTIALS");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(identity_error(attempt("bea@example.com", "mal-" + std::to_string(i))),
              "INVALID_LOGIN_CREDENTIALS");
  }
  // Locked for a while: even the right password is refused.
  EXPECT_EQ(identity_error(attempt("bea@example.com", "secreto1")), "TOO_MANY_ATTEMPTS_TRY_LATER");
}

TEST_F(Service, LookupUpdateRefreshAndRevocation) {
  const auto a = sign_up(port(), "carla@example.com");
  // A display name set through accounts:update shows in the lookup reply and in /auth/me, where
  // its two words become first_name and last_name.
  auto r = request(
      port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:update?key=k",
      json{{"idToken", a.id_token}, {"displayName", "Carla Gómez"}, {"returnSecureToken", true}}
          .dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["displayName"], "Carla Gómez");

  r = request(port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k",
              json{{"idToken", a.id_token}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto user = r.json()["users"][0];
  EXPECT_EQ(user["localId"], a.id);
  EXPECT_EQ(user["displayName"], "Carla Gómez");
  EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "password");
  EXPECT_TRUE(user.contains("passwordHash"));

  const auto me = call(port(), a.id_token, "GET", "/api/v1/auth/me", nullptr, 200);
  EXPECT_EQ(
      me, (json{{"email", "carla@example.com"}, {"first_name", "Carla"}, {"last_name", "Gómez"}}));

  // The refresh request is form-encoded, not JSON; its reply gives the new id token both as
  // id_token and as access_token, and the API accepts it at once.
  const std::string refresh_body = "grant_type=refresh_token&refresh_token=" + a.refresh_token;
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r = request(port(), "POST", "/securetoken.googleapis.com/v1/token?key=k", refresh_body, form);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string renewed = r.json()["id_token"];
  EXPECT_EQ(r.json()["access_token"], renewed);
  EXPECT_EQ(r.json()["user_id"], a.id);
  call(port(), renewed, "GET", "/api/v1/auth/me", nullptr, 200);

  // Logout with the renewed token revokes the refresh token issued at sign-up, so the same refresh
  // body is now refused with INVALID_REFRESH_TOKEN.
  call(port(), renewed, "POST", "/api/v1/auth/logout", nullptr, 204);
  r = request(port(), "POST", "/securetoken.googleapis.com/v1/token?key=k", refresh_body, form);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(identity_error(r), "INVALID_REFRESH_TOKEN");
}

// Each malformed, forged or foreign token gets 401 with a text detail, while the genuine token of
// the same account still gets 200.
TEST_F(Service, BearerTokensAreVerified) {
  const auto a = sign_up(port(), "dani@example.com");
  const auto b = sign_up(port(), "eva@example.com");
  // A second service keeps its own data and signing key; signing up the same address there gives a
  // well-formed token that this service did not sign.
  ServiceProcess other;  // another installation: its own signing key
  const auto foreign = sign_up(other.port(), "dani@example.com");

  // Claims shaped like a genuine token's but naming the first account as subject, grafted onto
  // other tokens below.
  const auto payload_of_b = json{
      {"iss", "https://securetoken.google.com/mirevo-local"},
      {"aud", "mirevo-local"},
      {"sub", a.id},
      {"user_id", a.id},
      {"exp", 4102444800},
      {"iat", 1},
      {"auth_time", 1}}.dump();
  // A fixed header text, then the forged payload and the original signature; the case below cuts
  // it after its last dot, leaving an empty signature part.
  const std::string none_alg = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0" +
                               with_payload(a.id_token, payload_of_b).substr(a.id_token.find('.'));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "sin token"},
      {"abc", "no es un JWT"},
      {with_payload(b.id_token, payload_of_b), "carga de otro usuario con la firma de b"},
      {none_alg.substr(0, none_alg.rfind('.') + 1), "alg none sin firma"},
      {foreign.id_token, "firmado por otra instalación"},
      {a.id_token.substr(0, a.id_token.size() - 2) + "AA", "firma alterada"},
  };
  for (const auto& [token, why] : cases) {
    const auto r =
        request(port(), "GET", "/api/v1/spaces", "", token.empty() ? Headers{} : bearer(token));
    EXPECT_EQ(r.status, 401) << why;
    EXPECT_TRUE(r.json()["detail"].is_string()) << why;
  }
  // The genuine token still passes, so each refusal above comes from the change made in its case.
  EXPECT_EQ(request(port(), "GET", "/api/v1/spaces", "", bearer(a.id_token)).status, 200);
}

TEST(ServiceExpiry, ExpiredIdTokensAreRefusedEverywhere) {
  // A one-second token lifetime and a 2.2-second wait make the token expire while the meeting
  // created with it remains.
  ServiceProcess service(Env{{"MIREVO_ID_TOKEN_TTL_S", "1"}});
  const auto a = sign_up(service.port(), "flor@example.com");
  const auto m = call(service.port(), a.id_token, "POST", "/api/v1/meetings", json::object(), 201);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  // Expiry is told apart from a bad token: the API answers code token_expired, the identity lookup
  // TOKEN_EXPIRED, and the live socket a fatal error with close code 4401.
  const auto r = request(service.port(), "GET", "/api/v1/meetings", "", bearer(a.id_token));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["code"], "token_expired");
  const auto lookup =
      request(service.port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:lookup",
              json{{"idToken", a.id_token}}.dump());
  EXPECT_EQ(identity_error(lookup), "TOKEN_EXPIRED");
  Ws ws(service.port(), "/ws/v1/meetings/" + m["id"].get<std::string>());
  ws.send_json({{"type", "session.start"},
                {"token", a.id_token},
                {"sources", {"mic"}},
                {"sample_rate", 16000}});
  const auto error = ws.read_type("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["fatal"], true);
  EXPECT_FALSE(ws.read());
  EXPECT_EQ(ws.close_code(), 4401);
}

// The signing key file must be readable by its owner only (0600 once st_mode is masked with 0777),
// and the log must hold request entries but none of the id token, refresh token or password.
TEST_F(Service, SigningKeyIsPrivateAndSecretsStayOutOfTheLog) {
  const auto a = sign_up(port(), "gala@example.com", "clave-secreta-1");
  call(port(), a.id_token, "GET", "/api/v1/spaces", nullptr, 200);
  struct stat st {};
  ASSERT_EQ(stat((service_.data_dir() + "/token-signing.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = service_.log();
  EXPECT_NE(log.find("\"event\":\"request\""), std::string::npos);
  for (const std::string& secret : {a.id_token, a.refresh_token, std::string("clave-secreta-1")}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// Desktop sign-in through the web site

TEST_F(Service, WebSignInIssuesSingleUseCodesForTheDesktopApp) {
  // A 32-character hex state that the sign-in page accepts and echoes into its form.
  const auto a = sign_up(port(), "hugo@example.com");
  const std::string state = "0123456789abcdef0123456789abcdef";
  auto form = request(port(), "GET", "/entrar?desde=app&state=" + state);
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("value=\"" + state + "\""), std::string::npos);
  EXPECT_NE(form.body.find("Contraseña"), std::string::npos);

  const Headers urlencoded = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto wrong =
      request(port(), "POST", "/entrar",
              "desde=app&state=" + state + "&email=hugo%40example.com&password=mala", urlencoded);
  // A wrong password gives 401 and the page's error text instead of a link.
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("Correo o contraseña incorrectos."), std::string::npos);

  auto done = request(port(), "POST", "/entrar",
                      "desde=app&state=" + state + "&email=hugo%40example.com&password=secreto1",
                      urlencoded);
  ASSERT_EQ(done.status, 200);
  const auto at = done.body.find("mirevo://auth?code=");
  ASSERT_NE(at, std::string::npos);
  const auto end = done.body.find('"', at);
  const std::string link = done.body.substr(at, end - at);
  EXPECT_NE(link.find("&amp;state=" + state), std::string::npos) << link;
  const std::string code = link.substr(19, link.find("&amp;") - 19);

  auto exchanged =
      request(port(), "POST", "/api/v1/auth/desktop/exchange", json{{"code", code}}.dump());
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  EXPECT_EQ(exchanged.json()["email"], "hugo@example.com");
  // The exchange gives a custom token, accepted only by signInWithCustomToken: the API refuses it
  // as a bearer, and signInWithCustomToken refuses an id token.
  const std::string custom = exchanged.json()["custom_token"];

  // Single use.
  auto again =
      request(port(), "POST", "/api/v1/auth/desktop/exchange", json{{"code", code}}.dump());
  // Reusing a code gets 401 with a text detail, like a code that was never issued.
  EXPECT_EQ(again.status, 401);
  EXPECT_TRUE(again.json()["detail"].is_string());
  EXPECT_EQ(
      request(port(), "POST", "/api/v1/auth/desktop/exchange", json{{"code", "inventado"}}.dump())
          .status,
      401);

  // The custom token signs in the same account, and only as a custom token.
  auto signed_in = request(
      port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
      json{{"token", custom}, {"returnSecureToken", true}}.dump());
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(signed_in.json()["localId"], a.id);
  call(port(), signed_in.json()["idToken"], "GET", "/api/v1/auth/me", nullptr, 200);
  EXPECT_EQ(request(port(), "GET", "/api/v1/auth/me", "", bearer(custom)).status, 401);
  auto id_as_custom =
      request(port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
              json{{"token", a.id_token}}.dump());
  EXPECT_EQ(identity_error(id_as_custom), "INVALID_CUSTOM_TOKEN");

  // A state that could break out of the link is refused.
  EXPECT_EQ(request(port(), "GET", "/entrar?desde=app&state=%22%3E%3Cscript%3E").status, 400);
  // The legal pages are served without an account.
  EXPECT_EQ(request(port(), "GET", "/terminos").status, 200);
  EXPECT_EQ(request(port(), "GET", "/privacidad").status, 200);
}

// A one-second code lifetime and a 1.5-second wait. This sign-in has no desde=app and an empty
// state, yet its page still carries a code.
TEST(ServiceExpiry, DesktopCodesExpire) {
  ServiceProcess service(Env{{"MIREVO_DESKTOP_CODE_TTL_S", "1"}});
  sign_up(service.port(), "ines@example.com");
  auto done = request(service.port(), "POST", "/entrar",
                      "state=&email=ines%40example.com&password=secreto1",
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
  // +5 skips the five characters of "code="; the code ends at the next quote.
  const auto at = done.body.find("code=") + 5;
  const std::string code = done.body.substr(at, done.body.find('"', at) - at);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(
      request(service.port(), "POST", "/api/v1/auth/desktop/exchange", json{{"code", code}}.dump())
          .status,
      401);
}

// ---------------------------------------------------------------------------------------------
// HTTP behaviour

TEST_F(Service, CorsPreflightsForTheAppOriginsOnly) {
  // Each allowed origin is echoed back, the requested headers are returned as sent, and PATCH is
  // among the allowed methods; an unlisted origin gets 403 with no allow-origin header.
  for (const std::string origin :
       {"app://localhost", "http://localhost:1420", "http://127.0.0.1:1420"}) {
    const auto r = request(
        port(), "OPTIONS", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k", "",
        {{"Origin", origin},
         {"Access-Control-Request-Method", "POST"},
         {"Access-Control-Request-Headers", "content-type,x-client-version,x-firebase-gmpid"}});
    EXPECT_EQ(r.status, 204) << origin;
    EXPECT_EQ(r.headers.at("access-control-allow-origin"), origin);
    EXPECT_EQ(r.headers.at("access-control-allow-headers"),
              "content-type,x-client-version,x-firebase-gmpid");
    EXPECT_NE(r.headers.at("access-control-allow-methods").find("PATCH"), std::string::npos);
  }
  const auto evil =
      request(port(), "OPTIONS", "/api/v1/spaces", "",
              {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(evil.status, 403);
  EXPECT_FALSE(evil.headers.contains("access-control-allow-origin"));
  // A plain request from an allowed origin also carries the allow-origin header, not only
  // preflights.
  const auto plain = request(port(), "GET", "/health", "", {{"Origin", "app://localhost"}});
  EXPECT_EQ(plain.headers.at("access-control-allow-origin"), "app://localhost");
}

TEST_F(Service, KeepAliveCarriesManyRequestsOnOneConnection) {
  const auto a = sign_up(port(), "juan@example.com");
  // Http keeps one connection open, so 21 requests on it show the service does not close after
  // each reply.
  Http http(port());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(http.request("GET", "/api/v1/spaces", "", bearer(a.id_token)).status, 200);
  }
  EXPECT_EQ(http.request("GET", "/health").json()["status"], "ok");
}

// Each bad request gets its status and a non-empty text detail; afterwards the user still has
// exactly the one space and the unchanged meeting made at the start.
TEST_F(Service, InvalidInputGetsASpanishFourHundredAndChangesNothing) {
  const auto a = sign_up(port(), "kike@example.com");
  const auto space = call(port(), a.id_token, "POST", "/api/v1/spaces", {{"name", "Trabajo"}}, 201);
  const std::string sid = space["id"];
  const auto meeting =
      call(port(), a.id_token, "POST", "/api/v1/meetings", {{"title", "Daily"}}, 201);
  const std::string mid = meeting["id"];
  struct Case {
    std::string method, path, body;
    int status;
  };
  const std::string long_title(256, 'x');
  // 151 characters (152 bytes) are refused, while 150 'ñ' (300 bytes) pass at the end; in the same
  // way 256 title characters are refused and 255 pass.
  const std::string long_name = std::string(150, 'a') + "ñ";
  // Malformed JSON and non-object bodies give 400, well-formed bodies with bad fields 422, unknown
  // ids 404, and a name of 2 << 20 = 2,097,152 characters 413 for the body's size.
  const std::vector<Case> cases = {
      {"POST", "/api/v1/spaces", "{nope", 400},
      {"POST", "/api/v1/spaces", "[1,2]", 400},
      {"POST", "/api/v1/spaces", "{}", 422},
      {"POST", "/api/v1/spaces", R"({"name": 5})", 422},
      {"POST", "/api/v1/spaces", R"({"name": "   "})", 422},
      {"POST", "/api/v1/spaces", json{{"name", long_name}}.dump(), 422},
      {"POST", "/api/v1/spaces", R"({"name": "X", "color": "red"})", 422},
      {"POST", "/api/v1/spaces/" + sid + "/projects", json{{"name", long_name}}.dump(), 422},
      {"POST", "/api/v1/meetings", json{{"title", long_title}}.dump(), 422},
      {"POST", "/api/v1/meetings", R"({"recording_enabled": "yes"})", 422},
      {"POST", "/api/v1/meetings", R"({"space_id": "spc_nope"})", 404},
      {"PATCH", "/api/v1/meetings/" + mid, json{{"title", long_title}}.dump(), 422},
      {"PATCH", "/api/v1/meetings/" + mid, R"({"space_id": 3})", 422},
      {"GET", "/api/v1/meetings?limit=abc", "", 422},
      {"GET", "/api/v1/meetings?limit=-1", "", 422},
      {"GET", "/api/v1/meetings/mtg_nope", "", 404},
      {"POST", "/api/v1/meetings/" + mid + "/transcript/segments",
       R"({"segments": [{"text": "a"}]})", 422},
      {"POST", "/api/v1/meetings/" + mid + "/transcript/segments", R"({"segments": {}})", 422},
      {"PATCH", "/api/v1/meetings/" + mid + "/action-items/act_x", R"({"status": "maybe"})", 422},
      {"POST", "/api/v1/ask", R"({"question": ""})", 422},
      {"POST", "/api/v1/meetings/" + mid + "/stop?analyze=quizas", "", 422},
      {"POST", "/api/v1/spaces", json{{"name", std::string(2 << 20, 'a')}}.dump(), 413},
  };
  for (const auto& c : cases) {
    const auto r = request(port(), c.method, c.path, c.body, bearer(a.id_token));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 60);
    const auto j = r.json();
    EXPECT_TRUE(j.is_object() && j["detail"].is_string() && !j["detail"].get<std::string>().empty())
        << c.path << ": " << r.body;
  }
  // None of the failed requests stored or changed anything.
  EXPECT_EQ(call(port(), a.id_token, "GET", "/api/v1/spaces", nullptr, 200).size(), 1u);
  const auto m = call(port(), a.id_token, "GET", "/api/v1/meetings/" + mid, nullptr, 200);
  EXPECT_EQ(m["title"], "Daily");
  EXPECT_EQ(m["status"], "created");
  EXPECT_EQ(call(port(), a.id_token, "GET", "/api/v1/meetings", nullptr, 200)["total"], 1);
  // The limits count characters, not bytes.
  std::string enes;
  for (int i = 0; i < 150; ++i) enes += "ñ";
  call(port(), a.id_token, "POST", "/api/v1/spaces", {{"name", enes}}, 201);
  call(port(), a.id_token, "POST", "/api/v1/meetings", {{"title", std::string(255, 'x')}}, 201);
}

// ---------------------------------------------------------------------------------------------
// Spaces, projects, meetings

TEST_F(Service, SpacesAndProjectsCountMeetingsAndArchiveKeepsThem) {
  // Names are trimmed (" Estudios " is stored as "Estudios"), and a new space counts no meetings.
  const auto a = sign_up(port(), "lola@example.com");
  const auto t = a.id_token;
  const auto space = call(
      port(), t, "POST", "/api/v1/spaces",
      {{"name", " Estudios "}, {"description", ""}, {"icon", "book-open"}, {"color", "#22C55E"}},
      201);
  const std::string sid = space["id"];
  EXPECT_EQ(space["name"], "Estudios");
  EXPECT_EQ(space["meeting_count"], 0);
  const auto project = call(port(), t, "POST", "/api/v1/spaces/" + sid + "/projects",
                            {{"name", "Tesis"}, {"description", nullptr}}, 201);
  const std::string pid = project["id"];
  const auto updated =
      call(port(), t, "PATCH", "/api/v1/projects/" + pid,
           {{"name", "Tesis final"}, {"description", "Capítulo 3"}, {"status", "paused"}}, 200);
  EXPECT_EQ(updated["status"], "paused");
  EXPECT_EQ(updated["description"], "Capítulo 3");

  const auto m = call(port(), t, "POST", "/api/v1/meetings",
                      {{"title", "Tutoría"}, {"space_id", sid}, {"project_id", pid}}, 201);
  const std::string mid = m["id"];
  // Filing the meeting under the space and project raises both meeting_count values to 1.
  EXPECT_EQ(call(port(), t, "GET", "/api/v1/spaces", nullptr, 200)[0]["meeting_count"], 1);
  EXPECT_EQ(call(port(), t, "GET", "/api/v1/spaces/" + sid + "/projects", nullptr,
                 200)[0]["meeting_count"],
            1);

  // Archived project: gone from the list, the meeting loses its project reference until restored.
  call(port(), t, "DELETE", "/api/v1/projects/" + pid, nullptr, 204);
  EXPECT_TRUE(call(port(), t, "GET", "/api/v1/spaces/" + sid + "/projects", nullptr, 200).empty());
  EXPECT_TRUE(
      call(port(), t, "GET", "/api/v1/meetings/" + mid, nullptr, 200)["project_id"].is_null());
  call(port(), t, "POST", "/api/v1/projects/" + pid + "/restore", nullptr, 204);
  EXPECT_EQ(call(port(), t, "GET", "/api/v1/meetings/" + mid, nullptr, 200)["project_id"], pid);

  // Archiving the space hides it and clears both references of its meeting; restoring brings back
  // both references and the count.
  call(port(), t, "DELETE", "/api/v1/spaces/" + sid, nullptr, 204);
  EXPECT_TRUE(call(port(), t, "GET", "/api/v1/spaces", nullptr, 200).empty());
  const auto archived = call(port(), t, "GET", "/api/v1/meetings", nullptr, 200)["items"][0];
  EXPECT_TRUE(archived["space_id"].is_null());
  EXPECT_TRUE(archived["project_id"].is_null());
  // No new meetings filed into an archived space.
  call(port(), t, "POST", "/api/v1/meetings", {{"space_id", sid}}, 404);
  call(port(), t, "POST", "/api/v1/spaces/" + sid + "/restore", nullptr, 204);
  const auto restored = call(port(), t, "GET", "/api/v1/meetings/" + mid, nullptr, 200);
  EXPECT_EQ(restored["space_id"], sid);
  EXPECT_EQ(restored["project_id"], pid);
  EXPECT_EQ(call(port(), t, "GET", "/api/v1/spaces", nullptr, 200)[0]["meeting_count"], 1);
}

TEST_F(Service, MeetingLifecycleAndPaging) {
  const auto a = sign_up(port(), "marta@example.com");
  const auto t = a.id_token;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(call(port(), t, "POST", "/api/v1/meetings", {{"title", "R" + std::to_string(i)}},
                       201)["id"]);
  }
  // Five meetings are listed newest first (ids[4] down to ids[0]), so offset 1 skips ids[4] and
  // limit 2 gives ids[3] and ids[2]; total still counts all five, and an offset past the end gives
  // an empty page.
  const auto page = call(port(), t, "GET", "/api/v1/meetings?limit=2&offset=1", nullptr, 200);
  EXPECT_EQ(page["total"], 5);
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["id"], ids[3]);  // newest first
  EXPECT_EQ(page["items"][1]["id"], ids[2]);
  EXPECT_TRUE(
      call(port(), t, "GET", "/api/v1/meetings?limit=2&offset=10", nullptr, 200)["items"].empty());

  // A new meeting has no duration and one participant, its owner.
  const auto created = call(port(), t, "GET", "/api/v1/meetings/" + ids[0], nullptr, 200);
  EXPECT_EQ(created["status"], "created");
  EXPECT_TRUE(created["duration_seconds"].is_null());
  ASSERT_EQ(created["participants"].size(), 1u);
  EXPECT_EQ(created["participants"][0]["is_owner"], true);
  EXPECT_EQ(created["participants"][0]["email"], "marta@example.com");

  // start moves a created meeting to starting; stop with analyze=false completes it at once with a
  // duration, after which both start and stop give 409.
  EXPECT_EQ(
      call(port(), t, "POST", "/api/v1/meetings/" + ids[0] + "/start", nullptr, 200)["status"],
      "starting");
  auto stopped =
      call(port(), t, "POST", "/api/v1/meetings/" + ids[0] + "/stop?analyze=false", nullptr, 200);
  EXPECT_EQ(stopped["status"], "completed");
  EXPECT_TRUE(stopped["duration_seconds"].is_number());
  call(port(), t, "POST", "/api/v1/meetings/" + ids[0] + "/stop", nullptr, 409);
  call(port(), t, "POST", "/api/v1/meetings/" + ids[0] + "/start", nullptr, 409);

  // Stopping with analysis: processing, then completed by the offline analysis (no AI provider
  // is configured here).
  call(port(), t, "POST", "/api/v1/meetings/" + ids[1] + "/transcript/segments",
       {{"segments", {{{"text", "Hola"}, {"start_ms", 0}, {"speaker", "Tú"}}}}}, 201);
  // Stopping ids[1] without analyze=false goes through processing to completed, and a later
  // analyze request takes the same path again.
  stopped = call(port(), t, "POST", "/api/v1/meetings/" + ids[1] + "/stop", nullptr, 200);
  EXPECT_EQ(stopped["status"], "processing");
  wait_for_status(port(), t, ids[1], "completed");
  EXPECT_EQ(
      call(port(), t, "POST", "/api/v1/meetings/" + ids[1] + "/analyze", nullptr, 200)["status"],
      "processing");
  wait_for_status(port(), t, ids[1], "completed");
  // Not yet ended: nothing to analyse.
  call(port(), t, "POST", "/api/v1/meetings/" + ids[2] + "/analyze", nullptr, 409);

  // An empty transcript analyses to an empty analysis.
  call(port(), t, "POST", "/api/v1/meetings/" + ids[2] + "/stop", nullptr, 200);
  // ids[2] was never started but can still be stopped; with no segments its analysis has a null
  // summary and no action items.
  wait_for_status(port(), t, ids[2], "completed");
  const auto analysis =
      call(port(), t, "GET", "/api/v1/meetings/" + ids[2] + "/analysis", nullptr, 200);
  EXPECT_TRUE(analysis["summary"].is_null());
  EXPECT_TRUE(analysis["action_items"].empty());

  // null for space_id and project_id clears them; after DELETE both the meeting and its transcript
  // answer 404 and the total drops from five to four.
  const auto patched =
      call(port(), t, "PATCH", "/api/v1/meetings/" + ids[3],
           {{"space_id", nullptr}, {"project_id", nullptr}, {"title", "Nuevo"}}, 200);
  EXPECT_EQ(patched["title"], "Nuevo");
  call(port(), t, "DELETE", "/api/v1/meetings/" + ids[3], nullptr, 204);
  call(port(), t, "GET", "/api/v1/meetings/" + ids[3], nullptr, 404);
  call(port(), t, "GET", "/api/v1/meetings/" + ids[3] + "/transcript", nullptr, 404);
  EXPECT_EQ(call(port(), t, "GET", "/api/v1/meetings", nullptr, 200)["total"], 4);
}

// Each route given the other user's ids answers 404, as for an id that does not exist, so other
// users' records cannot be told apart from missing ones.
TEST_F(Service, AnotherUsersRecordsAreNotFound) {
  const auto a = sign_up(port(), "nora@example.com");
  const auto b = sign_up(port(), "oscar@example.com");
  const auto space = call(port(), a.id_token, "POST", "/api/v1/spaces", {{"name", "A"}}, 201);
  const auto project =
      call(port(), a.id_token, "POST",
           "/api/v1/spaces/" + space["id"].get<std::string>() + "/projects", {{"name", "P"}}, 201);
  const std::string mid =
      call(port(), a.id_token, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  const std::string sid = space["id"], pid = project["id"];
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/api/v1/meetings/" + mid},
      {"PATCH", "/api/v1/meetings/" + mid},
      {"DELETE", "/api/v1/meetings/" + mid},
      {"POST", "/api/v1/meetings/" + mid + "/start"},
      {"POST", "/api/v1/meetings/" + mid + "/stop"},
      {"GET", "/api/v1/meetings/" + mid + "/transcript"},
      {"POST", "/api/v1/meetings/" + mid + "/transcript/segments"},
      {"GET", "/api/v1/meetings/" + mid + "/analysis"},
      {"POST", "/api/v1/meetings/" + mid + "/copilot/answer"},
      {"DELETE", "/api/v1/spaces/" + sid},
      {"POST", "/api/v1/spaces/" + sid + "/restore"},
      {"GET", "/api/v1/spaces/" + sid + "/projects"},
      {"PATCH", "/api/v1/projects/" + pid},
      {"DELETE", "/api/v1/projects/" + pid},
  };
  for (const auto& [method, path] : cases) {
    // One body serves every write route, with segments for the transcript upload and question for
    // the copilot, so the requests differ only in who owns the ids.
    const std::string body =
        method == "GET" || method == "DELETE" ? "" : R"({"segments": [], "question": "¿?"})";
    EXPECT_EQ(request(port(), method, path, body, bearer(b.id_token)).status, 404)
        << method << " " << path;
  }
  // Filing a meeting into another user's space is refused with 404 too.
  call(port(), b.id_token, "POST", "/api/v1/meetings", {{"space_id", sid}}, 404);
  EXPECT_EQ(call(port(), b.id_token, "GET", "/api/v1/meetings", nullptr, 200)["total"], 0);
  EXPECT_TRUE(call(port(), b.id_token, "GET", "/api/v1/spaces", nullptr, 200).empty());
  // Nothing of A's changed.
  EXPECT_EQ(call(port(), a.id_token, "GET", "/api/v1/meetings/" + mid, nullptr, 200)["status"],
            "created");
  EXPECT_EQ(call(port(), a.id_token, "GET", "/api/v1/spaces", nullptr, 200).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Transcripts

TEST_F(Service, TranscriptOfFortyFiveHundredSegmentsPagesInOrder) {
  // 4500 segments are posted in five batches over one connection: 1000 each and 500 in the last,
  // since the bound is min(4500, (chunk + 1) * 1000).
  const auto a = sign_up(port(), "pablo@example.com");
  const auto t = a.id_token;
  const std::string mid = call(port(), t, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  Http http(port());
  for (int chunk = 0; chunk < 5; ++chunk) {
    json segments = json::array();
    for (int i = chunk * 1000; i < std::min(4500, (chunk + 1) * 1000); ++i) {
      segments.push_back({{"text", "frase " + std::to_string(i)},
                          {"start_ms", i * 1000},
                          {"speaker", i % 2 ? "Ana" : "Luis"}});
    }
    // ASSERT stops the test if a batch is refused, since the paging checks need all 4500.
    ASSERT_EQ(http.request("POST", "/api/v1/meetings/" + mid + "/transcript/segments",
                           json{{"segments", segments}}.dump(), bearer(t))
                  .status,
              201);
  }
  std::vector<json> all;
  std::string after;
  int requests = 0;
  // Pages of up to 2000 with the last sequence_number as the after cursor: 2000 + 2000 + 500 gives
  // three requests, each listing both speakers, with has_more false on the last.
  for (;;) {
    const auto r = http.request("GET", "/api/v1/meetings/" + mid + "/transcript?limit=2000" + after,
                                "", bearer(t));
    ASSERT_EQ(r.status, 200);
    ++requests;
    const auto page = r.json();
    for (const auto& s : page["segments"]) all.push_back(s);
    ASSERT_EQ(page["speakers"].size(), 2u);
    if (!page["has_more"].get<bool>()) break;
    after =
        "&after=" + std::to_string(page["segments"].back()["sequence_number"].get<std::int64_t>());
  }
  EXPECT_EQ(requests, 3);
  ASSERT_EQ(all.size(), 4500u);
  // Order holds across pages: the ith text is "frase i" and sequence numbers strictly increase.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i]["text"], "frase " + std::to_string(i));
    if (i > 0) {
      ASSERT_GT(all[i]["sequence_number"], all[i - 1]["sequence_number"]);
    }
  }
  // all[10] is "frase 10"; its first DELETE is not checked, but the second one answering 404 shows
  // it is gone, and the first 11 segments now end with "frase 11".
  const std::string doomed = all[10]["id"];
  http.request("DELETE", "/api/v1/meetings/" + mid + "/transcript/segments/" + doomed, "",
               bearer(t));
  EXPECT_EQ(http.request("DELETE", "/api/v1/meetings/" + mid + "/transcript/segments/" + doomed, "",
                         bearer(t))
                .status,
            404);
  const auto first =
      http.request("GET", "/api/v1/meetings/" + mid + "/transcript?limit=11", "", bearer(t)).json();
  EXPECT_EQ(first["segments"][10]["text"], "frase 11");
  EXPECT_TRUE(first["has_more"].get<bool>());
}

// ---------------------------------------------------------------------------------------------
// Uploads

namespace {

// Builds a multipart/form-data body: one part per field, then a file part with a non-ASCII
// filename and an audio content type, then the closing boundary with its trailing dashes.
std::string multipart(const std::string& boundary, const std::string& file_bytes,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v +
            "\r\n";
  }
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"reunión.m4a\"\r\n"
          "Content-Type: audio/mp4\r\n\r\n" +
          file_bytes + "\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace

TEST(ServiceUpload, UploadIsStreamedToDiskAndPutsTheMeetingIntoProcessing) {
  // The provider is configured but unreachable: the upload is accepted, its transcription fails.
  ServiceProcess service(
      Env{{"MIREVO_MAX_UPLOAD_BYTES", "3000000"}, {"MIREVO_AI_BASE_URL", "http://127.0.0.1:9"}});
  // The upload limit for this service is 3,000,000 bytes, the edge the 3,100,000-byte file below
  // crosses.
  const auto a = sign_up(service.port(), "quique@example.com");
  const auto t = a.id_token;
  const std::string mid =
      call(service.port(), t, "POST", "/api/v1/meetings", {{"title", "Importada"}}, 201)["id"];
  // Bytes that look like the boundary, in the middle of the file, must not cut it. The file is a
  // WAV of noise, since uploads that are not audio are refused.
  std::string audio(1500000, '\0');
  // Fills the 1,500,000 bytes with the low byte of i * 7919, so a shifted or truncated copy would
  // not compare equal.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 7919) & 0xFF);
  // Puts a CRLF, two dashes and the first eight characters of the boundary at offset 700000; the
  // full boundary is XYZBOUNDARY42, so the parser must keep these bytes as file content.
  audio.replace(700000, 12, "\r\n--XYZBOUND");
  // Writes v little-endian, lowest byte first.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) audio[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // The four dots are placeholders, overwritten by the size written at offset 4.
  audio.replace(0, 12, "RIFF....WAVE");
  audio.replace(12, 8, "fmt \x10\0\0\0", 8);
  audio.replace(20, 16, std::string("\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 16));
  audio.replace(36, 4, "data");
  // The sizes follow a 44-byte header: the RIFF size is the total minus 8 (1,499,992) and the data
  // size the total minus 44 (1,499,956).
  put32(4, static_cast<std::uint32_t>(audio.size() - 8));
  put32(40, static_cast<std::uint32_t>(audio.size() - 44));
  const std::string boundary = "XYZBOUNDARY42";
  const Headers headers = {{"Authorization", "Bearer " + t},
                           {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  const auto r = request(
      service.port(), "POST", "/api/v1/meetings/" + mid + "/transcript/audio",
      multipart(
          boundary, audio,
          {{"analyze", "true"}, {"replace", "false"}, {"recorded_at", "2024-03-01T10:30:00.000Z"}}),
      headers);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], "processing");
  // The recorded_at field becomes the meeting's started_at, returned unchanged.
  EXPECT_EQ(r.json()["started_at"], "2024-03-01T10:30:00.000Z");
  // The file is stored in the meeting's audio folder and must equal the sent bytes exactly,
  // look-alike boundary included.
  const fs::path stored = fs::path(service.data_dir()) / "audio" / mid / "upload.m4a";
  ASSERT_TRUE(fs::exists(stored));
  std::ifstream in(stored, std::ios::binary);
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(back == audio);
  wait_for_status(service.port(), t, mid, "failed");  // no transcription provider configured

  const std::string other =
      call(service.port(), t, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  const std::string path = "/api/v1/meetings/" + other + "/transcript/audio";
  // A non-multipart body gives 415, an empty file 422, a non-boolean analyze 422, a body cut off
  // after its first boundary 400, and a 3,100,000-byte file 413.
  EXPECT_EQ(request(service.port(), "POST", path, "{}", bearer(t)).status, 415);
  EXPECT_EQ(request(service.port(), "POST", path, multipart(boundary, "", {}), headers).status,
            422);
  EXPECT_EQ(request(service.port(), "POST", path,
                    multipart(boundary, "abc", {{"analyze", "tal vez"}}), headers)
                .status,
            422);
  EXPECT_EQ(request(service.port(), "POST", path, "--" + boundary + "\r\nbasura", headers).status,
            400);
  const std::string big(3100000, 'a');
  EXPECT_EQ(request(service.port(), "POST", path, multipart(boundary, big, {}), headers).status,
            413);
  // None of the refused uploads changed the meeting or left a partial file in tmp.
  EXPECT_EQ(call(service.port(), t, "GET", "/api/v1/meetings/" + other, nullptr, 200)["status"],
            "created");
  EXPECT_TRUE(fs::is_empty(fs::path(service.data_dir()) / "tmp"));
}

// ---------------------------------------------------------------------------------------------
// Memories and action items (stored records placed with SQL, as an analysis would leave them)

TEST_F(Service, DeletingAMemoryBringsBackTheValueItReplaced) {
  // Rows are written with SQL: mem_new replaces mem_old under the same title, mem_both is linked
  // to both meetings, and act_1 is an open action item of m2. The second account checks that
  // others get 404.
  const auto a = sign_up(port(), "rosa@example.com");
  const auto b = sign_up(port(), "sara@example.com");
  const auto t = a.id_token;
  const std::string m1 =
      call(port(), t, "POST", "/api/v1/meetings", {{"title", "Lunes"}}, 201)["id"];
  const std::string m2 =
      call(port(), t, "POST", "/api/v1/meetings", {{"title", "Martes"}}, 201)["id"];
  sql(service_.data_dir(),
      "INSERT INTO memories (id, user_id, memory_type, title, content, is_current, valid_from, "
      "valid_until, replaces_id, created_at_ms) VALUES "
      "('mem_old', '" +
          a.id +
          "', 'fact', 'Presupuesto', '10.000 €', 0, '2024-01-01', '2024-02-01', NULL, 1),"
          "('mem_new', '" +
          a.id +
          "', 'fact', 'Presupuesto', '12.000 €', 1, '2024-02-01', NULL, 'mem_old', 2),"
          "('mem_both', '" +
          a.id +
          "', 'person', NULL, 'Ana lleva ventas', 1, NULL, NULL, NULL, 3);"
          "INSERT INTO memory_meetings VALUES ('mem_old', '" +
          m1 + "', 0), ('mem_new', '" + m2 +
          "', 0),"
          "('mem_both', '" +
          m1 + "', 0), ('mem_both', '" + m2 +
          "', 1);"
          "INSERT INTO memory_segments VALUES ('mem_new', 0, '" +
          m2 +
          "', 65000, 'Ana', 'subimos a 12.000');"
          "INSERT INTO action_items (id, user_id, meeting_id, position, title, status, "
          "created_at_ms) VALUES "
          "('act_1', '" +
          a.id + "', '" + m2 + "', 0, 'Enviar acta', 'open', 5);");

  // A memory lists its meetings with their titles and its source segments with their times.
  const auto one = call(port(), t, "GET", "/api/v1/memories/mem_new", nullptr, 200);
  EXPECT_EQ(one["meetings"][0]["title"], "Martes");
  EXPECT_EQ(one["segments"][0]["start_ms"], 65000);
  // Listing by m2 gives mem_new and mem_both, the two memories linked to it.
  EXPECT_EQ(
      call(port(), t, "GET", "/api/v1/memories?meeting_id=" + m2, nullptr, 200)["items"].size(),
      2u);
  // Only mem_new matches 12.000; mem_old holds 10.000.
  const auto found =
      call(port(), t, "GET", "/api/v1/memories/search?q=12.000&limit=5", nullptr, 200)["items"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], "mem_new");
  EXPECT_EQ(request(port(), "GET", "/api/v1/memories/mem_new", "", bearer(b.id_token)).status, 404);
  EXPECT_EQ(request(port(), "DELETE", "/api/v1/memories/mem_new", "", bearer(b.id_token)).status,
            404);

  auto items =
      call(port(), t, "GET", "/api/v1/action-items?status=open&limit=5", nullptr, 200)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["meeting_id"], m2);
  // Marking act_1 done removes it from the open list; patching it through m1, which does not own
  // it, gives 404.
  call(port(), t, "PATCH", "/api/v1/meetings/" + m2 + "/action-items/act_1", {{"status", "done"}},
       200);
  EXPECT_TRUE(
      call(port(), t, "GET", "/api/v1/action-items?status=open", nullptr, 200)["items"].empty());
  call(port(), t, "PATCH", "/api/v1/meetings/" + m1 + "/action-items/act_1", {{"status", "open"}},
       404);

  // Deleting the replacing memory makes mem_old current again, with valid_until cleared.
  call(port(), t, "DELETE", "/api/v1/memories/mem_new", nullptr, 204);
  const auto old = call(port(), t, "GET", "/api/v1/memories/mem_old", nullptr, 200);
  EXPECT_EQ(old["is_current"], true);
  EXPECT_TRUE(old["valid_until"].is_null());

  // Deleting a meeting removes the memories that came only from it, and keeps shared ones.
  call(port(), t, "DELETE", "/api/v1/meetings/" + m1, nullptr, 204);
  // mem_old came only from m1 and is gone; mem_both keeps only its link to m2.
  call(port(), t, "GET", "/api/v1/memories/mem_old", nullptr, 404);
  const auto shared = call(port(), t, "GET", "/api/v1/memories/mem_both", nullptr, 200);
  ASSERT_EQ(shared["meetings"].size(), 1u);
  EXPECT_EQ(shared["meetings"][0]["id"], m2);
}

TEST_F(Service, PipelineOperationsWorkOfflineWithoutAProvider) {
  const auto a = sign_up(port(), "tomas@example.com");
  const auto b = sign_up(port(), "ursula@example.com");
  // Without a provider, ask still returns an answer text and a list of sources.
  const auto ask = request(port(), "POST", "/api/v1/ask",
                           json{{"question", "¿Qué decidimos?"}, {"space_id", nullptr}}.dump(),
                           bearer(a.id_token));
  EXPECT_EQ(ask.status, 200);
  EXPECT_TRUE(ask.json()["answer"].is_string());
  EXPECT_TRUE(ask.json()["sources"].is_array());
  const std::string mid =
      call(port(), a.id_token, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  const json question = {{"question", "¿Cuándo entregamos?"},
                         {"question_id", "q1"},
                         {"speaker_id", "s1"},
                         {"detected_at_ms", 1200}};
  // The copilot answer is a server-sent event stream that returns the allowed Origin as its CORS
  // header; rfind(prefix, 0) == 0 tests that a text starts with prefix.
  const auto answer =
      request(port(), "POST", "/api/v1/meetings/" + mid + "/copilot/answer", question.dump(),
              {{"Authorization", "Bearer " + a.id_token}, {"Origin", "app://localhost"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("content-type").rfind("text/event-stream", 0), 0u);
  EXPECT_EQ(answer.headers.at("access-control-allow-origin"), "app://localhost");
  // Offline, the answer is extractive: the (empty) context, then the answer's pieces.
  EXPECT_EQ(answer.body.rfind("event: context\n", 0), 0u) << answer.body;
  EXPECT_NE(answer.body.find("event: delta\n"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("event: error"), std::string::npos) << answer.body;
  // Each event ends with a blank line, so the body ends in two newlines.
  EXPECT_EQ(answer.body.substr(answer.body.size() - 2), "\n\n");
  // Another user's meeting gives 404, and a body without the question 422.
  EXPECT_EQ(request(port(), "POST", "/api/v1/meetings/" + mid + "/copilot/answer", question.dump(),
                    bearer(b.id_token))
                .status,
            404);
  EXPECT_EQ(request(port(), "POST", "/api/v1/meetings/" + mid + "/copilot/answer", "{}",
                    bearer(a.id_token))
                .status,
            422);
}

// ---------------------------------------------------------------------------------------------
// Live stream

TEST_F(Service, LiveStreamRefusesWithoutAValidStartForTheOwner) {
  // Each first message that is not a valid session.start from the owner gets a fatal error and a
  // close code: 4400 for a wrong type, non-JSON or a 44100 sample rate instead of 16000, 4401 for
  // a bad or missing token, 4404 for another user's meeting.
  const auto a = sign_up(port(), "vera@example.com");
  const auto b = sign_up(port(), "walter@example.com");
  const std::string mid =
      call(port(), a.id_token, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  struct Case {
    std::string first;
    int close_code;
  };
  const std::vector<Case> cases = {
      {R"({"type": "audio.pause"})", 4400},
      {"no es json", 4400},
      {json{{"type", "session.start"}, {"token", "x.y.z"}}.dump(), 4401},
      {json{{"type", "session.start"}}.dump(), 4401},
      {json{{"type", "session.start"}, {"token", b.id_token}, {"sample_rate", 16000}}.dump(), 4404},
      {json{{"type", "session.start"}, {"token", a.id_token}, {"sample_rate", 44100}}.dump(), 4400},
  };
  for (const auto& c : cases) {
    Ws ws(port(), "/ws/v1/meetings/" + mid);
    // Each case opens a fresh socket, and its first text decides the session.
    ws.send_text(c.first);
    const auto error = ws.read_type("error");
    ASSERT_TRUE(error) << c.first << " close " << ws.close_code();
    EXPECT_EQ((*error)["fatal"], true);
    EXPECT_TRUE((*error)["message"].is_string());
    // After the fatal error no further message arrives.
    EXPECT_FALSE(ws.read());
    EXPECT_EQ(ws.close_code(), c.close_code) << c.first;
  }
  {
    // A page of another site may not open a stream.
    EXPECT_THROW(Ws(port(), "/ws/v1/meetings/" + mid, {{"Origin", "https://evil.example"}}),
                 std::exception);
  }
  // Once the meeting is stopped, a valid start is refused with close code 4409.
  call(port(), a.id_token, "POST", "/api/v1/meetings/" + mid + "/stop?analyze=false", nullptr, 200);
  Ws ended(port(), "/ws/v1/meetings/" + mid);
  ended.send_json({{"type", "session.start"}, {"token", a.id_token}, {"sample_rate", 16000}});
  ASSERT_TRUE(ended.read_type("error"));
  EXPECT_FALSE(ended.read());
  EXPECT_EQ(ended.close_code(), 4409);
}

TEST_F(Service, LiveStreamReceivesAudioEndsWithTheTranscriptAndResumes) {
  const auto a = sign_up(port(), "ximena@example.com");
  const auto t = a.id_token;
  // Two meetings, only one with recording_enabled, go through the same steps, so only their audio
  // files differ.
  const std::string recorded = call(port(), t, "POST", "/api/v1/meetings",
                                    {{"recording_enabled", true}, {"language", "es"}}, 201)["id"];
  const std::string unrecorded =
      call(port(), t, "POST", "/api/v1/meetings", json::object(), 201)["id"];
  for (const auto& mid : {recorded, unrecorded}) {
    call(port(), t, "POST", "/api/v1/meetings/" + mid + "/start", nullptr, 200);
    call(port(), t, "POST", "/api/v1/meetings/" + mid + "/transcript/segments",
         {{"segments", {{{"text", "Buenos días"}, {"start_ms", 100}, {"speaker", "Tú"}}}}}, 201);
    Ws ws(port(), "/ws/v1/meetings/" + mid, {{"Origin", "app://localhost"}});
    ws.send_json({{"type", "session.start"},
                  {"token", t},
                  {"sources", {"mic", "system"}},
                  {"sample_rate", 16000}});
    // session.ready comes first; a non-fatal not_configured error follows, the session stays open
    // and the meeting is now active.
    const auto ready = ws.read();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->json()["type"], "session.ready");
    const auto notice = ws.read_type("error");
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["code"], "not_configured");
    EXPECT_EQ((*notice)["fatal"], false);
    EXPECT_EQ(call(port(), t, "GET", "/api/v1/meetings/" + mid, nullptr, 200)["status"], "active");

    // Ten frames of 1600 samples alternate sources 0 and 1, five each; the three malformed frames
    // after them add nothing to the files.
    const std::vector<std::int16_t> samples(1600, 1000);
    for (int i = 0; i < 10; ++i)
      ws.send_binary(audio_frame(i % 2, static_cast<std::uint32_t>(i * 100), samples));
    ws.send_binary("\x01\x02");                                   // shorter than a header
    ws.send_binary(audio_frame(7, 0, samples));                   // unknown source
    ws.send_binary(audio_frame(0, 0, samples).substr(0, 5 + 3));  // half a sample
    ws.send_json({{"type", "audio.pause"}});
    // Although it follows audio.pause, this 37-sample frame still ends up in the mic file, as the
    // size check below expects.
    ws.send_binary(audio_frame(0, 1000, std::vector<std::int16_t>(37, -5)));  // a last short frame
    ws.send_json({{"type", "session.end"}});
    const auto ended = ws.read_type("session.ended");
    ASSERT_TRUE(ended);
    // session.ended carries the transcript, here the one segment posted over HTTP.
    ASSERT_EQ((*ended)["segments"].size(), 1u);
    EXPECT_EQ((*ended)["segments"][0]["text"], "Buenos días");
    ws.close();

    // A new socket for the same meeting resumes it.
    Ws again(port(), "/ws/v1/meetings/" + mid);
    again.send_json(
        {{"type", "session.start"}, {"token", t}, {"sources", {"mic"}}, {"sample_rate", 16000}});
    // A second socket for the same meeting gets session.ready with resumed true.
    const auto resumed = again.read_type("session.ready");
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["resumed"], true);
    again.close();
  }
  const fs::path dir = fs::path(service_.data_dir()) / "audio";
  ASSERT_TRUE(fs::exists(dir / recorded / "live-mic.pcm"));
  // Source 0 goes to live-mic.pcm and source 1 to live-system.pcm as 16-bit samples: (5 × 1600 +
  // 37) × 2 = 16,074 bytes and 5 × 1600 × 2 = 16,000 bytes.
  EXPECT_EQ(fs::file_size(dir / recorded / "live-mic.pcm"), (5 * 1600 + 37) * 2u);
  EXPECT_EQ(fs::file_size(dir / recorded / "live-system.pcm"), 5 * 1600 * 2u);
  // The meeting without recording_enabled has no audio folder.
  EXPECT_FALSE(fs::exists(dir / unrecorded));
  // Deleting the meeting deletes its audio.
  call(port(), t, "DELETE", "/api/v1/meetings/" + recorded, nullptr, 204);
  EXPECT_FALSE(fs::exists(dir / recorded));
}

// The meeting is deleted while its socket is open; frames sent afterwards leave no audio, the
// session still ends with no segments, and the service keeps answering.
TEST_F(Service, MeetingDeletedDuringItsStreamLeavesNothingBehind) {
  const auto a = sign_up(port(), "yolanda@example.com");
  const std::string mid = call(port(), a.id_token, "POST", "/api/v1/meetings",
                               {{"recording_enabled", true}}, 201)["id"];
  Ws ws(port(), "/ws/v1/meetings/" + mid);
  ws.send_json({{"type", "session.start"}, {"token", a.id_token}, {"sample_rate", 16000}});
  ASSERT_TRUE(ws.read_type("session.ready"));
  call(port(), a.id_token, "DELETE", "/api/v1/meetings/" + mid, nullptr, 204);
  for (int i = 0; i < 5; ++i)
    ws.send_binary(
        audio_frame(0, static_cast<std::uint32_t>(i * 100), std::vector<std::int16_t>(1600, 3)));
  ws.send_json({{"type", "session.end"}});
  const auto ended = ws.read_type("session.ended");
  ASSERT_TRUE(ended);
  EXPECT_TRUE((*ended)["segments"].empty());
  EXPECT_FALSE(fs::exists(fs::path(service_.data_dir()) / "audio" / mid));
  EXPECT_EQ(request(port(), "GET", "/health").status, 200);
}

// Nothing is sent on the socket; within the 60-second wait the service sends a fatal error and
// closes with 4408, even though mtg_x names no meeting.
TEST_F(Service, SilentSocketIsClosedAfterAWhile) {
  Ws ws(port(), "/ws/v1/meetings/mtg_x");
  const auto error = ws.read_type("error", std::chrono::seconds(60));
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["fatal"], true);
  EXPECT_FALSE(ws.read());
  EXPECT_EQ(ws.close_code(), 4408);
}

// ---------------------------------------------------------------------------------------------
// Restart

TEST(ServiceRestart, DataAndSessionsSurviveARestart) {
  // Both services run on the folder made here, so the second one starts on the first one's data.
  char pattern[] = "/tmp/mirevo-restart-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  Account a;
  std::string mid, processing;
  {
    ServiceProcess service(Env{}, dir);
    a = sign_up(service.port(), "yago@example.com");
    const std::string sid =
        call(service.port(), a.id_token, "POST", "/api/v1/spaces", {{"name", "Casa"}}, 201)["id"];
    mid = call(service.port(), a.id_token, "POST", "/api/v1/meetings",
               {{"title", "Antes"}, {"space_id", sid}}, 201)["id"];
    json segments = json::array();
    for (int i = 0; i < 300; ++i)
      segments.push_back({{"text", "s" + std::to_string(i)}, {"start_ms", i}});
    call(service.port(), a.id_token, "POST", "/api/v1/meetings/" + mid + "/transcript/segments",
         {{"segments", segments}}, 201);
    processing =
        call(service.port(), a.id_token, "POST", "/api/v1/meetings", json::object(), 201)["id"];
    // stop() returning 0 is a clean exit; the SQL below runs only after it.
    EXPECT_EQ(service.stop(), 0);
    // Left in processing, as if the service had stopped during an analysis.
    sql(dir, "UPDATE meetings SET status = 'processing' WHERE id = '" + processing + "'");
  }
  ServiceProcess service(Env{}, dir);
  // The signing key persisted: tokens issued before still work.
  const auto m = call(service.port(), a.id_token, "GET", "/api/v1/meetings/" + mid, nullptr, 200);
  EXPECT_EQ(m["title"], "Antes");
  // All 300 segments come back, and the space still counts its meeting.
  EXPECT_EQ(call(service.port(), a.id_token, "GET", "/api/v1/meetings/" + mid + "/transcript",
                 nullptr, 200)["segments"]
                .size(),
            300u);
  EXPECT_EQ(
      call(service.port(), a.id_token, "GET", "/api/v1/spaces", nullptr, 200)[0]["meeting_count"],
      1);
  // The password stored before the restart still signs in.
  auto r = request(service.port(), "POST", kSignIn,
                   json{{"email", "yago@example.com"}, {"password", "secreto1"}}.dump());
  EXPECT_EQ(r.status, 200);
  // The interrupted processing is taken up again (an empty transcript analyses to nothing).
  wait_for_status(service.port(), a.id_token, processing, "completed");
  service.stop();
  fs::remove_all(dir);
}
