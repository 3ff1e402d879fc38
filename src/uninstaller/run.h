// The program entry's choice between the two runs.
#pragma once

namespace ovra_client_vpn_uninstaller::macos {

// Any argument (the program path included) equal to "--execute" byte for
// byte selects the privileged removal run; otherwise the interactive run
// runs. An argument that is not valid UTF-8 cannot equal it and selects
// nothing. Returns the exit code; memory running out ends either run with
// an ERROR line and 1, never with an abort.
int run(int argc, char** argv);

}  // namespace ovra_client_vpn_uninstaller::macos
