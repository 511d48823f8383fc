// The host directory that extraction writes into, and the image directories
// still to be created below it when extracting with pathnames.
#pragma once

#include <string>
#include <vector>

// Empty for the current directory; otherwise it ends in a separator, so that
// a name can be appended directly.
extern std::string output_path;

void set_output_path(const char* argument);
// Creates output_path, with its missing parents, the first time in an image
// that something is to be written below it; a run that writes nothing makes
// nothing.
void make_output_path();

// A name from the image as it may stand in a host path: its characters in
// UTF-8, where control bytes and path separators become "_", and "", "."
// and ".." become "_", "_" and "__", so that no entry can lead outside the
// directory it maps to.
std::string host_safe_name(const char* image_name);
// The same rule on a name that is UTF-8 already (a long name).
std::string host_safe_utf8_name(std::string utf8_name);

struct DirStack {
    std::vector<std::string> names;  // host-safe names from the root down
    std::size_t created = 0;         // how many of them exist on the host
};

extern DirStack dir_stack;

// Also lets make_output_path look at output_path afresh.
void dir_stack_reset();
void dir_stack_push(const char* full_name);
// A name already made safe for the host (host_safe_name, host_safe_utf8_name).
void dir_stack_push_host_name(const std::string& host_name);
void dir_stack_pop();
// Creates output_path, then the host directories of the stack that do not
// exist yet.
void make_pending_dirs();
// output_path followed by every name of the stack, each with a separator.
std::string dir_stack_path();

// The current directory again, and an empty stack.
void reset_output_dir();
