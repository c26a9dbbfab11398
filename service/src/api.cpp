/*
 * Serves the JSON HTTP API. handle forwards identity-service paths and pages and answers health
 * checks and the desktop code exchange without a token; every other /api/v1/ request needs a valid
 * bearer token and then goes to route, which tries path patterns in order and returns the first
 * match's response. Bodies are validated through Fields, which keeps only the first problem and
 * turns it into a 422, and ownership is checked through the user id before anything is written.
 * Uploads and answer streams are handled outside route: is_upload and is_answer_stream recognise
 * them, begin_upload and begin_answer check the request head, and finish_upload stores the file
 * and queues analysis. Replies that report a new 'processing' state are built before the job is
 * enqueued.
 */
#include "api.h"

#include <filesystem>
#include <regex>

#include "log.h"
#include "multipart.h"
#include "pages.h"

namespace mirevo::service {

namespace {

using nlohmann::json;

const char* kNoMeeting = "La reunión no existe.";

// Splits "/a/b/c" into its segments; a pattern segment "*" captures one path segment.
bool match(const std::string& path, std::string_view pattern, std::vector<std::string>& captures) {
  captures.clear();
  std::size_t p = 0, q = 0;
  while (p < path.size() || q < pattern.size()) {
    if (p >= path.size() || q >= pattern.size() || path[p] != '/' || pattern[q] != '/')
      return false;
    ++p;
    ++q;
    // find gives npos when no later '/' exists; min clamps it so the last segment runs to the end
    // of the string.
    const auto pe = std::min(path.find('/', p), path.size());
    const auto qe = std::min(pattern.find('/', q), pattern.size());
    const std::string_view seg(path.data() + p, pe - p);
    const std::string_view pat = pattern.substr(q, qe - q);
    if (pat == "*") {
      if (seg.empty()) return false;
      captures.emplace_back(seg);
    } else if (seg != pat) {
      return false;
    }
    p = pe;
    q = qe;
  }
  return true;
}

// Validation of JSON bodies: the first problem found becomes a 422 with a Spanish detail.
class Fields {
 public:
  // Keeps a reference to the body, so the parsed JSON must outlive this object; every caller
  // builds it from a local body or array item.
  explicit Fields(const json& body) : body_(body) {}

  bool has(const char* key) const { return body_.contains(key); }

  // Text member; `nullable` accepts null (→ nullopt). Absent → nullopt unless `required`.
  std::optional<std::string> text(const char* key, bool required, bool nullable,
                                  std::size_t max_chars = 0, const char* too_long = nullptr) {
    const auto it = body_.find(key);
    if (it == body_.end()) {
      if (required) fail(std::string("Falta el campo «") + key + "».");
      return std::nullopt;
    }
    if (it->is_null()) {
      if (!nullable) fail(std::string("El campo «") + key + "» no puede ser nulo.");
      return std::nullopt;
    }
    if (!it->is_string()) {
      fail(std::string("El campo «") + key + "» debe ser texto.");
      return std::nullopt;
    }
    std::string value = it->get<std::string>();
    // Length is counted in UTF-8 characters, not bytes. A too-long value is still returned, so
    // callers test ok() before using it, as with every value read here.
    if (max_chars && utf8_length(value) > max_chars) {
      fail(too_long ? too_long : std::string("El campo «") + key + "» es demasiado largo.");
    }
    return value;
  }

  std::optional<bool> boolean(const char* key) {
    const auto it = body_.find(key);
    if (it == body_.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
      fail(std::string("El campo «") + key + "» debe ser verdadero o falso.");
      return std::nullopt;
    }
    return it->get<bool>();
  }

  std::optional<std::int64_t> integer(const char* key, bool required) {
    const auto it = body_.find(key);
    if (it == body_.end() || it->is_null()) {
      if (required) fail(std::string("Falta el campo «") + key + "».");
      return std::nullopt;
    }
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
    // Floats are rounded to the nearest integer, e.g. 1500.6 becomes 1501; NaN and infinities fall
    // through to the error below.
    if (it->is_number_float() && std::isfinite(it->get<double>())) {
      return static_cast<std::int64_t>(std::llround(it->get<double>()));
    }
    fail(std::string("El campo «") + key + "» debe ser un número.");
    return std::nullopt;
  }

  // Only the first message is kept, so later checks may call fail freely and the reply reports the
  // earliest problem found.
  void fail(std::string detail) {
    if (error_.empty()) error_ = std::move(detail);
  }
  bool ok() const { return error_.empty(); }
  HttpResponse reply() const { return error_reply(422, error_, "invalid"); }

