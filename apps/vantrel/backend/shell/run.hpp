#pragma once

namespace vantrel::shell {

// Builds the application (command layer, window, page, bridge) and runs it until
// the window closes. Returns the process exit status.
//
// Options: --test-script=FILE adds FILE's script to the page and enables the
// bridge's test report and quit operations; it exists for the window's tests. In that
// mode VANTREL_TEST_UPDATE_ENDPOINT and VANTREL_TEST_UPDATE_PUBKEY replace the update
// address and key.
int run(int argc, char** argv);

}  // namespace vantrel::shell
