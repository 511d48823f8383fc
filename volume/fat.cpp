// The FAT in memory: loading the first copy, storing every copy, free space.
#include <algorithm>
#include <new>

#include "base/le.h"
#include "base/messages.h"
#include "volume/volume.h"

FatTable fat_table;

FatForm fat_form(std::uint32_t data_clusters) { return data_clusters < 4085 ? FatForm::fat12 : FatForm::fat16; }

std::uint32_t fat_bytes_of(const BootParams& p) { return p.sectors_per_fat * 512u; }

std::uint32_t fat_entry_count(std::uint32_t fat_bytes, FatForm form) {
    return form == FatForm::fat12 ? (2 * fat_bytes) / 3 : fat_bytes / 2;
}

// Entries 2k and 2k+1 share the three bytes 3k..3k+2: 2k takes the first byte
// and the low nibble of the second, 2k+1 the high nibble and the third byte.
std::uint16_t fat12_get(const std::uint8_t* fat, std::uint32_t i) {
    const std::uint8_t* p = fat + 3 * (i / 2);
    if (i % 2 == 0) return static_cast<std::uint16_t>(p[0] | ((p[1] & 0x0F) << 8));
    return static_cast<std::uint16_t>((p[1] >> 4) | (p[2] << 4));
}

void fat12_put(std::uint8_t* fat, std::uint32_t i, std::uint16_t value) {
    std::uint8_t* p = fat + 3 * (i / 2);
    value &= 0x0FFF;
    if (i % 2 == 0) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | (value >> 8));
    } else {
        p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((value & 0x0F) << 4));
        p[2] = static_cast<std::uint8_t>(value >> 4);
    }
}

std::uint16_t fat16_get(const std::uint8_t* fat, std::uint32_t i) { return get_le16(fat + 2 * i); }

void fat16_put(std::uint8_t* fat, std::uint32_t i, std::uint16_t value) { put_le16(fat + 2 * i, value); }

namespace {

// Bytes of a 12-bit copy that the whole entries reach.
std::uint32_t fat12_bytes_used(std::uint32_t entries) { return (entries * 3 + 1) / 2; }

std::vector<std::uint8_t> fat_buffer(std::uint32_t bytes) {
    return allocating([&] { return std::vector<std::uint8_t>(bytes); });
}

}  // namespace

std::uint32_t load_fat() {
    const BootParams& p = image_volume.params;
    const std::uint32_t bytes = fat_bytes_of(p);
    const FatForm form = image_volume.form;
    const std::uint32_t count = fat_entry_count(bytes, form);
    if (bytes == 0) fail_image_io();  // a volume without a FAT cannot be read

    allocating([&] { fat_table.entries.assign(count, 0); });
    fat_table.tail.clear();
    // A small volume's first FAT lies in the search window already, a
    // larger one's in part.
    std::vector<std::uint8_t> raw;
    const std::uint8_t* in = window_part(image_volume.fat_offset, bytes);
    if (!in) {
        raw = fat_buffer(bytes);
        read_volume_bytes(raw.data(), image_volume.fat_offset, bytes);
        in = raw.data();
    }

    // Free entries are counted on the way; those that are no data clusters
    // (0, 1 and any behind the data area) are taken off afterwards.
    const std::uint32_t data_end = std::min<std::uint32_t>(image_volume.data_cluster_count + 2u, count);
    std::uint32_t free_entries = 0;
    std::uint16_t* entries = fat_table.entries.data();
    if (form == FatForm::fat16) {
        for (std::uint32_t i = 0; i < count; ++i) {
            entries[i] = fat16_get(in, i);
            free_entries += entries[i] == 0;
        }
    } else {
        // Two entries from each three bytes, without fat12_get's division.
        const auto widened = [](unsigned v) {
            return static_cast<std::uint16_t>(v > 0xFF0 ? v + 0xF000 : v);
        };
        std::uint32_t i = 0;
        for (const std::uint8_t* b = in; i + 1 < count; i += 2, b += 3) {
            const unsigned three = b[0] | (b[1] << 8u) | (b[2] << 16u);
            entries[i] = widened(three & 0x0FFFu);
            entries[i + 1] = widened(three >> 12);
            free_entries += ((three & 0x0FFFu) == 0) + ((three >> 12) == 0);
        }
        if (i < count) {
            entries[i] = widened(fat12_get(in, i));
            free_entries += entries[i] == 0;
        }
        fat_table.tail.assign(in + fat12_bytes_used(count), in + bytes);
    }
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(2, count); ++i) free_entries -= entries[i] == 0;
    for (std::uint32_t i = std::max<std::uint32_t>(data_end, 2); i < count; ++i) free_entries -= entries[i] == 0;
    fat_table.free_clusters = free_entries;
    return p.total_sectors * 512u;
}

void store_fat() {
    const BootParams& p = image_volume.params;
    const std::uint32_t bytes = fat_bytes_of(p);
    const FatForm form = image_volume.form;
    const std::uint32_t count = std::min<std::uint32_t>(fat_entry_count(bytes, form),
                                                        static_cast<std::uint32_t>(fat_table.entries.size()));
    std::vector<std::uint8_t> raw = fat_buffer(bytes);
    if (form == FatForm::fat16) {
        for (std::uint32_t i = 0; i < count; ++i) fat16_put(raw.data(), i, fat_table.entries[i]);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint16_t v = fat_table.entries[i];
            if (v > 0xF000) v = static_cast<std::uint16_t>(v + 0x1000);  // 0xFFF1.. back to 0xFF1..
            fat12_put(raw.data(), i, v);
        }
        std::copy(fat_table.tail.begin(), fat_table.tail.end(), raw.begin() + fat12_bytes_used(count));
    }
    image_seek(image_volume.fat_offset);
    for (unsigned copy = 0; copy < p.fat_count; ++copy) image_write(raw.data(), bytes);
}

std::uint32_t free_bytes() { return fat_table.free_clusters * image_volume.cluster_size; }

void fat_set(std::uint16_t cluster, std::uint16_t value) {
    if (cluster >= fat_table.entries.size()) return;
    std::uint16_t& entry = fat_table.entries[cluster];
    if (is_data_cluster(cluster) && (entry == 0) != (value == 0)) {
        if (value == 0) ++fat_table.free_clusters;
        else --fat_table.free_clusters;
    }
    entry = value;
}

void release_fat() {
    fat_table.entries = {};
    fat_table.tail = {};
    fat_table.free_clusters = 0;
}

bool is_data_cluster(std::uint16_t cluster) {
    return cluster >= 2 && cluster < image_volume.data_cluster_count + 2u;
}

std::uint16_t next_in_chain(std::uint16_t cluster) {
    if (!is_data_cluster(cluster)) return 0xFFFF;  // below data_cluster_count + 2: within the table
    const std::uint16_t next = fat_table.entries[cluster];
    if (next == 0 || next >= 0xFFF0 || !is_data_cluster(next)) return 0xFFFF;
    return next;
}
