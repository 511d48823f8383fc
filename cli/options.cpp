#include "cli/options.h"

#include <array>

namespace {

constexpr std::array<LongOption, 6> options = {{
    {"--help", "", "print the usage text and exit"},
    {"--version", "", "print the program's name and version and exit"},
    {"--codepage", "N", "the DOS code page N of the names in the image (437, 850, 866...)"},
    {"--long-names", "", "list, extract and inject files under their long (VFAT) names"},
    // Where injected files go in the image, and whole host trees.
    {"--to", "PATH", "inject into the directory PATH of the image, made where missing"},
    {"--recursive", "", "inject host directories with everything below them"},
}};

}  // namespace

std::span<const LongOption> long_options() { return options; }
