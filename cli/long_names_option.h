// The option --long-names, taken out of the command line before the rest of
// it is read, so that both commands accept it anywhere.
#pragma once

#include <string>
#include <vector>

// Removes every argument that is "--long-names" in any case; true when there
// was one.
bool take_out_long_names(std::vector<std::string>& args);
