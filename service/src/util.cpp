/*
 * Provides shared helpers: wall-clock time, ISO 8601 formatting and parsing, random ids and
 * tokens, base64url, SHA-256, URL and form decoding, HTML escaping, UTF-8 checks and JSON HTTP
 * replies. Randomness, base64 and hashing come from libsodium. JSON bodies use nlohmann::json.
 */
#include "util.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace mirevo::service {

std::int64_t now_ms() {
  // Counts milliseconds since the Unix epoch on the system clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso8601(std::int64_t ms) {
  // Always formats in UTC with three fractional digits. For example, 1500 ms gives 00:00:01.500Z
  // on the epoch day.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::optional<std::int64_t> parse_iso8601(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string copy(text);
  int consumed = 0;
  // The date must be exactly ten characters, YYYY-MM-DD. A date with nothing after it parses as
  // midnight UTC.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10)
    return std::nullopt;
  std::size_t pos = 10;
  double fraction = 0;
  int offset_minutes = 0;
  if (pos < copy.size()) {
    // A time may follow after a T or a space, as HH:MM, optionally with :SS and a fraction of any
    // length.
    if (copy[pos] != 'T' && copy[pos] != ' ') return std::nullopt;
    int n = 0;
    if (std::sscanf(copy.c_str() + pos + 1, "%2d:%2d%n", &h, &mi, &n) != 2) return std::nullopt;
    pos += 1 + static_cast<std::size_t>(n);
    if (pos < copy.size() && copy[pos] == ':') {
      if (std::sscanf(copy.c_str() + pos + 1, "%2d%n", &s, &n) != 1) return std::nullopt;
      pos += 1 + static_cast<std::size_t>(n);
      if (pos < copy.size() && copy[pos] == '.') {
        std::size_t end = pos + 1;
        while (end < copy.size() && std::isdigit(static_cast<unsigned char>(copy[end]))) ++end;
        // The fraction is parsed with its dot, so ".5" becomes "0.5" and later adds 500 ms.
        fraction = std::stod("0" + copy.substr(pos, end - pos));
        pos = end;
      }
    }
    if (pos < copy.size()) {
      // Accepts Z only as the last character, or an offset of exactly six characters such as
      // +02:00.
      if (copy[pos] == 'Z' && pos + 1 == copy.size()) {
      } else if ((copy[pos] == '+' || copy[pos] == '-') && copy.size() - pos == 6) {
        int oh = 0, om = 0;
        if (std::sscanf(copy.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
        // The offset is subtracted below, so 10:00+02:00 yields 08:00 UTC.
        offset_minutes = (oh * 60 + om) * (copy[pos] == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
  }
  // A seconds value of 60 is allowed, and timegm normalises it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) - offset_minutes * 60;
  return seconds * 1000 + static_cast<std::int64_t>(fraction * 1000);
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // One extra byte is reserved for the terminating NUL that sodium_bin2hex writes, and it is
  // dropped after conversion.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

std::string random_id(std::string_view prefix) {
  // Produces the prefix, an underscore, and 24 lowercase hex characters from 12 random bytes.
  return std::string(prefix) + "_" + random_hex(12);
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // Returns unpadded base64url text, so a 32-byte request yields 43 characters.
  return base64url_encode(raw);
}

std::string base64url_encode(std::string_view bytes) {
  const std::size_t size =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(size - 1);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // The input length is enough room, since base64 decodes to fewer bytes than characters.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding fails if any character is left unconsumed, so trailing garbage or padding is rejected
  // rather than ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string sha256(std::string_view bytes) {
  // Returns the 32 raw digest bytes, not hex text.
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

std::string url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Form bodies encode spaces as '+'; pass false where '+' must stay literal.
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      // A '%' without two hex digits after it is kept as is.
      out += c;
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // Unreserved characters pass through, and every other byte becomes %XX with uppercase hex. For
    // example, a space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string key = url_decode(pair.substr(0, eq), true);
    const std::string value =
        eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true);
    if (!key.empty()) out.emplace(key, value);  // the first occurrence wins
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  // Escapes the five characters that are special in HTML text and quoted attributes.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx). For example, the two-byte "é"
  // counts once.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool valid_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

HttpResponse json_reply(int status, const nlohmann::json& body) {
  HttpResponse r;
  r.status = status;
  // The replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing while
  // serialising.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse error_reply(int status, std::string_view detail, std::string_view code) {
  nlohmann::json body = {{"detail", detail}};
  // The code field is included only when it is non-empty.
  if (!code.empty()) body["code"] = code;
  return json_reply(status, body);
}

}  // namespace mirevo::service
