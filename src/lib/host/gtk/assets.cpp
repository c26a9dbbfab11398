#include "lib/host/gtk/assets.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace mirevo::host {

namespace {

constexpr std::string_view kPrefix = "/mirevo/assets";

// Fixed table rather than the shared MIME database: module scripts are refused unless served
// as JavaScript, and the database's answer varies between machines.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
}};

}  // namespace

std::string mimeTypeFor(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    for (auto [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

Asset findAsset(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return {};
  // GResource paths are literal, so "..", "%2e" and the like simply find nothing.
  std::string full = std::string(kPrefix) + std::string(path);
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  return {bytes, mimeTypeFor(path)};
}

}  // namespace mirevo::host
