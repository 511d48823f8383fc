#include "inject_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "entry.h"
#include "le.h"
#include "messages.h"
#include "text.h"
#include "volume.h"

void make_fat_name(std::uint8_t* dest, FindRecord r) {
    std::memset(dest, ' ', 11);
    const char* p = r.name;
    for (int i = 0; i < 8 && *p && *p != '.'; ++i) dest[i] = static_cast<std::uint8_t>(*p++);
    if (*p) {
        ++p;  // the dot, or the ninth character of a name without one
        for (int i = 8; i < 11 && *p; ++i) dest[i] = static_cast<std::uint8_t>(*p++);
    }
}

void fill_dir_entry(std::uint8_t* entry, FindRecord r) {
    make_fat_name(entry + dir_entry::name, r);
    entry[dir_entry::attributes] = r.attrib;
    put_le16(entry + dir_entry::time, r.time);
    put_le16(entry + dir_entry::date, r.date);
    put_le32(entry + dir_entry::size, r.size);
}

int inject_file(FindRecord r, const std::string& spec_dir) {
    const std::uint16_t cluster_size = image_volume.cluster_size;
    std::uint32_t needed = static_cast<std::uint32_t>((std::uint64_t{r.size} + cluster_size - 1) / cluster_size);
    const std::uint16_t run_limit = static_cast<std::uint16_t>(65535 / cluster_size);

    if (free_bytes() < r.size) return 0;
    std::uint8_t name[11];
    make_fat_name(name, r);

    std::vector<std::uint8_t>& dir = root_dir.bytes;
    const std::size_t entries = std::min<std::size_t>(image_volume.params.root_entries, dir.size() / 32);
    for (std::size_t i = 0; i < entries && dir[i * 32] != 0; ++i)
        if (std::memcmp(&dir[i * 32], name, 11) == 0) return 0;
    std::size_t slot = entries;
    for (std::size_t i = 0; i < entries; ++i)
        if (dir[i * 32] == 0xE5 || dir[i * 32] == 0) {
            slot = i;
            break;
        }
    if (slot == entries) return 0;

    // The file is opened before the slot is taken, so that a file that cannot
    // be read leaves the root directory and the FAT as they were.
    const std::string host_path = spec_dir + r.host_name;
    std::FILE* in = std::fopen(host_path.c_str(), "rb");
    if (!in) {
        error_line("can't read %s\n", printable(host_path).c_str());
        return 0;
    }
    std::setvbuf(in, nullptr, _IONBF, 0);  // each run is one read request
    std::uint8_t* entry = &dir[slot * 32];
    if (entry[0] == 0 && slot + 1 < entries) dir[(slot + 1) * 32] = 0;  // the end mark moves on
    fill_dir_entry(entry, r);

    // One buffer for the whole run, cleared once when it is made; each run
    // of clusters clears only what the file does not fill.
    static std::vector<std::uint8_t> run_buffer;
    try {
        if (run_buffer.size() < static_cast<std::size_t>(run_limit) * cluster_size)
            run_buffer.resize(static_cast<std::size_t>(run_limit) * cluster_size);
    } catch (const std::bad_alloc&) {
        std::fclose(in);
        fatal_error(2, "memory overflow\n");
    }

    const std::vector<std::uint16_t>& fat = fat_table.entries;
    const std::uint32_t end = image_volume.data_cluster_count + 2u;
    if (needed == 0) put_le16(entry + dir_entry::first_cluster, 0);
    std::uint16_t previous = 0xFFFF;
    std::uint32_t unread = r.size;  // a file that has grown since the search gives only its recorded size
    while (needed > 0) {
        std::uint32_t first = previous == 0xFFFF ? 2u : previous + 1u;
        while (first < end && fat[first] != 0) ++first;
        if (first >= end) break;  // cannot happen after the space test; never leave the data area
        if (previous == 0xFFFF) put_le16(entry + dir_entry::first_cluster, static_cast<std::uint16_t>(first));
        else fat_set(previous, static_cast<std::uint16_t>(first));
        std::uint32_t length = 1;
        const std::uint32_t most = std::min<std::uint32_t>(run_limit, needed);
        while (length < most && first + length < end && fat[first + length] == 0) ++length;
        for (std::uint32_t k = 0; k + 1 < length; ++k)
            fat_set(static_cast<std::uint16_t>(first + k), static_cast<std::uint16_t>(first + k + 1));
        fat_set(static_cast<std::uint16_t>(first + length - 1), 0xFFFF);
        previous = static_cast<std::uint16_t>(first + length - 1);

        // What a file that has become shorter than its record no longer has,
        // and the end of the last cluster, are zeros: nothing left over from
        // earlier runs reaches the image.
        const std::size_t bytes = static_cast<std::size_t>(length) * cluster_size;
        const std::size_t got = std::fread(run_buffer.data(), 1, std::min<std::size_t>(bytes, unread), in);
        unread -= static_cast<std::uint32_t>(got);
        std::fill(run_buffer.begin() + static_cast<long>(got), run_buffer.begin() + static_cast<long>(bytes), 0);
        write_clusters(run_buffer.data(), static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(length));
        needed -= length;
    }
    std::fclose(in);
    std::printf("inject file %s inject, %lu free on image\n", printable(host_path).c_str(),
                static_cast<unsigned long>(free_bytes()));
    return 1;
}
