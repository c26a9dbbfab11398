// Small helpers shared by the service's units: ids, clocks, encodings, the JSON error envelope.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevo::service {

std::int64_t now_ms();
// "2026-12-15T05:13:07.123Z"
std::string iso8601(std::int64_t ms);
// Parses the ISO 8601 forms a browser sends (date, or date-time with Z or an offset).
std::optional<std::int64_t> parse_iso8601(std::string_view text);

// Cryptographically random identifiers and secrets.
std::string random_hex(std::size_t bytes);
std::string random_id(std::string_view prefix);
std::string random_token(std::size_t bytes);  // base64url, no padding

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string sha256(std::string_view bytes);  // raw 32 bytes

std::string url_decode(std::string_view text, bool plus_is_space);
std::string url_encode(std::string_view text);
std::map<std::string, std::string> parse_form(std::string_view text);
std::string html_escape(std::string_view text);
std::string lower_ascii(std::string_view text);
// Number of Unicode code points (the limits on names and titles count characters, not bytes).
std::size_t utf8_length(std::string_view text);
bool valid_utf8(std::string_view text);

struct HttpRequest {
  std::string method;
  std::string path;  // decoded path, without the query
  std::map<std::string, std::string> query;
  std::string body;
  std::string content_type;
  std::string authorization;
  std::string origin;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

HttpResponse json_reply(int status, const nlohmann::json& body);
// The service's error envelope: {"detail": "...", "code": "..."}.
HttpResponse error_reply(int status, std::string_view detail, std::string_view code = {});

}  // namespace mirevo::service
