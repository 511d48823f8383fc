// The FAT in memory: loading the first copy, storing every copy, free space.
#include <algorithm>
#include <new>

#include "base/le.h"
#include "base/messages.h"
#include "volume/volume.h"

FatForm fat_form(std::uint32_t data_clusters) { return data_clusters < 4085 ? FatForm::fat12 : FatForm::fat16; }

std::uint32_t fat_bytes_of(const BootParams& p) { return std::uint32_t{p.sectors_per_fat} * p.bytes_per_sector; }

std::uint32_t volume_bytes_of(const BootParams& p) { return std::uint32_t{p.total_sectors} * p.bytes_per_sector; }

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

std::uint32_t load_fat(Volume& v) {
    const BootParams& p = v.geometry.params;
    const std::uint32_t bytes = fat_bytes_of(p);
    const FatForm form = v.geometry.form;
    const std::uint32_t count = fat_entry_count(bytes, form);
    if (bytes == 0) fail_image_io();  // a volume without a FAT cannot be read

    allocating([&] { v.fat.entries.assign(count, 0); });
    v.fat.tail.clear();
    // A small volume's first FAT lies in the search window already, a
    // larger one's in part.
    std::vector<std::uint8_t> raw;
    const std::uint8_t* in = window_part(v, v.geometry.fat_offset, bytes);
    if (!in) {
        raw = fat_buffer(bytes);
        read_volume_bytes(v, raw.data(), v.geometry.fat_offset, bytes);
        in = raw.data();
    }

    // Free entries are counted on the way; those that are no data clusters
    // (0, 1 and any behind the data area) are taken off afterwards.
    const std::uint32_t data_end = std::min<std::uint32_t>(v.geometry.data_cluster_count + 2u, count);
    std::uint32_t free_entries = 0;
    std::uint16_t* entries = v.fat.entries.data();
    if (form == FatForm::fat16) {
        for (std::uint32_t i = 0; i < count; ++i) {
            entries[i] = fat16_get(in, i);
            free_entries += entries[i] == 0;
        }
    } else {
        // Entries from their packed bytes without fat12_get's division: four
        // from each six bytes, read as one word, then two from each three.
        // The table starts at 0.
        const auto widened = [](unsigned e) { return static_cast<std::uint16_t>(e > 0xFF0 ? e | 0xF000 : e); };
        std::uint32_t i = 0;
        const std::uint8_t* b = in;
        for (; i + 3 < count; i += 4, b += 6) {
            const std::uint64_t word = get_le32(b) | (std::uint64_t{get_le16(b + 4)} << 32);
            // Four free entries, already 0 in the table: most of a disk not
            // yet full, in long runs.
            if (word == 0) {
                free_entries += 4;
                continue;
            }
            const auto e0 = static_cast<unsigned>(word & 0x0FFFu), e1 = static_cast<unsigned>((word >> 12) & 0x0FFFu),
                       e2 = static_cast<unsigned>((word >> 24) & 0x0FFFu), e3 = static_cast<unsigned>(word >> 36);
            entries[i] = widened(e0);
            entries[i + 1] = widened(e1);
            entries[i + 2] = widened(e2);
            entries[i + 3] = widened(e3);
            free_entries += (e0 == 0) + (e1 == 0) + (e2 == 0) + (e3 == 0);
        }
        for (; i + 1 < count; i += 2, b += 3) {
            const unsigned three = b[0] | (b[1] << 8u) | (b[2] << 16u);
            entries[i] = widened(three & 0x0FFFu);
            entries[i + 1] = widened(three >> 12);
            free_entries += ((three & 0x0FFFu) == 0) + ((three >> 12) == 0);
        }
        if (i < count) {
            entries[i] = widened(fat12_get(in, i));
            free_entries += entries[i] == 0;
        }
        v.fat.tail.assign(in + fat12_bytes_used(count), in + bytes);
    }
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(2, count); ++i) free_entries -= entries[i] == 0;
    for (std::uint32_t i = std::max<std::uint32_t>(data_end, 2); i < count; ++i) free_entries -= entries[i] == 0;
    v.fat.free_clusters = free_entries;
    return volume_bytes_of(p);
}

void store_fat(Volume& v) {
    const BootParams& p = v.geometry.params;
    const std::uint32_t bytes = fat_bytes_of(p);
    const FatForm form = v.geometry.form;
    const std::uint32_t count =
        std::min<std::uint32_t>(fat_entry_count(bytes, form), static_cast<std::uint32_t>(v.fat.entries.size()));
    std::vector<std::uint8_t> raw = fat_buffer(bytes);
    if (form == FatForm::fat16) {
        for (std::uint32_t i = 0; i < count; ++i) fat16_put(raw.data(), i, v.fat.entries[i]);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint16_t value = v.fat.entries[i];
            if (value > 0xF000) value = static_cast<std::uint16_t>(value + 0x1000);  // 0xFFF1.. back to 0xFF1..
            fat12_put(raw.data(), i, value);
        }
        std::copy(v.fat.tail.begin(), v.fat.tail.end(), raw.begin() + fat12_bytes_used(count));
    }
    image_seek(*v.source, v.geometry.fat_offset);
    for (unsigned copy = 0; copy < p.fat_count; ++copy) image_write(*v.source, raw.data(), bytes);
}

std::uint32_t free_bytes(const Volume& v) { return v.fat.free_clusters * v.geometry.cluster_size; }

void fat_set(Volume& v, std::uint16_t cluster, std::uint16_t value) {
    if (cluster >= v.fat.entries.size()) return;
    std::uint16_t& entry = v.fat.entries[cluster];
    if (is_data_cluster(v, cluster) && (entry == 0) != (value == 0)) {
        if (value == 0) ++v.fat.free_clusters;
        else --v.fat.free_clusters;
    }
    entry = value;
}

bool is_data_cluster(const VolumeGeometry& g, std::uint16_t cluster) {
    return cluster >= 2 && cluster < g.data_cluster_count + 2u;
}

std::uint16_t next_in_chain(const Volume& v, std::uint16_t cluster) {
    if (!is_data_cluster(v, cluster)) return 0xFFFF;  // below data_cluster_count + 2: within the table
    const std::uint16_t next = v.fat.entries[cluster];
    if (next == 0 || next >= 0xFFF0 || !is_data_cluster(v, next)) return 0xFFFF;
    return next;
}
