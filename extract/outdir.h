// The host directory that extraction writes into, and the image directories
// still to be created below it when extracting with pathnames.
#pragma once

#include <string>
#include <vector>

#include "extract/host_names.h"
#include "platform/host.h"

// The output directory an argument names: empty for the current directory;
// otherwise it ends in a separator, so that a name can be appended directly.
std::string output_directory(const char* argument);

// A name from the image as it may stand in a host path: its characters in
// UTF-8, where control bytes and path separators become "_", and "", "."
// and ".." become "_", "_" and "__", so that no entry can lead outside the
// directory it maps to.
std::string host_safe_name(const char* image_name);
// The same rule on a name that is UTF-8 already (a long name).
std::string host_safe_utf8_name(std::string utf8_name);

// The output directory of one image's extraction and the stack of image
// directories below it. The directories it holds open are closed with it.
class OutputTree {
public:
    explicit OutputTree(std::string output_path);
    ~OutputTree();
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // With --image-dirs: the image's files go into a folder `stem` below the
    // output directory, made with it. Its name is the first of stem, stem.2,
    // stem.3 ... that no image of the run took (`taken`, kept by the run; as
    // the host compares names).
    void set_image_folder(std::string stem, HostNames* taken);

    // The directory the image's files go to: the output directory, and its
    // image folder once made.
    const std::string& output_path() const { return output_path_; }
    // Creates the output directory, with its missing parents, and opens it,
    // the first time that something is to be written below it; an image that
    // writes nothing makes nothing. False when it cannot be had (said once).
    bool make_output_path();
    void push(const char* full_name);
    // A name already made safe for the host (host_safe_name,
    // host_safe_utf8_name), and the directory's image path as messages show it.
    void push_host_name(const std::string& host_name, const std::string& shown = "");
    void pop();
    // Creates the output directory, then the host directories of the stack
    // that do not exist yet. False when one of them cannot be made: said once
    // for that directory, and nothing below it is made.
    bool make_pending_dirs();
    // The innermost directory made: where the next file goes. Only after
    // make_pending_dirs or make_output_path said true.
    const HostDir& top() const { return open_.back(); }
    // What this image gave and made in each host directory.
    HostNames& made() { return made_; }
    // The output directory followed by every name of the stack, each with a
    // separator.
    std::string path() const;

private:
    std::string output_path_;
    bool output_path_made_ = false;
    std::string folder_stem_;                       // empty without --image-dirs
    HostNames* folders_taken_ = nullptr;
    std::vector<std::string> names_;  // host-safe names from the root down
    std::vector<std::string> shown_;  // the image path of each, as messages show it
    std::size_t created_ = 0;         // how many of them exist on the host
    // The output directory, then each created name, held open: every level
    // is made and entered through the one above it.
    std::vector<HostDir> open_;
    bool failed_ = false;  // names_[created_] could not be made (said once): nothing goes below it
    HostNames made_;       // what this image gave and made in each host directory
};
