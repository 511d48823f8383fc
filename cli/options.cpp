#include "cli/options.h"

#include <array>

std::span<const LongOption> long_options() {
    static constexpr std::array<LongOption, 4> options = {{
        {"--codepage", "N", "read and write names in DOS code page N (437, 850, 866...)"},
        {"--long-names", "", "use the long names of Windows 95 and later (VFAT)"},
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
    }};
    return options;
}
