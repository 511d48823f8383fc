// Injecting one host file into the root directory and the FAT of the open image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inject/host_search.h"

struct Volume;
class DirectoryTree;
struct ImageDirectory;

// The 11-byte blank-padded name of a directory entry, from the 8.3 name.
void make_fat_name(std::uint8_t* dest, const FindRecord& record);
// Name, attribute, time, date and size of an entry; the rest stays as it was.
void fill_dir_entry(std::uint8_t* entry, const FindRecord& record);

enum class InjectResult {
    injected,
    // Its name is present in the directory already: nothing changed, one
    // line on standard error.
    passed_over,
    // It does not fit, no entry is free for it, the host file is 4 GB or
    // more, cannot be opened or read whole, or does not hold the size the
    // search gave it: one line on standard error, and the FAT, the
    // directories and the image file's length are as before.
    not_stored,
    // The image file did not take the data: the FAT, the root directory and
    // the image file's length are as before, nothing printed.
    image_failed,
};

// Adds the file to the root directory and allocates its chain first-fit,
// writing its data at once. The FAT and the root directory change only in
// memory. The record is taken as a copy: the name it goes in under may change.
// `run_buffer` carries the data on its way, kept from file to file: cleared
// once when it is made, each run of clusters clears only what the file does
// not fill. With `long_names` the file goes in under its long name (see
// place_in_directory).
InjectResult inject_file(Volume& v, std::vector<std::uint8_t>& run_buffer, FindRecord record, const std::string& folder,
                         bool long_names);

// How the directory a file goes into was reached.
enum class TargetResult {
    reached,
    passed_over,  // a name on the way is taken, or too deep: said on standard error
    no_room,      // no free cluster for a directory on the way
    not_stored,   // a directory on the way is damaged or finds no entry: said on standard error
};

// Where a file goes: a directory of the tree, found or made on the way as a
// part of the file's own step (`directory` sets the directory; the root
// without it). With `attributes`, the entry gets the archive bit and the
// host's read-only, hidden and system bits.
struct InjectTarget {
    DirectoryTree* tree = nullptr;
    std::function<TargetResult(ImageDirectory*&)> directory;
    bool attributes = false;
};

// The same into the target; a directory on the way that is made for the file
// is given back with the file when the file is not stored.
InjectResult inject_file(Volume& v, std::vector<std::uint8_t>& run_buffer, FindRecord record, const std::string& folder,
                         bool long_names, const InjectTarget& target);
