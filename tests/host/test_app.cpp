// The host with the test page embedded instead of the interface bundle. Only this test
// executable reads the updater feed, key and install target from the environment, so the tests
// can sign updates with a key made on the spot; it also lets loopback pages be framed so the
// foreign-origin refusal can be exercised.
#include <cstdlib>
#include <string>

#include "lib/host/gtk/host_app.h"
#include "lib/host/settings.h"

int main(int argc, char** argv) {
  mirevo::host::HostSettings settings = mirevo::host::embeddedSettings();
  if (const char* v = std::getenv("MIREVO_TEST_UPDATE_URL")) settings.updater.manifestUrl = v;
  if (const char* v = std::getenv("MIREVO_TEST_UPDATE_KEY")) settings.updater.publicKey = v;
  if (const char* v = std::getenv("MIREVO_TEST_INSTALL_PATH")) settings.updater.installPath = v;
  settings.consoleToStdout = true;
  auto& csp = settings.contentSecurityPolicy;
  auto at = csp.find("frame-src ");
  if (at != std::string::npos) csp.insert(at + 10, "http://127.0.0.1:* ");
  return mirevo::host::runHost(argc, argv, std::move(settings));
}
