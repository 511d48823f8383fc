// The depth-first walk of an image's tree that prints the listing and, in the
// extract modes, extracts the selected files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

struct Volume;

// The image path of the directory being walked: NAME.EXT names each followed
// by a backslash; empty for the root.
extern std::string dir_prefix;
extern std::uint32_t listed_bytes;
extern std::uint32_t listed_files;
// The image files of the run, and which of them is being walked: extraction
// never writes over any of them.
struct RunImages {
    std::vector<HostFileId> files;
    std::size_t walked = 0;
};
extern RunImages run_images;

// The walk goes no deeper than this many levels of subdirectories.
inline constexpr int max_walk_depth = 64;

// False when a file or directory of the image could not be created on the
// host (each said on standard error).
bool walk_root(Volume& v);
void walk_directory(Volume& v, const std::uint8_t* entries, std::uint32_t length);

// No walk under way, nothing counted.
void reset_walk();
