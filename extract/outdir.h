// The host directory that extraction writes into, and the image directories
// still to be created below it when extracting with pathnames.
#pragma once

#include <string>
#include <vector>

#include "extract/host_names.h"
#include "platform/host.h"

// Empty for the current directory; otherwise it ends in a separator, so that
// a name can be appended directly.
extern std::string output_path;

void set_output_path(const char* argument);
// Creates output_path, with its missing parents, and opens it, the first
// time in an image that something is to be written below it; a run that
// writes nothing makes nothing. False when it cannot be had (said once).
bool make_output_path();

// A name from the image as it may stand in a host path: its characters in
// UTF-8, where control bytes and path separators become "_", and "", "."
// and ".." become "_", "_" and "__", so that no entry can lead outside the
// directory it maps to.
std::string host_safe_name(const char* image_name);
// The same rule on a name that is UTF-8 already (a long name).
std::string host_safe_utf8_name(std::string utf8_name);

struct DirStack {
    std::vector<std::string> names;  // host-safe names from the root down
    std::vector<std::string> shown;  // the image path of each, as messages show it
    std::size_t created = 0;         // how many of them exist on the host
    // The output directory, then each created name, held open: every level
    // is made and entered through the one above it.
    std::vector<HostDir> open;
    bool failed = false;  // names[created] could not be made (said once): nothing goes below it
    HostNames made;       // what this image gave and made in each host directory
};

extern DirStack dir_stack;

// Also lets make_output_path look at output_path afresh.
void dir_stack_reset();
void dir_stack_push(const char* full_name);
// A name already made safe for the host (host_safe_name, host_safe_utf8_name),
// and the directory's image path as messages show it.
void dir_stack_push_host_name(const std::string& host_name, const std::string& shown = "");
void dir_stack_pop();
// Creates output_path, then the host directories of the stack that do not
// exist yet. False when one of them cannot be made: said once for that
// directory, and nothing below it is made.
bool make_pending_dirs();
// The innermost directory made: where the next file goes. Only after
// make_pending_dirs or make_output_path said true.
const HostDir& dir_stack_top();
// output_path followed by every name of the stack, each with a separator.
std::string dir_stack_path();

// The current directory again, and an empty stack.
void reset_output_dir();
