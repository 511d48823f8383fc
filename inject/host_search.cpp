#include "inject/host_search.h"

#include <cstring>

namespace {

// Takes the next host entry into the record; false when it is no match.
bool take_entry(FindRecord& r, const HostFound& f) {
    std::memset(r.name, 0, sizeof r.name);
    std::strncpy(r.name, f.short_name.c_str(), sizeof r.name - 1);
    r.host_name = f.host_name;
    r.size = f.size;
    r.too_large = f.too_large;
    r.attrib = 0;
    r.date = f.dos_date;
    r.time = f.dos_time;
    r.id = f.id;
    if (f.is_directory) {
        r.attrib = 0x10;
        return r.include_dirs == 1;
    }
    return true;
}

}  // namespace

int find_next_host(FindRecord& r) {
    while (r.handle && r.handle_next < r.handle->size())
        if (take_entry(r, (*r.handle)[r.handle_next++])) return 0;
    r.handle.reset();
    r.handle_next = 0;
    return 1;
}

int find_first_host(const std::string& pattern, unsigned attribute_mask, FindRecord& r) {
    HostFolderSearch folders;
    return find_first_host(folders, pattern, attribute_mask, r);
}

int find_first_host(HostFolderSearch& folders, const std::string& pattern, unsigned attribute_mask, FindRecord& r) {
    r.include_dirs = (attribute_mask & 0x10) ? 1 : 0;
    r.handle = std::make_shared<const std::vector<HostFound>>(folders.search(pattern));
    r.handle_next = 0;
    return find_next_host(r);
}
