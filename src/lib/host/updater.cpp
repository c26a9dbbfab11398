/*
 * Checks a JSON update manifest over libcurl and installs a signed replacement executable. check
 * fetches and validates the manifest and compares its version with the running one. When the
 * manifest's version is newer, check stores that platform's URL and signature as the pending
 * update under mutex_. downloadAndInstall needs an earlier successful check: it copies the pending
 * entry and downloads the file, reporting Started, Progress and Finished events to an optional
 * channel. It then verifies the file with verifyUpdate and replaces the install path through
 * installAtomically.
 */
#include "lib/host/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/host/minisign.h"
#include "lib/host/versions.h"

namespace mirevo::host {

using json = nlohmann::ordered_json;

namespace {

// Size caps enforced in onBody: 1 MiB for the manifest, 1 GiB for the update file.
constexpr curl_off_t kMaxManifestBytes = 1 << 20;
constexpr curl_off_t kMaxUpdateBytes = curl_off_t{1} << 30;

// State for one transfer. curl is set only while fetch runs, so sendStarted can query the response
// headers.
struct Download {
  std::string body;
  curl_off_t limit = 0;
  ChannelSink* events = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  bool tooLarge = false;
};

// Sends Started at most once per download. contentLength is included only when curl reports a
// length; it gives -1 otherwise.
void sendStarted(Download& d) {
  if (d.started) return;
  d.started = true;
  if (!d.events) return;
  curl_off_t length = -1;
  curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  json data = json::object();
  if (length >= 0) data["contentLength"] = length;
  d.events->sendJson({{"event", "Started"}, {"data", data}});
}

size_t onBody(char* ptr, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never exceeds the limit. Example: with the 1048576-byte
  // limit, 1048000 bytes held and a 1000-byte chunk, the total of 1049000 exceeds it and the
  // transfer stops.
  if (static_cast<curl_off_t>(d.body.size() + n) > d.limit) {
    d.tooLarge = true;
    return 0;  // aborts the transfer
  }
  sendStarted(d);
  d.body.append(ptr, n);
  if (d.events && n > 0) {
    d.events->sendJson({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  }
  return n;
}

// GET `url` into memory. Returns the failure text, or an empty optional on success.
std::optional<std::string> fetch(const std::string& url, Download& d) {
  if (!isAllowedUpdateUrl(url)) {
    return "La dirección de actualización no es segura (se requiere https): " + url;
  }
  CURL* curl = curl_easy_init();
  if (!curl) return std::string("No se pudo preparar la descarga");
  d.curl = curl;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Redirects must not leave https (or the loopback feed) either.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.rfind("https:", 0) == 0 ? "https" : "http,https");
  // Only http and https are allowed for the first request as well, on top of the
  // isAllowedUpdateUrl check.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, since fetch runs on the command executor
  // rather than the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Abort a stalled transfer (under 1 byte/s for 60 s) rather than hang the executor.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mirevo-updater");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status of the last response, after any redirects.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  d.curl = nullptr;
  // Checked before rc because aborting from onBody also makes curl_easy_perform fail, and the size
  // message is the more precise one.
  if (d.tooLarge)
    return std::string("La respuesta del servidor de actualizaciones es demasiado grande");
  if (rc != CURLE_OK) {
    return "No se pudo conectar con el servidor de actualizaciones: " +
           std::string(error[0] ? error : curl_easy_strerror(rc));
  }
  // A completed transfer that answers with anything but 200, such as 404, still fails.
  if (status != 200) {
    return "El servidor de actualizaciones respondió con el estado " + std::to_string(status);
  }
  return std::nullopt;
}

// readlink adds no terminator, so the length it returns bounds the string. A failure yields an
// empty path, which downloadAndInstall refuses.
std::string executablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void initCurlOnce() {
  // As a function-local static, curl_global_init runs once however many Updaters are created, and
  // the language makes that initialisation thread-safe.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

bool isAllowedUpdateUrl(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return true;
  for (const char* loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                               "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
    if (url.rfind(loopback, 0) == 0) return true;
  }
  return false;
}

Outcome installAtomically(const std::string& target, const std::string& bytes) {
  // The temporary file sits beside the target, so rename replaces the target within one filesystem
  // in a single step. mkstemp fills in the XXXXXX.
  const std::string pattern = target + ".update-XXXXXX";
  std::vector<char> tmp(pattern.begin(), pattern.end());
  tmp.push_back('\0');
  int fd = mkstemp(tmp.data());
  // Builds the message from errno before close and unlink can change it, then removes the partial
  // temporary file.
  auto fail = [&](const char* what) {
    std::string text =
        std::string("No se pudo instalar la actualización (") + what + "): " + std::strerror(errno);
    if (fd >= 0) close(fd);
    unlink(tmp.data());
    return Outcome::failure(text);
  };
  // mkstemp failed, so there is no temporary file to remove.
  if (fd < 0)
    return Outcome::failure(std::string("No se pudo instalar la actualización: ") +
                            std::strerror(errno));
  std::size_t written = 0;
  // write may store fewer bytes than asked or be interrupted, so the loop resumes at the current
  // offset until every byte is written.
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("escritura");
    }
    written += static_cast<std::size_t>(n);
  }
  if (fchmod(fd, 0755) != 0) return fail("permisos");
  // The data is flushed to disk before the rename, so the target never names a partly written
  // file.
  if (fsync(fd) != 0) return fail("sincronización");
  if (close(fd) != 0) {
    // Marked closed so that fail does not close the descriptor a second time.
    fd = -1;
    return fail("cierre");
  }
  fd = -1;
  if (rename(tmp.data(), target.c_str()) != 0) return fail("sustitución");
  return Outcome::success();
}

Updater::Updater(UpdaterSettings settings, std::string currentVersion)
    : settings_(std::move(settings)), currentVersion_(std::move(currentVersion)) {
  initCurlOnce();
  // An empty install path means the running executable, resolved through /proc/self/exe.
  if (settings_.installPath.empty()) settings_.installPath = executablePath();
}

Outcome Updater::check() {
  Download d;
  d.limit = kMaxManifestBytes;
  if (auto err = fetch(settings_.manifestUrl, d)) return Outcome::failure(*err);
  // With exceptions disabled, malformed JSON yields a discarded value instead of throwing.
  json manifest = json::parse(d.body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
      !manifest["version"].is_string()) {
    return Outcome::failure("El manifiesto de actualización no es válido");
  }
  std::string version = manifest["version"].get<std::string>();
  auto order = compareVersions(version, currentVersion_);
  // compareVersions gives no order for a version it cannot compare, and that counts as an invalid
  // manifest.
  if (!order) return Outcome::failure("El manifiesto de actualización no es válido");
  // A same or older version returns success with a null value, meaning no update, and leaves
  // pending_ unchanged.
  if (*order <= 0) return Outcome::success();

  const json* entry = nullptr;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    if (auto e = p->find(settings_.platform); e != p->end() && e->is_object()) entry = &*e;
  }
  if (!entry || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string()) {
    return Outcome::failure("El manifiesto de actualización no ofrece esta plataforma (" +
                            settings_.platform + ")");
  }
  // The manifest carries the whole signature file Base64-encoded. It is decoded here and parsed
  // only during verification.
  auto signature = decodeBase64((*entry)["signature"].get<std::string>());
  if (!signature) return Outcome::failure("La firma de la actualización está mal formada");

