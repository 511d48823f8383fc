// The option words of two dashes, in one list: the command line, --help and
// the tests of the manual page read it.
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
