// The host directory that extraction writes into, and the image directories
// still to be created below it when extracting with pathnames.
#pragma once

#include <string>
#include <vector>

// Empty for the current directory; otherwise it ends in a separator, so that
// a name can be appended directly.
extern std::string output_path;

void set_output_path(const char* argument);

// A name from the image as it may stand in a host path: control bytes and
// path separators become "_", and "", "." and ".." become "_", "_" and "__",
// so that no entry can lead outside the directory it maps to.
std::string host_safe_name(const char* image_name);

struct DirStack {
    std::vector<std::string> names;  // host-safe names from the root down
    std::size_t created = 0;         // how many of them exist on the host
};

extern DirStack dir_stack;

void dir_stack_reset();
void dir_stack_push(const char* full_name);
void dir_stack_pop();
// Creates the host directories of the stack that do not exist yet.
void make_pending_dirs();
// output_path followed by every name of the stack, each with a separator.
std::string dir_stack_path();

// The current directory again, and an empty stack.
void reset_output_dir();
