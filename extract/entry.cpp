#include "extract/entry.h"

#include <cstring>

#include "base/le.h"
#include "base/text.h"

namespace {

void copy_field(char* dest, const std::uint8_t* src, int width) {
    int i = 0;
    for (; i < width && src[i] != 0; ++i) dest[i] = static_cast<char>(src[i]);
    dest[i] = 0;
    trim_trailing_blanks(dest);
}

}  // namespace

int decode_entry(const std::uint8_t* e, EntryInfo& info) {
    if (e[dir_entry::name] == entry_deleted) return 0;
    copy_field(info.name, e + dir_entry::name, 8);
    // A name that begins with the byte 0xE5 is stored with 0x05 in its
    // place, since 0xE5 there marks a deleted entry.
    if (e[dir_entry::name] == entry_stands_for_e5) info.name[0] = static_cast<char>(entry_deleted);
    copy_field(info.ext, e + dir_entry::ext, 3);
    std::strcpy(info.full_name, info.name);
    if (info.ext[0] != 0) {
        std::strcat(info.full_name, ".");
        std::strcat(info.full_name, info.ext);
    }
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
    return 1;
}
