// The command line of the inject command.
#pragma once

#include <string>
#include <vector>

// `args` starts with the option word; the other arguments are as typed.
// `long_names` is --long-names. Returns the exit code.
int inject_main(const std::vector<std::string>& args, bool truncate_image, bool long_names);
