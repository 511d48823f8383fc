// The long options of the command line, in one list that the parser and the
// help text both read.
#pragma once
#include <span>
#include <string_view>
// An option word of two dashes that the program accepts.
struct LongOption {
    std::string_view name;     // "--codepage"
    std::string_view value;    // "N" for --codepage=N; empty for one that takes no value
    std::string_view summary;  // one line for --help and the manual page
};
std::span<const LongOption> long_options();
