// Names as the host can take them: a name longer than a host directory entry
// holds is cut to fit, and a name that meets a directory where a file is to
// stand, or a file where a directory is to stand, takes a "~N" suffix.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/host.h"

// The length of a UTF-8 name in the units the host counts: bytes, or UTF-16
// units on Windows.
std::size_t host_name_units(const std::string& name);

// The name with `suffix` before its extension (the part after its last dot,
// when that is not the first character and holds at most 16 characters), cut
// at a character boundary so that the whole fits the host's limit.
std::string host_name_with_suffix(const std::string& name, const std::string& suffix);

// The names an image's extraction gave and made in each host directory: a
// name cut to fit is told from the names beside it, and a file or directory
// that meets one of the other kind made from the same image goes beside it.
class HostNames {
public:
    // `name` where it fits the host; otherwise the name cut to fit, with
    // "~N" before its extension where the cut name meets one given earlier
    // in the directory `dir` (a host path ending in a separator, or empty).
    // A cut name is said on standard error with `shown`, the entry's path in
    // the image.
    std::string fit(const std::string& dir, const std::string& name, const std::string& shown);
    // A file or directory made under the name in `dir`.
    void made(const std::string& dir, const std::string& name, HostPathKind kind);
    bool made_as(const std::string& dir, const std::string& name, HostPathKind kind) const;

private:
    std::unordered_set<std::string> given_;               // directory, NUL, name
    std::unordered_map<std::string, HostPathKind> made_;  // the same keys
    bool take(const std::string& dir, const std::string& name);
};

// The name for a file in `dir` where a directory of the same image stands
// under `name`: the first "~N" form under which no directory stands (said on
// standard error).
std::string file_name_beside_directory(const HostDir& dir, const std::string& name, const std::string& shown);

// Makes and enters a directory in `parent` where host_enter_directory could
// not because a file of the same image stands under `name`: under the first
// "~N" form that can be made, which `name` then holds (said on standard
// error). False when no such form could be made.
bool enter_directory_beside_file(const HostDir& parent, std::string& name, const std::string& shown, HostDir* dir);
