/*
 * Passes the arguments to the macOS run and exits with its result.
 */
#include "uninstaller/run.h"

int main(int argc, char** argv) { return ovra_client_vpn_uninstaller::macos::run(argc, argv); }
