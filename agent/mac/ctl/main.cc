// orvanectl: the command-line client of the daemon's control socket.
#include "ctl/ctl_cli.h"

int main(int argc, char** argv) { return vantorell::ctl_main::RunCtl(argc, argv); }
