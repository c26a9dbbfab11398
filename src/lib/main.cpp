/*
 * Starts the host with the settings built into the program.
 */
#include "lib/host/gtk/host_app.h"
#include "lib/host/settings.h"

int main(int argc, char** argv) {
  return mirevo::host::runHost(argc, argv, mirevo::host::embeddedSettings());
}