  // Optional manifest fields are passed on when they are strings; anything else becomes null.
  auto text = [&](const char* key) {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? json(*it) : json(nullptr);
  };
  {
    std::lock_guard lock(mutex_);
    pending_ = Pending{version, (*entry)["url"].get<std::string>(), *signature};
  }
  return Outcome::success({{"version", version},
                           {"currentVersion", currentVersion_},
                           {"date", text("pub_date")},
                           {"body", text("notes")},
                           {"rawJson", manifest}});
}

Outcome Updater::downloadAndInstall(ChannelSink* events) {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    // A copy is taken, so a concurrent check can replace pending_ while this download runs.
    pending = pending_;
  }
  if (!pending) return Outcome::failure("No hay ninguna actualización pendiente");

  Download d;
  d.limit = kMaxUpdateBytes;
  d.events = events;
  if (auto err = fetch(pending->url, d)) return Outcome::failure(*err);
  // Ensures Started is sent even when no body chunk arrived.
  sendStarted(d);
  if (events) events->sendJson({{"event", "Finished"}});

  // Verification runs on the complete downloaded bytes before anything is written to disk.
  Outcome verified = verifyUpdate(settings_.publicKey, pending->signature, d.body, pending->version,
                                  currentVersion_);
  if (!verified.ok) return verified;
  if (settings_.installPath.empty()) {
    return Outcome::failure(
        "No se pudo instalar la actualización: ruta de la aplicación desconocida");
  }
  return installAtomically(settings_.installPath, d.body);
}

Outcome verifyUpdate(std::string_view publicKey, std::string_view signatureFile,
                     std::string_view data, const std::string& manifestVersion,
                     const std::string& currentVersion) {
  MinisignResult sig = verifyMinisign(publicKey, signatureFile, data);
  if (!sig.ok) return Outcome::failure(sig.error);
  // The version comes from the trusted comment, which the global signature covers; the manifest's
  // own version is not signed.
  auto signedVersion = trustedCommentField(sig.trustedComment, "version");
  if (!signedVersion) {
    return Outcome::failure("La firma de la actualización no indica la versión firmada");
  }
  // A manifest that names a version other than the signed one is refused.
  if (*signedVersion != manifestVersion) {
    return Outcome::failure("La versión firmada (" + *signedVersion +
                            ") no coincide con la del manifiesto (" + manifestVersion + ")");
  }
  auto order = compareVersions(*signedVersion, currentVersion);
  // A correctly signed build that is not newer than the running one, such as an older release, is
  // refused as well.
  if (!order || *order <= 0) {
    return Outcome::failure("La versión " + *signedVersion +
                            " no es más reciente que la instalada (" + currentVersion + ")");
  }
  return Outcome::success();
}

}  // namespace mirevo::host
