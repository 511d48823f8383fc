// The root directory region, held whole, and the volume label found in it.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/messages.h"
#include "base/text.h"
#include "platform/code_page.h"
#include "volume/volume.h"

RootDirBuffer root_dir;
char volume_label[12];
bool label_found = false;

namespace {

// A long-name entry carries the label bit among its attribute bits, but it is
// a piece of a file name, not a label.
bool is_label_entry(const std::uint8_t* e) {
    const std::uint8_t attributes = e[11];
    if ((attributes & 0x3F) == 0x0F) return false;
    return (attributes & 0x08) != 0 && e[0] != 0xE5;
}

}  // namespace

void load_root_dir() {
    const std::uint16_t entries = image_volume.params.root_entries;
    image_volume.root_dir_bytes = static_cast<std::uint16_t>(entries * 32u);
    if (entries == 0) fail_image_io();  // a volume without a root directory cannot be read
    allocating([] { root_dir.bytes.assign(image_volume.root_dir_bytes, 0); });
    // A small volume's root directory lies in the search window already, a
    // larger one's in part.
    read_volume_bytes(root_dir.bytes.data(), image_volume.root_dir_offset, image_volume.root_dir_bytes);

    // Every entry is searched, also behind the end mark; the last label wins.
    for (std::size_t off = 0; off + 32 <= root_dir.bytes.size(); off += 32) {
        const std::uint8_t* e = root_dir.bytes.data() + off;
        if (!is_label_entry(e)) continue;
        label_found = true;
        std::memset(volume_label, 0, sizeof volume_label);
        for (int i = 0; i < 11 && e[i] != 0; ++i) volume_label[i] = static_cast<char>(e[i]);
    }
}

void store_root_dir() {
    image_seek(image_volume.root_dir_offset);
    image_write(root_dir.bytes.data(), root_dir.bytes.size());
}

void release_root_dir() { root_dir.bytes = {}; }

void print_label_line() {
    if (label_found) print_shown("label : " + shown_name(volume_label) + "\n");
    else std::fputs("no label\n", stdout);
}

void reset_root_dir() {
    release_root_dir();
    std::memset(volume_label, 0, sizeof volume_label);
    label_found = false;
}
