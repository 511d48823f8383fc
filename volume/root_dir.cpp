// The root directory region, held whole, and the volume label found in it.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/messages.h"
#include "base/on_disk.h"
#include "base/text.h"
#include "platform/code_page.h"
#include "volume/volume.h"

namespace {

// A long-name entry carries the label bit among its attribute bits, but it is
// a piece of a file name, not a label.
bool is_label_entry(const std::uint8_t* e) {
    const std::uint8_t attributes = e[dir_entry::attributes];
    if ((attributes & 0x3F) == attr_long_name) return false;
    return (attributes & attr_label) != 0 && e[dir_entry::name] != entry_deleted;
}

}  // namespace

void load_root_dir(Volume& v) {
    const std::uint16_t entries = v.geometry.params.root_entries;
    v.geometry.root_dir_bytes = static_cast<std::uint16_t>(entries * 32u);
    if (entries == 0) fail_image_io();  // a volume without a root directory cannot be read
    std::vector<std::uint8_t>& bytes = v.root.bytes;
    allocating([&] { bytes.assign(v.geometry.root_dir_bytes, 0); });
    // A small volume's root directory lies in the search window already, a
    // larger one's in part.
    read_volume_bytes(v, bytes.data(), v.geometry.root_dir_offset, v.geometry.root_dir_bytes);

    // Every entry is searched, also behind the end mark; the last label wins.
    v.root.label.reset();
    for (std::size_t off = 0; off + 32 <= bytes.size(); off += 32) {
        const std::uint8_t* e = bytes.data() + off;
        if (!is_label_entry(e)) continue;
        std::string& label = v.root.label.emplace();
        for (int i = 0; i < 11 && e[i] != 0; ++i) label += static_cast<char>(e[i]);
    }
}

void store_root_dir(Volume& v) {
    image_seek(*v.source, v.geometry.root_dir_offset);
    image_write(*v.source, v.root.bytes.data(), v.root.bytes.size());
}
