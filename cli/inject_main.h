// The command line of the inject command.
#pragma once

#include <string>
#include <vector>

#include "base/run_options.h"

// `args` starts with the option word; the other arguments are as typed.
// `run` holds --long-names, --to and --recursive. Returns the exit code.
int inject_main(const std::vector<std::string>& args, bool truncate_image, const RunOptions& run);
