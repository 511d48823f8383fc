// The seed inputs of the fuzz targets, made with the tests' image builder:
// small images that reach every part of the program, and command lines.
// kelvane_fuzz_seeds writes them to tests/fuzz/corpus/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Seeds of one target: list, extract, inject or cli.
std::vector<Seed> seeds_of(const std::string& target);
extern const std::vector<std::string> fuzz_targets;

// The image the command-line target runs against, as disk.img, and the same
// cut short after its root directory, as cut.img.
std::vector<std::uint8_t> cli_disk_image();
std::vector<std::uint8_t> cli_cut_image();
// The host files the inject and command-line targets inject.
std::vector<std::uint8_t> host_file_small();
std::vector<std::uint8_t> host_file_large();

// Bits of the first byte of a list, extract or inject input; the image follows.
namespace list_option {
inline constexpr std::uint8_t long_names = 1;     // --long-names
inline constexpr std::uint8_t code_page_866 = 2;  // --codepage=866, else 437
inline constexpr std::uint8_t utf8_locale = 4;    // LC_ALL=C.UTF-8, else C
inline constexpr std::uint8_t deleted = 8;        // --deleted
inline constexpr std::uint8_t json = 16;          // --json
inline constexpr std::uint8_t hashes = 32;        // --hash=sha256,sha1,md5
// A national locale for the run, whose date order and clock the listing
// follows: de_DE.UTF-8 (day first), sv_SE.UTF-8 (year first), both bits
// en_US.UTF-8 (a 12-hour clock). Either takes the place of utf8_locale.
inline constexpr std::uint8_t german_locale = 64;
inline constexpr std::uint8_t swedish_locale = 128;
}  // namespace list_option
namespace extract_option {
inline constexpr std::uint8_t with_pathnames = 1;  // -x, else -e
inline constexpr std::uint8_t overwrite = 2;       // -ox / -oe: no question
inline constexpr std::uint8_t long_names = 4;      // --long-names
inline constexpr std::uint8_t code_page_866 = 8;   // --codepage=866, else 437
inline constexpr std::uint8_t utf8_locale = 16;    // LC_ALL=C.UTF-8, else C
inline constexpr std::uint8_t through_pool = 32;   // no copy by the host: every byte through the pool
inline constexpr std::uint8_t answer_yes = 64;     // Y to every question, else N
inline constexpr std::uint8_t deleted = 128;       // --deleted
}  // namespace extract_option
namespace inject_option {
inline constexpr std::uint8_t truncate = 1;        // -it
inline constexpr std::uint8_t large_file = 2;      // also the large host file
inline constexpr std::uint8_t wildcard = 4;        // the host files as *.TXT
inline constexpr std::uint8_t long_names = 8;      // --long-names
inline constexpr std::uint8_t code_page_850 = 16;  // --codepage=850, else 437
// The next byte is a budget of cluster writes, after which every write of
// file data fails; the image follows it.
inline constexpr std::uint8_t write_budget = 32;
inline constexpr std::uint8_t into_directory = 64;  // --to=SUB\NEW\DEEP
}  // namespace inject_option
