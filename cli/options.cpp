/*
 * Holds the table of long options that find_long_option matches words against and print_options
 * prints. The value text does more than fill the help: only an entry where it is not empty accepts
 * "=" and a value.
 */
#include "cli/options.h"

#include <array>

namespace {

// A new run option also needs a branch in take_run_options, which compares this exact spelling;
// without one the word is refused as unknown.
constexpr std::array<LongOption, 10> options = {{
    {"--help", "", "print the usage text and exit"},
    {"--version", "", "print the program's name and version and exit"},
    {"--codepage", "N", "the DOS code page N of the names in the image (437, 850, 866...)"},
    {"--long-names", "", "list, extract and inject files under their long (VFAT) names"},
    {"--deleted", "", "list and extract deleted files and directories too, marked <DEL>"},
    {"--image-dirs", "", "extract the files of each image below a folder named after it"},
    {"--json", "", "list and extract: JSON Lines records on standard output (docs/json.md)"},
    {"--hash", "ALG[,ALG]", "list and extract: digests of each file's contents (sha256, sha1, md5)"},
    // Where injected files go in the image, and whole host trees.
    {"--to", "PATH", "inject into the directory PATH of the image, made where missing"},
    {"--recursive", "", "inject host directories with everything below them"},
}};

}  // namespace

std::span<const LongOption> long_options() { return options; }
