/*
 * Enters the program once the host's standard streams are open.
 */
#include "cli/run.h"
#include "platform/host.h"

int main(int argc, char** argv) {
    if (!host_open_missing_standard_streams()) return 1;
    return kelvane_main(argc, argv);
}
