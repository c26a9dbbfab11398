#pragma once

// The interface bundle compiled into the executable (a GResource under /mirevo/assets), served
// on app://localhost/.

#include <glib.h>

#include <string>
#include <string_view>

namespace mirevo::host {

struct Asset {
  GBytes* bytes = nullptr;  // owned by the caller (g_bytes_unref)
  std::string mimeType;
};

// Looks up the asset for a request path ("/", "/index.html", "/assets/x.js?v=1"). Returns an
// Asset with null bytes when there is none.
Asset findAsset(std::string_view path);

// MIME type from the file name's extension.
std::string mimeTypeFor(std::string_view path);

}  // namespace mirevo::host
