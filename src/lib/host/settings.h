#pragma once

// The embedded configuration of the host: identity, windows, content-security policy, updater.
// Everything here is fixed when the application is built (CMake cache variables); nothing is read
// from the environment by the shipped executable.

#include <string>
#include <vector>

namespace mirevo::host {

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int minWidth = 0;  // 0: none
  // The page draws its own title band and the native window buttons float over it.
  bool overlayTitleBar = false;
  bool visibleAtStart = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool focused = true;
  bool alwaysOnTop = false;
  bool allWorkspaces = false;
  bool skipTaskbar = false;
  bool shadow = true;
};

struct UpdaterSettings {
  std::string manifestUrl;
  std::string publicKey;    // minisign public key file, Base64-encoded again (152 characters)
  std::string platform;     // key under "platforms" in the manifest
  std::string installPath;  // empty: the running executable
};

struct HostSettings {
  std::string productName;
  std::string version;
  std::string appId;
  std::string urlScheme;
  // Origin the pages are served from ("app://localhost", or the development server's origin).
  std::string pageOrigin;
  std::string entryUrl;
  bool embeddedAssets = true;
  std::string contentSecurityPolicy;
  std::string siteUrl;
  UpdaterSettings updater;
  // Page console messages on standard output (diagnostics for test runs).
  bool consoleToStdout = false;
  std::vector<WindowOptions> windows;
};

// The configuration compiled into this executable.
HostSettings embeddedSettings();

// Scheme and host the embedded assets are served from.
inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetOrigin = "app://localhost";

}  // namespace mirevo::host
