// The host file search: host wildcard patterns as a sequence of
// records with what a directory entry needs of each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

struct FindRecord {
    // The open search: the host's matches and the next one to take. Shared,
    // so that the copies of the record handed on do not copy the search.
    std::shared_ptr<const std::vector<HostFound>> handle;
    std::size_t handle_next = 0;
    bool include_directories = false;
    std::uint8_t attrib = 0;  // attr_directory for a directory, else 0
    std::uint16_t time = 0;   // last write, local time, DOS form
    std::uint16_t date = 0;
    std::uint32_t size = 0;  // low 32 bits
    bool too_large = false;  // 4 GiB or more
    char name[14] = {};      // the 8.3 name that goes into a directory entry
    std::uint8_t host_attrib = 0;  // read-only, hidden, system as the host has them (attr_* bits)
    bool is_link = false;          // reached through a link
    bool unusable = false;         // a link to nothing, a device, pipe or socket (see HostFound)
    std::string host_name;         // the name under which the host opens the file
    HostFileId id;           // known where the search told the file's identity
};

// True when the record describes the first match, false when nothing
// matches. Directories match only with `include_directories`.
bool find_first_host(const std::string& pattern, bool include_directories, FindRecord& record);
// The same, for one of many patterns of a run: their folders are read once.
bool find_first_host(HostFolderSearch& folders, const std::string& pattern, bool include_directories,
                     FindRecord& record);
// True when the record describes the next match, false at the end of the
// search.
bool find_next_host(FindRecord& record);
