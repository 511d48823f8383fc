#include "extract/entry.h"

#include <cstring>

#include "base/le.h"

namespace {

// A name field's length up to its first NUL, without the blanks that pad it.
std::size_t field_length(const std::uint8_t* src, std::size_t width) {
    std::size_t n = 0;
    while (n < width && src[n] != 0) ++n;
    while (n > 0 && src[n - 1] == ' ') --n;
    return n;
}

}  // namespace

bool decode_entry(const std::uint8_t* e, EntryInfo& info) {
    if (e[dir_entry::name] == entry_deleted) return false;
    const std::size_t name_length = field_length(e + dir_entry::name, 8);
    const std::size_t ext_length = field_length(e + dir_entry::ext, 3);
    std::memcpy(info.name, e + dir_entry::name, name_length);
    info.name[name_length] = 0;
    // A name that begins with the byte 0xE5 is stored with 0x05 in its
    // place, since 0xE5 there marks a deleted entry.
    if (e[dir_entry::name] == entry_stands_for_e5) info.name[0] = static_cast<char>(entry_deleted);
    std::memcpy(info.ext, e + dir_entry::ext, ext_length);
    info.ext[ext_length] = 0;
    // NAME.EXT, or NAME alone without an extension.
    std::memcpy(info.full_name, info.name, name_length);
    std::size_t full = name_length;
    if (ext_length != 0) {
        info.full_name[full++] = '.';
        std::memcpy(info.full_name + full, info.ext, ext_length);
        full += ext_length;
    }
    info.full_name[full] = 0;
    info.attributes = e[dir_entry::attributes];
    info.first_cluster = get_le16(e + dir_entry::first_cluster);
    info.size = get_le32(e + dir_entry::size);
    info.date = get_le16(e + dir_entry::date);
    info.time = get_le16(e + dir_entry::time);
    info.day = info.date & 0x1F;
    info.month = (info.date >> 5) & 0x0F;
    info.year = static_cast<std::uint8_t>(((info.date >> 9) & 0x7F) + 80);
    info.hour = (info.time >> 11) & 0x1F;
    info.minute = (info.time >> 5) & 0x3F;
    info.second = static_cast<std::uint8_t>((info.time & 0x1F) * 2);
    return true;
}
