/*
 * Turns a wildcard pattern into the full list of host matches up front, then hands them out one
 * record at a time. find_first_host fills the handle and starts the index at 0; find_next_host
 * moves on from there, passing over what take_entry rejects. The search state lives in the record
 * itself.
 */
#include "inject/host_search.h"

#include <cstring>

#include "base/on_disk.h"

namespace {

// Takes the next host entry into the record; false when it is no match.
bool take_entry(FindRecord& r, const HostFound& f) {
    std::memset(r.name, 0, sizeof r.name);
    std::strncpy(r.name, f.short_name.c_str(), sizeof r.name - 1);
    r.host_name = f.host_name;
    r.size = f.size;
    r.too_large = f.too_large;
    r.attrib = 0;
    r.host_attrib = f.dos_attributes;
    r.is_link = f.is_link;
    r.unusable = f.unusable;
    // Named only by the walk of a host tree; passed over otherwise.
    if (f.unusable) return r.include_directories;
    r.date = f.dos_date;
    r.time = f.dos_time;
    r.id = f.id;
    if (f.is_directory) {
        r.attrib = attr_directory;
        return r.include_directories;
    }
    return true;
}

}  // namespace

bool find_next_host(FindRecord& r) {
    // The index moves on before the test, so a rejected entry is not met again.
    while (r.handle && r.handle_next < r.handle->size())
        if (take_entry(r, (*r.handle)[r.handle_next++])) return true;
    // With the handle gone, further calls return false at once.
    r.handle.reset();
    r.handle_next = 0;
    return false;
}

bool find_first_host(const std::string& pattern, bool include_directories, FindRecord& r) {
    HostFolderSearch folders;
    return find_first_host(folders, pattern, include_directories, r);
}

bool find_first_host(HostFolderSearch& folders, const std::string& pattern, bool include_directories, FindRecord& r) {
    r.include_directories = include_directories;
    r.handle = std::make_shared<const std::vector<HostFound>>(folders.search(pattern));
    r.handle_next = 0;
    return find_next_host(r);
}
