// The inject command for one image file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "inject/new_image.h"

class HostFolderSearch;

// What the inject command line asks for.
struct InjectOptions {
    std::vector<std::string> file_names;  // host files, or patterns, as typed
    std::optional<DiskType> new_image;    // the blank image to create first, when asked
    bool truncate_image = false;          // grow the image only to the cylinder its data ends in
    bool long_names = false;              // files go in under their long names (--long-names)
    // --to: the directory of the image the files go into, made with its
    // parents where missing; its components are separated by backslashes or slashes.
    std::optional<std::string> to_path;
    bool recursive = false;  // --recursive: host directories go in with their trees
};

// No directory path goes deeper than this many levels.
inline constexpr std::size_t max_directory_levels = 64;

// How one image's injection ended.
enum class ImageInjection {
    done,              // processed to its end, every file stored
    not_a_disk_image,  // no volume in the file (said on standard output when it is no disk image)
    incomplete,        // a file was not stored, a name found no file, or the image could not grow
    refused,           // nothing written: a container the program reads but does not write, or a
                       // --to path that cannot be a directory (said on standard error)
};

// Creates the blank image first when asked, injects every file that the file
// names match, grows the image file to the volume's size (or, with
// truncate_image, to the next cylinder boundary) and stores the FATs and the
// root directory. `incomplete` when a host file was not stored or a file name
// found no file (each named on standard error, the others stored), or when
// the host could not take the growth: the image file is then cut back to
// where the injected files end, and the FATs and the root directory are
// stored with them. Ends the process with "Error in image file" when a
// file's data could not be written, after storing the files before it; the
// image file is cut back to where they end.
ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path);
// The same for one image of a run, whose host folders `folders` reads once.
ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path,
                                 HostFolderSearch& folders);