 private:
  const json& body_;
  std::string error_;
};

// Strips spaces, tabs, CR and LF at both ends; "  ab \n" becomes "ab", and an all-whitespace value
// becomes an empty string rather than nullopt, so the callers' empty-name checks catch it.
std::optional<std::string> trimmed(std::optional<std::string> v) {
  if (!v) return v;
  const auto b = v->find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = v->find_last_not_of(" \t\r\n");
  return v->substr(b, e - b + 1);
}

// Parses an object body; on failure `reply` holds the 400.
std::optional<json> object_body(const HttpRequest& r, HttpResponse& reply) {
  // With exceptions turned off, malformed JSON yields a discarded value instead of throwing.
  auto body = json::parse(r.body, nullptr, false);
  if (body.is_discarded()) {
    reply = error_reply(400, "El cuerpo de la petición no es JSON válido.", "invalid_json");
    return std::nullopt;
  }
  if (!body.is_object()) {
    reply = error_reply(400, "El cuerpo de la petición debe ser un objeto JSON.", "invalid_json");
    return std::nullopt;
  }
  return body;
}

// Query integers: absent → fallback; malformed or out of range → error text.
std::optional<std::int64_t> query_int(const HttpRequest& r, const char* key, std::int64_t fallback,
                                      std::int64_t min, std::int64_t max, std::string& error) {
  const auto it = r.query.find(key);
  // An empty value counts as absent, so "?limit=" uses the fallback.
  if (it == r.query.end() || it->second.empty()) return fallback;
  try {
    std::size_t used = 0;
    // used must cover the whole text, so "10abc" is refused; stoll throws on non-numeric text or
    // overflow, and the catch sends those to the same error.
    const long long v = std::stoll(it->second, &used);
    if (used == it->second.size() && v >= min && v <= max) return v;
  } catch (const std::exception&) {
  }
  // error is overwritten by each failing call, so with two bad parameters the reply names the one
  // checked last.
  error = std::string("El parámetro «") + key + "» no es válido.";
  return std::nullopt;
}

std::string query_text(const HttpRequest& r, const char* key) {
  const auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

bool valid_color(const std::string& c) {
  // Static, so the pattern is compiled once; it accepts exactly '#' plus six hex digits, e.g.
  // "#1A2b3C".
  static const std::regex pattern("^#[0-9A-Fa-f]{6}$");
  return std::regex_match(c, pattern);
}

// Limits are counted in characters, and the messages below repeat these numbers, so both must
// change together.
constexpr std::size_t kNameMax = 150;
constexpr std::size_t kTitleMax = 255;
constexpr std::size_t kDescriptionMax = 2000;
const char* kNameTooLong = "El nombre no puede superar los 150 caracteres.";
const char* kTitleTooLong = "El título no puede superar los 255 caracteres.";
const char* kDescriptionTooLong = "La descripción no puede superar los 2000 caracteres.";

}  // namespace

bool Api::runs_long(const HttpRequest& r) {
  // True only for POST on the exact ask path, the one route that waits on the pipeline inside
  // route.
  return r.method == "POST" && r.path == "/api/v1/ask";
}

bool Api::is_upload(const std::string& method, const std::string& path) {
  std::vector<std::string> c;
  // Any meeting id matches. route itself answers these paths with 400, so they are served only
  // through begin_upload and finish_upload.
  return method == "POST" && match(path, "/api/v1/meetings/*/transcript/audio", c);
}

bool Api::is_answer_stream(const std::string& method, const std::string& path) {
  std::vector<std::string> c;
  return method == "POST" && match(path, "/api/v1/meetings/*/copilot/answer", c);
}

std::optional<std::string> Api::live_meeting_id(const std::string& path) {
  std::vector<std::string> c;
  // Returns the meeting id from a websocket path with exactly one segment after "meetings";
  // ownership is not checked here.
  if (match(path, "/ws/v1/meetings/*", c)) return c[0];
  return std::nullopt;
}

namespace {

HttpResponse unauthorized(TokenProblem problem) {
  // Missing and expired tokens get their own messages and codes; Invalid breaks out of the switch
  // to the generic reply, as would any other value.
  switch (problem) {
    case TokenProblem::Missing:
      return error_reply(401, "Falta el token de acceso: inicia sesión.", "unauthorized");
    case TokenProblem::Expired:
      return error_reply(401, "Tu sesión expiró: vuelve a iniciar sesión.", "token_expired");
    case TokenProblem::Invalid:
      break;
  }
  return error_reply(401, "El token de acceso no es válido.", "unauthorized");
}

}  // namespace

HttpResponse Api::handle(const HttpRequest& r) {
  // Order matters: identity-service proxy paths, pages, /health and the desktop code exchange are
  // all answered before the bearer token is checked.
  if (r.path.rfind("/identitytoolkit.googleapis.com/", 0) == 0 ||
      r.path.rfind("/securetoken.googleapis.com/", 0) == 0) {
    return s_.identity.handle(r);
  }
  // When handle_page yields a response it is returned as is; otherwise routing continues.
  if (auto page = handle_page(s_.identity, s_.config, r)) return *page;
  if (r.path == "/health") {
    if (r.method != "GET") return error_reply(405, "Método no permitido.");
    return json_reply(200, {{"status", "ok"}});
  }
  // Non-API paths end here with 404, before any token check.
  if (r.path.rfind("/api/v1/", 0) != 0) return error_reply(404, "Ruta no encontrada.", "not_found");
  if (r.path == "/api/v1/auth/desktop/exchange") {
    if (r.method != "POST") return error_reply(405, "Método no permitido.");
    HttpResponse bad;
    const auto body = object_body(r, bad);
    if (!body) return bad;
    Fields f(*body);
    // Required, non-null and at most 256 characters; on failure the 422 is returned before code is
    // dereferenced.
    const auto code = f.text("code", true, false, 256);
    if (!f.ok()) return f.reply();
    const auto exchanged = s_.identity.exchange_desktop_code(*code);
    if (!exchanged) {
      return error_reply(401, "El código para entrar no es válido, ya se usó o caducó.",
                         "invalid_code");
    }
    // The exchange result's first member is the custom token and the second the email; an empty
    // result gives one 401 for every failure cause.
    return json_reply(200, {{"custom_token", exchanged->first}, {"email", exchanged->second}});
  }
  const auto verified = s_.identity.verify_bearer(r.authorization);
  // verify_bearer yields either a TokenProblem or an AuthUser; the problem case returns first, so
  // the std::get below always finds a user.
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) return unauthorized(*problem);
  return route(r, std::get<AuthUser>(verified));
}

HttpResponse Api::route(const HttpRequest& r, const AuthUser& user) {
  // Routes are tried top to bottom and the first matching branch returns. c is reused by every
  // match call, which clears it first, and now is read once so all writes of one request share a
  // timestamp.
  std::vector<std::string> c;
  const std::string& m = r.method;
  Db& db = s_.db;
  Store& store = s_.store;
  const std::int64_t now = now_ms();
  HttpResponse bad;
  std::string query_error;

  auto own_space = [&](const std::string& id, bool include_archived) {
    // True when the space exists for this user; archived spaces count only with include_archived,
    // which delete, restore and ask pass as true and creation paths as false.
    auto guard = db.lock();
    auto q = db.prepare("SELECT archived_at_ms FROM spaces WHERE id = ? AND user_id = ?");
    q.bind(1, id).bind(2, user.id);
    return q.step() && (include_archived || q.is_null(0));
  };
  auto space_json = [&](const std::string& id) -> json {
    // Reads by id only, with no owner check, so callers pass only ids they already know are the
    // user's. A vanished id gives JSON null, and nullable columns map to null rather than empty
    // strings.
    auto guard = db.lock();
    auto q = db.prepare(
        "SELECT id, name, description, icon, color, "
        "(SELECT COUNT(*) FROM meetings WHERE space_id = s.id), created_at_ms "
        "FROM spaces s WHERE id = ?");
    q.bind(1, id);
    if (!q.step()) return nullptr;
    auto o = [&](int col) { return q.is_null(col) ? json(nullptr) : json(q.text(col)); };
    return {{"id", q.text(0)},
            {"name", q.text(1)},
            {"description", o(2)},
            {"icon", o(3)},
            {"color", o(4)},
            {"meeting_count", q.integer(5)},
            {"created_at", iso8601(q.integer(6))}};
  };
  auto project_json = [&](const std::string& id) -> json {
    auto guard = db.lock();
    auto q = db.prepare(
        "SELECT id, name, description, status, space_id, "
        "(SELECT COUNT(*) FROM meetings WHERE project_id = p.id), created_at_ms "
        "FROM projects p WHERE id = ?");
    q.bind(1, id);
    if (!q.step()) return nullptr;
    auto o = [&](int col) { return q.is_null(col) ? json(nullptr) : json(q.text(col)); };
    return {{"id", q.text(0)},
            {"name", q.text(1)},
            {"description", o(2)},
            {"status", o(3)},
            {"space_id", q.text(4)},
            {"meeting_count", q.integer(5)},
            {"created_at", iso8601(q.integer(6))}};
  };
  // The project when it belongs to the user and is not archived (nor its space).
  auto live_project_space = [&](const std::string& id) -> std::optional<std::string> {
    // Returns the project's space id, which the meeting routes use to check or replace the
    // requested space.
    auto guard = db.lock();
    auto q = db.prepare(
        "SELECT p.space_id FROM projects p JOIN spaces s ON s.id = p.space_id "
        "WHERE p.id = ? AND p.user_id = ? AND p.archived_at_ms IS NULL "
        "AND s.archived_at_ms IS NULL");
    q.bind(1, id).bind(2, user.id);
    if (!q.step()) return std::nullopt;
    return q.text(0);
  };
  // Takes the user id as well as the meeting id; every caller answers an empty result with 404.
  auto own_meeting = [&](const std::string& id) { return store.meeting(user.id, id); };

  // ---- profile and workspace
  if (r.path == "/api/v1/auth/me" && m == "GET") {
    // Splits at the first space: "Ana María López" gives first name "Ana" and last name "María
    // López"; with no space, substr(0, npos) keeps the whole name and the last name is empty.
    const auto space = user.display_name.find(' ');
    return json_reply(
        200, {{"email", user.email},
              {"first_name", user.display_name.substr(0, space)},
              {"last_name",
               space == std::string::npos ? std::string() : user.display_name.substr(space + 1)}});
  }
  if (r.path == "/api/v1/auth/logout" && m == "POST") {
    s_.identity.revoke_refresh_tokens(user.id);
    // 204 with an empty body, once the user's refresh tokens are revoked.
    return {204, "application/json", "", {}};
  }
  if (r.path == "/api/v1/workspaces/current" && m == "GET") {
    // Each user gets one synthetic workspace whose id is derived from the user id.
    return json_reply(200, {{"id", "ws_" + user.id}, {"name", "Personal"}});
  }

  // ---- spaces
  if (r.path == "/api/v1/spaces") {
    if (m == "GET") {
      std::vector<std::string> ids;
      {
        auto guard = db.lock();
        auto q = db.prepare(
            "SELECT id FROM spaces WHERE user_id = ? AND archived_at_ms IS NULL "
            "ORDER BY created_at_ms, rowid");
        q.bind(1, user.id);
        while (q.step()) ids.push_back(q.text(0));
      }
      json list = json::array();
      for (const auto& id : ids) list.push_back(space_json(id));
      return json_reply(200, list);
    }
    if (m == "POST") {
      const auto body = object_body(r, bad);
      if (!body) return bad;
      Fields f(*body);
      // No length limit is passed for name, because the trimmed value is checked against kNameMax
      // below and a limit here would also count surrounding whitespace.
      const auto name = trimmed(f.text("name", true, false, 0));
      const auto description = trimmed(f.text("description", false, true, 0));
      const auto icon = f.text("icon", false, true, 40);
      const auto color = f.text("color", false, true, 7);
      // Each check starts with f.ok(): a required name that failed is nullopt, and ok() being
      // false keeps *name from being read.
      if (f.ok() && name->empty()) f.fail("El nombre no puede estar vacío.");
      if (f.ok() && utf8_length(*name) > kNameMax) f.fail(kNameTooLong);
      if (f.ok() && description && utf8_length(*description) > kDescriptionMax)
        f.fail(kDescriptionTooLong);
      // Only a given, non-null color is checked; its 7-character limit above is the length of
      // "#RRGGBB".
      if (f.ok() && color && !valid_color(*color)) f.fail("El color debe tener la forma #RRGGBB.");
      if (!f.ok()) return f.reply();
      const std::string id = random_id("spc");
      {
        auto guard = db.lock();
        db.prepare(
              "INSERT INTO spaces (id, user_id, name, description, icon, color, created_at_ms) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, user.id)
            .bind(3, *name)
            .bind_opt(4, description)
            .bind_opt(5, icon)
            .bind_opt(6, color)
            .bind(7, now)
            .run();
      }
      // The row is read back under space_json's own lock after the insert's lock was released.
      return json_reply(201, space_json(id));
    }
    return error_reply(405, "Método no permitido.");
  }
  if (match(r.path, "/api/v1/spaces/*", c) && m == "DELETE") {
    // Delete only archives: COALESCE keeps the first archive time, so a repeated delete returns
    // 204 without changing it.
    if (!own_space(c[0], true)) return error_reply(404, "El espacio no existe.", "not_found");
    auto guard = db.lock();
    db.prepare("UPDATE spaces SET archived_at_ms = COALESCE(archived_at_ms, ?) WHERE id = ?")
        .bind(1, now)
        .bind(2, c[0])
        .run();
    return {204, "application/json", "", {}};
  }
  if (match(r.path, "/api/v1/spaces/*/restore", c) && m == "POST") {
    // Allowed on archived and live spaces alike; restoring a live space changes nothing.
    if (!own_space(c[0], true)) return error_reply(404, "El espacio no existe.", "not_found");
    auto guard = db.lock();
    db.prepare("UPDATE spaces SET archived_at_ms = NULL WHERE id = ?").bind(1, c[0]).run();
    return {204, "application/json", "", {}};
  }
  if (match(r.path, "/api/v1/spaces/*/projects", c)) {
    // Listing and creating both need a live space, so an archived space answers 404 for every
    // method here.
    if (!own_space(c[0], false)) return error_reply(404, "El espacio no existe.", "not_found");
    if (m == "GET") {
      std::vector<std::string> ids;
      {
        auto guard = db.lock();
        auto q = db.prepare(
            "SELECT id FROM projects WHERE space_id = ? AND archived_at_ms IS NULL "
            "ORDER BY created_at_ms, rowid");
        q.bind(1, c[0]);
        while (q.step()) ids.push_back(q.text(0));
      }
      json list = json::array();
      for (const auto& id : ids) list.push_back(project_json(id));
      return json_reply(200, list);
    }
    if (m == "POST") {
      const auto body = object_body(r, bad);
      if (!body) return bad;
      Fields f(*body);
      const auto name = trimmed(f.text("name", true, false));
      const auto description = trimmed(f.text("description", false, true));
      // A null or absent status is stored as 'active' at insert.
      const auto status = f.text("status", false, true);
      if (f.ok() && name->empty()) f.fail("El nombre no puede estar vacío.");
      if (f.ok() && utf8_length(*name) > kNameMax) f.fail(kNameTooLong);
      if (f.ok() && description && utf8_length(*description) > kDescriptionMax)
        f.fail(kDescriptionTooLong);
      if (f.ok() && status && *status != "active" && *status != "paused" && *status != "completed")
        f.fail("El estado del proyecto no es válido.");
      if (!f.ok()) return f.reply();
      const std::string id = random_id("prj");
      {
        auto guard = db.lock();
        db.prepare(
              "INSERT INTO projects (id, user_id, space_id, name, description, status, "
              "created_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, user.id)
            .bind(3, c[0])
            .bind(4, *name)
            .bind_opt(5, description)
            .bind(6, status.value_or("active"))
            .bind(7, now)
            .run();
      }
      return json_reply(201, project_json(id));
    }
    return error_reply(405, "Método no permitido.");
  }

  // ---- projects
  if (match(r.path, "/api/v1/projects/*", c) || match(r.path, "/api/v1/projects/*/restore", c)) {
    bool exists = false;
    {
      auto guard = db.lock();
      auto q = db.prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
      q.bind(1, c[0]).bind(2, user.id);
      exists = q.step();
    }
    if (!exists) return error_reply(404, "El proyecto no existe.", "not_found");
    // Tells which of the two patterns matched.
    const bool restore = r.path.ends_with("/restore");
    if (restore && m == "POST") {
      auto guard = db.lock();
      db.prepare("UPDATE projects SET archived_at_ms = NULL WHERE id = ?").bind(1, c[0]).run();
      return {204, "application/json", "", {}};
    }
    if (!restore && m == "DELETE") {
      auto guard = db.lock();
      db.prepare("UPDATE projects SET archived_at_ms = COALESCE(archived_at_ms, ?) WHERE id = ?")
          .bind(1, now)
          .bind(2, c[0])
          .run();
      return {204, "application/json", "", {}};
    }
    if (!restore && m == "PATCH") {
      const auto body = object_body(r, bad);
      if (!body) return bad;
      Fields f(*body);
      // Only fields present in the body change: name can be absent but not null, while description
      // and status are tested with has() so an explicit null is written too.
      const auto name = trimmed(f.text("name", false, false));
      const auto description = trimmed(f.text("description", false, true));
      const auto status = f.text("status", false, true);
      if (f.ok() && name && name->empty()) f.fail("El nombre no puede estar vacío.");
      if (f.ok() && name && utf8_length(*name) > kNameMax) f.fail(kNameTooLong);
      if (f.ok() && description && utf8_length(*description) > kDescriptionMax)
        f.fail(kDescriptionTooLong);
      if (f.ok() && status && *status != "active" && *status != "paused" && *status != "completed")
        f.fail("El estado del proyecto no es válido.");
      if (!f.ok()) return f.reply();
      auto guard = db.lock();
      // The up to three updates share one transaction and are committed together after all have
      // run.
      Db::Transaction tx(db);
      if (name)
        db.prepare("UPDATE projects SET name = ? WHERE id = ?").bind(1, *name).bind(2, c[0]).run();
      if (f.has("description")) {
        db.prepare("UPDATE projects SET description = ? WHERE id = ?")
            .bind_opt(1, description)
            .bind(2, c[0])
            .run();
      }
      if (f.has("status")) {
        db.prepare("UPDATE projects SET status = ? WHERE id = ?")
            .bind_opt(1, status)
            .bind(2, c[0])
            .run();
      }
      tx.commit();
      return json_reply(200, project_json(c[0]));
    }
    return error_reply(405, "Método no permitido.");
  }

  // ---- meetings
  if (r.path == "/api/v1/meetings") {
    if (m == "GET") {
      // limit is 1 to 500 with default 50; offset is any non-negative value with default 0.
      const auto limit = query_int(r, "limit", 50, 1, 500, query_error);
      const auto offset = query_int(r, "offset", 0, 0, INT64_MAX, query_error);
      if (!limit || !offset) return error_reply(422, query_error, "invalid");
      return json_reply(200, store.meeting_page(user.id, *limit, *offset));
    }
    if (m == "POST") {
      const auto body = object_body(r, bad);
      if (!body) return bad;
      Fields f(*body);
      // The 255-character limit is checked before trimming, so it counts surrounding whitespace.
      const auto title = trimmed(f.text("title", false, true, kTitleMax, kTitleTooLong));
      auto space = f.text("space_id", false, true);
      const auto project = f.text("project_id", false, true);
      const auto recording = f.boolean("recording_enabled");
      const auto language = f.text("language", false, true, 16);
      if (!f.ok()) return f.reply();
      // An empty space id is treated like null; only a non-empty id must be a live space of this
      // user.
      if (space && !space->empty() && !own_space(*space, false))
        return error_reply(404, "El espacio no existe.", "not_found");
      // A project decides the space: a different explicit space gets 422, otherwise the meeting
      // takes the project's space, so a project in spc_a given with no space stores spc_a.
      if (project && !project->empty()) {
        const auto project_space = live_project_space(*project);
        if (!project_space) return error_reply(404, "El proyecto no existe.", "not_found");
        if (space && !space->empty() && *space != *project_space)
          return error_reply(422, "El proyecto no pertenece a ese espacio.", "invalid");
        space = project_space;
      }
      const std::string id = random_id("mtg");
      {
        auto guard = db.lock();
        db.prepare(
              "INSERT INTO meetings (id, user_id, title, space_id, project_id, status, "
              "recording_enabled, language, created_at_ms) VALUES (?, ?, ?, ?, ?, 'created', ?, ?, "
              "?)")
            .bind(1, id)
            .bind(2, user.id)
            .bind_opt(3, title)
            .bind_opt(4, space)
            .bind_opt(5, project)
            .bind(6, recording.value_or(false))
            .bind(7, language && !language->empty() ? *language : std::string("es"))
            .bind(8, now)
            .run();
      }
      return json_reply(201, store.meeting_json(id));
    }
    return error_reply(405, "Método no permitido.");
  }
  // This one-segment pattern never matches the longer meeting paths below, because match needs the
  // same number of segments.
  if (match(r.path, "/api/v1/meetings/*", c)) {
    const auto meeting = own_meeting(c[0]);
    if (!meeting) return error_reply(404, kNoMeeting, "not_found");
    if (m == "GET") return json_reply(200, store.meeting_json(c[0]));
    if (m == "PATCH") {
      const auto body = object_body(r, bad);
      if (!body) return bad;
      Fields f(*body);
      const auto title = trimmed(f.text("title", false, true, kTitleMax, kTitleTooLong));
      auto space = f.text("space_id", false, true);
      auto project = f.text("project_id", false, true);
      if (!f.ok()) return f.reply();
      // Fields absent from the body keep the stored values, so the project and space check below
      // sees the combination that will be saved; a value given in the body, null included,
      // replaces the stored one. Moving a meeting to a project in another space therefore needs
      // that space, or null, in the same body, else the stored space differs and 422 follows.
      if (!f.has("space_id")) space = meeting->space_id;
      if (!f.has("project_id")) project = meeting->project_id;
      if (space && !space->empty() && !own_space(*space, false))
        return error_reply(404, "El espacio no existe.", "not_found");
      if (project && !project->empty()) {
        const auto project_space = live_project_space(*project);
        if (!project_space) return error_reply(404, "El proyecto no existe.", "not_found");
        if (space && !space->empty() && *space != *project_space)
          return error_reply(422, "El proyecto no pertenece a ese espacio.", "invalid");
        space = project_space;
      }
      auto guard = db.lock();
      db.prepare("UPDATE meetings SET space_id = ?, project_id = ? WHERE id = ?")
          .bind_opt(1, space)
          .bind_opt(2, project)
          .bind(3, c[0])
          .run();
      // A null, empty or whitespace-only title leaves the stored title unchanged.
      if (title && !title->empty()) {
        db.prepare("UPDATE meetings SET title = ? WHERE id = ?")
            .bind(1, *title)
            .bind(2, c[0])
            .run();
      }
      return json_reply(200, store.meeting_json(c[0]));
    }
    if (m == "DELETE") {
      // Memories tied only to this meeting go first, then the row, then the audio directory;
      // remove_all with an error_code never throws, and a missing directory is not an error.
      store.delete_memories_only_from(c[0]);
      {
        auto guard = db.lock();
        db.prepare("DELETE FROM meetings WHERE id = ?").bind(1, c[0]).run();
      }
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(s_.config.data_dir) / "audio" / c[0], ec);
      log_line("info", "meeting_deleted", {{"meeting", c[0]}});
      return {204, "application/json", "", {}};
    }
    return error_reply(405, "Método no permitido.");
  }
  if (match(r.path, "/api/v1/meetings/*/start", c) && m == "POST") {
    const auto meeting = own_meeting(c[0]);
    if (!meeting) return error_reply(404, kNoMeeting, "not_found");
    const auto& st = meeting->status;
    // Ended meetings get 409. Only 'created' moves to 'starting' and started_at_ms is set on the
    // first start only, so repeating the call changes nothing.
    if (st == "processing" || st == "completed" || st == "failed")
      return error_reply(409, "La reunión ya terminó.", "conflict");
    auto guard = db.lock();
    db.prepare(
          "UPDATE meetings SET status = CASE WHEN status = 'created' THEN 'starting' ELSE status "
          "END, started_at_ms = COALESCE(started_at_ms, ?) WHERE id = ?")
        .bind(1, now)
        .bind(2, c[0])
        .run();
    return json_reply(200, store.meeting_json(c[0]));
  }
  if (match(r.path, "/api/v1/meetings/*/stop", c) && m == "POST") {
    const auto meeting = own_meeting(c[0]);
    if (!meeting) return error_reply(404, kNoMeeting, "not_found");
    const auto& st = meeting->status;
    if (st == "processing" || st == "completed" || st == "failed")
      return error_reply(409, "La reunión ya terminó.", "conflict");
    // analyze is optional: absent or "true" analyzes, "false" skips, anything else is 422.
    const std::string analyze_q = query_text(r, "analyze");
    if (!analyze_q.empty() && analyze_q != "true" && analyze_q != "false")
      return error_reply(422, "El parámetro «analyze» no es válido.", "invalid");
    const bool analyze = analyze_q != "false";
    {
      auto guard = db.lock();
      // Duration is seconds since the first start, clamped at 0, and 0 when the meeting never
      // started; started at 1000 and stopped at 61500 gives 60.5.
      db.prepare(
            "UPDATE meetings SET status = ?, ended_at_ms = ?, analyze_after = ?, "
            "duration_seconds = CASE WHEN started_at_ms IS NULL THEN 0 "
            "ELSE MAX(0, (? - started_at_ms) / 1000.0) END WHERE id = ?")
          .bind(1, analyze ? "processing" : "completed")
          .bind(2, now)
          .bind(3, analyze)
          .bind(4, now)
          .bind(5, c[0])
          .run();
    }
    // The reply shows the meeting as stopped, before the analysis may already have finished.
    auto reply = json_reply(200, store.meeting_json(c[0]));
    // Only a stop with analysis queues a job; its status was written as 'processing', and as
    // 'completed' without analysis.
    if (analyze) s_.jobs.enqueue(c[0]);
    return reply;
  }
  if (match(r.path, "/api/v1/meetings/*/analyze", c) && m == "POST") {
    const auto meeting = own_meeting(c[0]);
    if (!meeting) return error_reply(404, kNoMeeting, "not_found");
    // Both the stored status and the job queue are consulted, and a re-analysis is refused while
    // either reports work on this meeting.
    if (meeting->status == "processing" || s_.jobs.busy_with(c[0]))
      return error_reply(409, "Ya se está analizando esta reunión.", "conflict");
    // Only finished meetings, completed or failed, can be analyzed again.
    if (meeting->status != "completed" && meeting->status != "failed")
      return error_reply(409, "La reunión aún no terminó.", "conflict");
    {
      auto guard = db.lock();
      db.prepare("UPDATE meetings SET status = 'processing', analyze_after = 1 WHERE id = ?")
          .bind(1, c[0])
          .run();
    }
    auto reply = json_reply(200, store.meeting_json(c[0]));
    s_.jobs.enqueue(c[0]);
    return reply;
  }

  // ---- transcript
  if (match(r.path, "/api/v1/meetings/*/transcript", c) && m == "GET") {
    if (!own_meeting(c[0])) return error_reply(404, kNoMeeting, "not_found");
    // limit defaults to 2000 with at most 5000; after defaults to 0 and has no upper bound.
    const auto limit = query_int(r, "limit", 2000, 1, 5000, query_error);
    const auto after = query_int(r, "after", 0, 0, INT64_MAX, query_error);
    if (!limit || !after) return error_reply(422, query_error, "invalid");
    return json_reply(200, store.segment_json_page(c[0], *after, static_cast<int>(*limit)));
  }
  if (match(r.path, "/api/v1/meetings/*/transcript/segments", c) && m == "POST") {
    if (!own_meeting(c[0])) return error_reply(404, kNoMeeting, "not_found");
    const auto body = object_body(r, bad);
    if (!body) return bad;
    const auto it = body->find("segments");
    if (it == body->end()) return error_reply(422, "Falta el campo «segments».", "invalid");
    if (!it->is_array())
      return error_reply(422, "El campo «segments» debe ser una lista.", "invalid");
    // The count is checked before any item, so an oversized list is refused without per-item
    // validation.
    if (it->size() > 5000)
      return error_reply(422, "Se pueden añadir como mucho 5000 segmentos por petición.",
                         "invalid");
    std::vector<TranscriptLine> lines;
    for (const auto& item : *it) {
      // The first bad item ends the request and nothing is stored, because lines are appended only
      // after the whole list passed.
      if (!item.is_object())
        return error_reply(422, "Cada segmento debe ser un objeto.", "invalid");
      Fields f(item);
      const auto text = f.text("text", true, false, 20000);
      const auto start = f.integer("start_ms", true);
      const auto speaker = f.text("speaker", false, true, 150);
      // *start can be read because f.ok() means the required integer was present.
      if (f.ok() && *start < 0) f.fail("El campo «start_ms» no puede ser negativo.");
      if (!f.ok()) return f.reply();
      // A missing or null speaker is stored as an empty string.
      lines.push_back({*start, speaker.value_or(""), *text});
    }
    return json_reply(201, {{"segments", store.append_segments(c[0], lines)}});
  }
  if (match(r.path, "/api/v1/meetings/*/transcript/segments/*", c) && m == "DELETE") {
    if (!own_meeting(c[0])) return error_reply(404, kNoMeeting, "not_found");
    auto guard = db.lock();
    // The meeting_id condition keeps a segment of another meeting from being deleted through this
    // path; changes() then tells a missing segment (404) from a deleted one.
    db.prepare("DELETE FROM segments WHERE id = ? AND meeting_id = ?")
        .bind(1, c[1])
        .bind(2, c[0])
        .run();
    if (db.changes() == 0) return error_reply(404, "El segmento no existe.", "not_found");
    return {204, "application/json", "", {}};
  }

  // ---- analysis and action items
  if (match(r.path, "/api/v1/meetings/*/analysis", c) && m == "GET") {
    if (!own_meeting(c[0])) return error_reply(404, kNoMeeting, "not_found");
    return json_reply(200, store.analysis_json(c[0]));
  }
  if (match(r.path, "/api/v1/meetings/*/action-items/*", c) && m == "PATCH") {
    if (!own_meeting(c[0])) return error_reply(404, kNoMeeting, "not_found");
    const auto body = object_body(r, bad);
    if (!body) return bad;
    Fields f(*body);
    const auto status = f.text("status", true, false);
    // Only "open" and "done" are accepted as status.
    if (f.ok() && *status != "open" && *status != "done")
      f.fail("El estado debe ser «open» o «done».");
    if (!f.ok()) return f.reply();
    {
      auto guard = db.lock();
      // Scoped to the meeting, so changes() is 0 both for an unknown id and for an item of another
      // meeting, each answered with 404.
      db.prepare("UPDATE action_items SET status = ? WHERE id = ? AND meeting_id = ?")
          .bind(1, *status)
          .bind(2, c[1])
          .bind(3, c[0])
          .run();
      if (db.changes() == 0) return error_reply(404, "La tarea no existe.", "not_found");
    }
    return json_reply(200, store.action_item_json(c[1]));
  }
  if (r.path == "/api/v1/action-items" && m == "GET") {
    const auto limit = query_int(r, "limit", 50, 1, 500, query_error);
    if (!limit) return error_reply(422, query_error, "invalid");
    const std::string status = query_text(r, "status");
    // An empty status lists items of every status; other values must be "open" or "done".
    if (!status.empty() && status != "open" && status != "done")
      return error_reply(422, "El parámetro «status» no es válido.", "invalid");
    std::vector<std::string> ids;
    {
      auto guard = db.lock();
      // status is bound twice: an empty value makes "? = ''" true and disables the filter,
      // otherwise rows must equal it. Newest first, with position ordering items created at the
      // same time.
      auto q = db.prepare(
          "SELECT id FROM action_items WHERE user_id = ? AND (? = '' OR status = ?) "
          "ORDER BY created_at_ms DESC, position LIMIT ?");
      q.bind(1, user.id).bind(2, status).bind(3, status).bind(4, *limit);
      while (q.step()) ids.push_back(q.text(0));
    }
    json items = json::array();
    for (const auto& id : ids) items.push_back(store.action_item_json(id));
    return json_reply(200, {{"items", items}});
  }

  // ---- memories
  auto memory_ids = [&](const std::string& sql, auto&& bind) {
    // Runs a query under the lock and collects first-column ids; bind receives the prepared
    // statement so each caller binds its own parameters. The lock ends on return, before
    // memory_items reads each memory.
    std::vector<std::string> ids;
    auto guard = db.lock();
    auto q = db.prepare(sql);
    bind(q);
    while (q.step()) ids.push_back(q.text(0));
    return ids;
  };
  auto memory_items = [&](const std::vector<std::string>& ids) {
    json items = json::array();
    for (const auto& id : ids) items.push_back(store.memory_json(id));
    return items;
  };
  if (r.path == "/api/v1/memories/search" && m == "GET") {
    const std::string q_text = query_text(r, "q");
    // A q made only of spaces passes this check but yields no words, and so no word filter.
    if (q_text.empty()) return error_reply(422, "Falta el parámetro «q».", "invalid");
    if (utf8_length(q_text) > 500)
      return error_reply(422, "La búsqueda es demasiado larga.", "invalid");
    const auto limit = query_int(r, "limit", 20, 1, 200, query_error);
    if (!limit) return error_reply(422, query_error, "invalid");
    const std::string space = query_text(r, "space_id");
    // Every word must appear in the title or the content; matches in the current value first.
    std::vector<std::string> words;
    std::string word;
    // Splits on single spaces only, so tabs stay inside words; the appended space flushes the last
    // word, runs of spaces add no empty words, and at most 8 words are kept, each passed through
    // lower_ascii. "Plan  de Ventas" gives three words.
    for (const char ch : q_text + " ") {
      if (ch == ' ') {
        if (!word.empty()) words.push_back(lower_ascii(word));
        word.clear();
      } else {
        word += ch;
      }
      if (words.size() == 8) break;
    }
    std::string sql = "SELECT id FROM memories WHERE user_id = ? AND (? = '' OR space_id = ?)";
    for (std::size_t i = 0; i < words.size(); ++i) {
      // One instr clause per word, all joined with AND, matched against content and title in lower
      // case.
      sql += " AND instr(lower(content || ' ' || COALESCE(title, '')), ?) > 0";
    }
    sql += " ORDER BY is_current DESC, created_at_ms DESC LIMIT ?";
    const auto ids = memory_ids(sql, [&](Statement& s) {
      s.bind(1, user.id).bind(2, space).bind(3, space);
      // Words are bound from parameter 4 on and the limit takes the next index, so with 3 words
      // the limit is parameter 7.
      int n = 4;
      for (const auto& w : words) s.bind(n++, w);
      s.bind(n, *limit);
    });
    return json_reply(200, {{"items", memory_items(ids)}});
  }
  if (r.path == "/api/v1/memories" && m == "GET") {
    const auto limit = query_int(r, "limit", 50, 1, 500, query_error);
    if (!limit) return error_reply(422, query_error, "invalid");
    const std::string meeting_id = query_text(r, "meeting_id");
    const std::string space = query_text(r, "space_id");
    // An empty meeting_id or space_id disables that filter; the meeting filter goes through
    // memory_meetings, so a memory linked to several meetings appears under each of them.
    const auto ids = memory_ids(
        "SELECT id FROM memories m WHERE user_id = ? AND (? = '' OR space_id = ?) AND "
        "(? = '' OR EXISTS (SELECT 1 FROM memory_meetings r WHERE r.memory_id = m.id AND "
        "r.meeting_id = ?)) ORDER BY is_current DESC, created_at_ms DESC LIMIT ?",
        [&](Statement& s) {
          s.bind(1, user.id)
              .bind(2, space)
              .bind(3, space)
              .bind(4, meeting_id)
              .bind(5, meeting_id)
              .bind(6, *limit);
        });
    return json_reply(200, {{"items", memory_items(ids)}});
  }
  if (match(r.path, "/api/v1/memories/*", c)) {
    // Ownership is checked before the method, so another user's memory id answers 404 for every
    // method, never 405.
    bool exists = false;
    {
      auto guard = db.lock();
      auto q = db.prepare("SELECT 1 FROM memories WHERE id = ? AND user_id = ?");
      q.bind(1, c[0]).bind(2, user.id);
      exists = q.step();
    }
    if (!exists) return error_reply(404, "El recuerdo no existe.", "not_found");
    if (m == "GET") return json_reply(200, store.memory_json(c[0]));
    if (m == "DELETE") {
      store.delete_memory(c[0]);
      return {204, "application/json", "", {}};
    }
    return error_reply(405, "Método no permitido.");
  }

  // ---- ask
  if (r.path == "/api/v1/ask" && m == "POST") {
    const auto body = object_body(r, bad);
    if (!body) return bad;
    Fields f(*body);
    const auto question =
        trimmed(f.text("question", true, false, 2000, "La pregunta es demasiado larga."));
    const auto space = f.text("space_id", false, true);
    if (f.ok() && question->empty()) f.fail("La pregunta no puede estar vacía.");
    if (!f.ok()) return f.reply();
    // Here an archived space is accepted (own_space with true), unlike meeting creation.
    if (space && !space->empty() && !own_space(*space, true))
      return error_reply(404, "El espacio no existe.", "not_found");
    // Memories are loaded with false as memories_for's second argument, where begin_answer passes
    // true.
    AskRequest request{user.id, *question, space.value_or(""),
                       store.memories_for(user.id, false, space.value_or(""))};
    auto result = s_.pipeline.ask(request);
    if (const auto* failure = std::get_if<PipelineFailure>(&result)) {
      return error_reply(http_status_for(*failure), failure->message, failure->code);
    }
    const auto& answer = std::get<AskAnswer>(result);
    json sources = json::array();
    for (const auto& source : answer.sources) {
      json memory = store.memory_json(source.memory_id);
      // Sources whose memory no longer exists are skipped, so the listed numbers can have gaps.
      if (memory.is_null()) continue;
      sources.push_back({{"number", source.number}, {"memory", memory}});
    }
    return json_reply(200, {{"answer", answer.answer}, {"sources", sources}});
  }

  if (is_upload(m, r.path) || is_answer_stream(m, r.path)) {
    // Upload and answer-stream requests that reach route get 400, since no branch here handles
    // them.
    return error_reply(400, "Petición no válida.");
  }
  return error_reply(404, "Ruta no encontrada.", "not_found");
}

std::variant<UploadTarget, HttpResponse> Api::begin_upload(const HttpRequest& head) {
  // Checks only the request head, before the body is read: token, ownership, a meeting that is
  // neither recording nor processing, and a multipart content type. head.path must match the
  // upload pattern, as is_upload checks, so that c[0] holds the meeting id.
  const auto verified = s_.identity.verify_bearer(head.authorization);
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) return unauthorized(*problem);
  const auto& user = std::get<AuthUser>(verified);
  std::vector<std::string> c;
  match(head.path, "/api/v1/meetings/*/transcript/audio", c);
  const auto meeting = s_.store.meeting(user.id, c[0]);
  if (!meeting) return error_reply(404, kNoMeeting, "not_found");
  if (meeting->status == "processing" || meeting->status == "active" ||
      meeting->status == "starting") {
    return error_reply(409, "La reunión se está grabando o procesando.", "conflict");
  }
  if (multipart_boundary(head.content_type).empty()) {
    return error_reply(415, "Se esperaba un formulario multipart con el campo «file».", "invalid");
  }
  return UploadTarget{user.id, c[0]};
}

HttpResponse Api::finish_upload(const UploadTarget& target, const std::string& content_type,
                                const std::string& body_path) {
  namespace fs = std::filesystem;
  // The multipart body already stored at body_path is split so the file part goes to a staging
  // .part file in the meeting's audio directory, and the raw body is removed at once. Every early
  // return goes through discard, which deletes the staged file.
  const fs::path dir = fs::path(s_.config.data_dir) / "audio" / target.meeting_id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The random suffix keeps concurrent uploads to one meeting from sharing a staging file.
  const fs::path staged = dir / ("upload-" + random_hex(6) + ".part");
  auto form = split_multipart(body_path, multipart_boundary(content_type), "file", staged.string());
  fs::remove(body_path, ec);
  auto discard = [&](HttpResponse reply) {
    fs::remove(staged, ec);
    return reply;
  };
  if (!form.error.empty()) return discard(error_reply(400, form.error, "invalid"));
  if (!form.has_file) return discard(error_reply(422, "Falta el archivo «file».", "invalid"));
  if (form.file_bytes == 0) return discard(error_reply(422, "El archivo está vacío.", "invalid"));
  // An absent field takes the fallback; any text other than exactly "true" or "false" gives
  // nullopt and then a 422.
  auto flag = [&](const char* name, bool fallback) -> std::optional<bool> {
    const auto it = form.fields.find(name);
    if (it == form.fields.end()) return fallback;
    if (it->second == "true") return true;
    if (it->second == "false") return false;
    return std::nullopt;
  };
  const auto analyze = flag("analyze", true);
  const auto replace = flag("replace", false);
  if (!analyze || !replace)
    return discard(
        error_reply(422, "Los campos «analyze» y «replace» deben ser true o false.", "invalid"));
  std::optional<std::int64_t> recorded_at;
  // An empty recorded_at counts as absent; any other value must parse or the upload gets 422.
  if (const auto it = form.fields.find("recorded_at");
      it != form.fields.end() && !it->second.empty()) {
    recorded_at = parse_iso8601(it->second);
    if (!recorded_at)
      return discard(error_reply(422, "El campo «recorded_at» no es una fecha válida.", "invalid"));
  }
  // The audio is checked before the database is touched; too_large maps to 413, invalid_audio to
  // 422, and other codes go through http_status_for.
  if (const auto problem = s_.pipeline.check_upload(staged.string())) {
    const int status = problem->code == "too_large"       ? 413
                       : problem->code == "invalid_audio" ? 422
                                                          : http_status_for(*problem);
    return discard(error_reply(status, problem->message, problem->code));
  }
  // Keep the original extension only when it is a plain, short one (decoders sniff the content).
  std::string extension = fs::path(form.filename).extension().string();
  static const std::regex safe_extension("^\\.[A-Za-z0-9]{1,5}$");
  // Any other extension becomes ".bin"; ".tar.gz" keeps ".gz", and a name without an extension is
  // stored as "upload.bin".
  if (!std::regex_match(extension, safe_extension)) extension = ".bin";
  const fs::path final_path = dir / ("upload" + lower_ascii(extension));
  Db& db = s_.db;
  {
    // The meeting is checked again under the lock, since its state may have changed while the body
    // arrived after begin_upload; the segment count, the rename and the row updates all happen
    // under this same lock.
    auto guard = db.lock();
    const auto meeting = s_.store.meeting(target.user_id, target.meeting_id);
    if (!meeting) return discard(error_reply(404, kNoMeeting, "not_found"));
    if (meeting->status == "processing" || meeting->status == "active" ||
        meeting->status == "starting") {
      return discard(error_reply(409, "La reunión se está grabando o procesando.", "conflict"));
    }
    auto q = db.prepare("SELECT COUNT(*) FROM segments WHERE meeting_id = ?");
    q.bind(1, target.meeting_id);
    q.step();
    // Existing segments block the upload unless replace is true.
    if (q.integer(0) > 0 && !*replace) {
      return discard(error_reply(409, "La reunión ya tiene transcripción.", "conflict"));
    }
    // The file is moved into place before the transaction; rename replaces an earlier upload
    // stored under the same name.
    fs::rename(staged, final_path, ec);
    if (ec) return discard(error_reply(500, "No se pudo guardar el archivo.", "internal"));
    Db::Transaction tx(db);
    if (*replace) {
      // With replace, old segments and speakers are deleted in the same transaction as the status
      // change.
      db.prepare("DELETE FROM segments WHERE meeting_id = ?").bind(1, target.meeting_id).run();
      db.prepare("DELETE FROM speakers WHERE meeting_id = ?").bind(1, target.meeting_id).run();
    }
    // started_at_ms takes recorded_at when given, else keeps the stored start, else the creation
    // time.
    auto u = db.prepare(
        "UPDATE meetings SET status = 'processing', upload_path = ?, analyze_after = ?, "
        "started_at_ms = COALESCE(?, started_at_ms, created_at_ms) WHERE id = ?");
    u.bind(1, final_path.string()).bind(2, *analyze);
    if (recorded_at)
      u.bind(3, *recorded_at);
    else
      u.bind_null(3);
    u.bind(4, target.meeting_id).run();
    tx.commit();
  }
  log_line("info", "upload_received", {{"meeting", target.meeting_id}, {"bytes", form.file_bytes}});
  auto reply = json_reply(200, s_.store.meeting_json(target.meeting_id));
  // The reply is built first, so it shows the 'processing' status written above.
  s_.jobs.enqueue(target.meeting_id);
  return reply;
}

std::variant<AnswerRequest, HttpResponse> Api::begin_answer(const HttpRequest& r) {
  // Validates the token, meeting ownership and the question body, then gathers what the answer
  // stream needs: meeting info, the transcript lines and the user's memories for the meeting's
  // space. r.path must match the answer pattern, as is_answer_stream checks, so that c[0] holds
  // the meeting id.
  const auto verified = s_.identity.verify_bearer(r.authorization);
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) return unauthorized(*problem);
  const auto& user = std::get<AuthUser>(verified);
  std::vector<std::string> c;
  match(r.path, "/api/v1/meetings/*/copilot/answer", c);
  if (!s_.store.meeting(user.id, c[0])) return error_reply(404, kNoMeeting, "not_found");
  HttpResponse bad;
  const auto body = object_body(r, bad);
  if (!body) return bad;
  Fields f(*body);
  const auto question = f.text("question", true, false, 2000, "La pregunta es demasiado larga.");
  const auto question_id = f.text("question_id", false, true, 200);
  const auto speaker_id = f.text("speaker_id", false, true, 200);
  // Optional; a float is rounded, and an absent or null value becomes 0 in the request.
  const auto at = f.integer("detected_at_ms", false);
  if (!f.ok()) return f.reply();
  AnswerRequest request;
  request.user_id = user.id;
  request.meeting = s_.store.meeting_info(c[0]);
  request.question = *question;
  request.question_id = question_id.value_or("");
  request.speaker_id = speaker_id.value_or("");
  request.detected_at_ms = at.value_or(0);
  request.transcript = s_.store.transcript_lines(c[0]);
  request.memories = s_.store.memories_for(user.id, true, request.meeting.space_id);
  return request;
}

}  // namespace mirevo::service
