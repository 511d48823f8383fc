// A stand-in for the host's files and directories (the functions of
// platform/host_files_posix.cpp), linked into the extract and inject fuzz
// targets in their place. The output tree is kept in memory and checked as
// it is made: every file and directory lies below the output directory, no
// name leaves its directory, the bytes and entries made stay within the
// bounds given, no handle is closed twice or left open. A failed check
// aborts through fuzz_check_failed, so that libFuzzer keeps the input.
// Paths outside the output directory (the image, the host files to inject)
// are read from the host as usual; nothing may be made there.
#pragma once

#include <cstdint>
#include <string>

namespace checked_host {

struct Bounds {
    std::uint64_t bytes = 0;    // in the files of the tree, together
    std::uint64_t entries = 0;  // files and directories
};

// A new, empty output tree at `root` (a path without a trailing separator),
// standing in for a directory of that path. An empty root: no output tree,
// nothing may be made at all.
void begin(const std::string& root, Bounds bounds);

struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t refused_names = 0;  // names the host refused: longer than a component may be
};
// After the run: checks that no handle is left open, and tells what the
// tree holds.
Totals end();

}  // namespace checked_host
