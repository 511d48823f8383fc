// The settings of one run, read from its command line once and handed to
// every layer that needs them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/regional.h"
#include "platform/hash.h"

enum class Mode { list, extract, extract_paths };

// An 8.3 wildcard pattern in the code page: each field padded with blanks,
// "?" for any character.
struct NamePattern {
    char name[9];
    char ext[4];
};

struct RunOptions {
    Mode mode = Mode::list;
    bool ask_before_overwrite = true;
    // --long-names: names are listed, extracted and injected under their VFAT long names.
    bool long_names = false;
    // --deleted: deleted entries are listed and extracted too, after the live
    // ones of their directory.
    bool deleted = false;
    // --image-dirs: each image's files go below a folder of its own, named
    // after the image file.
    bool image_dirs = false;
    // --to=PATH and --recursive, for the inject command.
    std::optional<std::string> inject_to;
    bool recursive = false;
    // The value of the last --codepage option, or none.
    std::optional<std::string> code_page;
    std::vector<NamePattern> patterns;
    // The same patterns as typed, in the same order, for matching long names.
    std::vector<std::string> typed_patterns;
    // Empty for the current directory; otherwise it ends in a separator, so
    // that a name can be appended directly.
    std::string output_path;
    // How the listing writes dates and times, as the user has set them.
    RegionalSettings regional;
    // --json: standard output holds JSON Lines records only.
    bool json = false;
    // --hash=ALG[,ALG]: the digests of every file's contents, in this order.
    std::vector<HashAlgorithm> hashes;
};
