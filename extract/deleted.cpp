/*
 * Recovers what a deleted directory entry has lost, its name and its clusters. Both name functions
 * first measure the run of deleted long-name entries before the entry: one matches the run's
 * checksum by trying every byte value, the other joins the run's text. The cluster queries all
 * search the sorted list that find builds from the FAT, so find must run first: on an empty list
 * every cluster looks in use.
 */
#include "extract/deleted.h"

#include <algorithm>

#include "base/on_disk.h"
#include "base/unicode.h"
#include "volume/long_name.h"
#include "volume/volume.h"

namespace {

// The division rounds down, so one is added for a last entry that is only partly filled.
constexpr std::uint32_t max_run_parts = long_name_max_units / long_name_units_per_entry + 1;

// The deleted long-name entries right before `index` that share one
// checksum: how many, at most a whole name's worth.
std::uint32_t deleted_run_length(const std::uint8_t* entries, std::uint32_t index) {
    std::uint32_t parts = 0;
    std::uint8_t checksum = 0;
    while (parts < index && parts < max_run_parts) {
        // parts < index keeps this unsigned subtraction from wrapping below the first entry. With
        // index 5 the walk reads entries 4, 3, 2 and so on.
        const std::uint8_t* e = entries + (index - parts - 1) * dir_entry_bytes;
        if (e[dir_entry::name] != entry_deleted || !is_long_name_entry(e)) break;
        if (parts != 0 && e[long_name_entry::checksum] != checksum) break;
        checksum = e[long_name_entry::checksum];
        ++parts;
    }
    return parts;
}

// Bytes no stored name begins with: the end mark and other control bytes
// (0x05 stands for 0xE5), the blank, the dot of "." and "..", and the
// deleted mark itself.
bool may_begin_name(std::uint8_t b) {
    return b == entry_stands_for_e5 || (b > ' ' && b != '.' && b != entry_deleted);
}

}  // namespace

std::uint8_t recovered_first_byte(const std::uint8_t* entries, std::uint32_t index) {
    if (deleted_run_length(entries, index) == 0) return unknown_first_byte;
    const std::uint8_t* entry = entries + index * dir_entry_bytes;
    // The run is not empty here, so index is at least 1, and its nearest entry speaks for all of
    // them.
    const std::uint8_t wanted = entries[(index - 1) * dir_entry_bytes + long_name_entry::checksum];
    std::uint8_t name11[11];
    std::copy(entry, entry + 11, name11);
    for (int b = 0; b < 256; ++b) {
        name11[0] = static_cast<std::uint8_t>(b);
        if (short_name_checksum(name11) == wanted)
            return may_begin_name(name11[0]) ? name11[0] : unknown_first_byte;
    }
    return unknown_first_byte;
}

std::string recovered_long_name(const std::uint8_t* entries, std::uint32_t index) {
    const std::uint32_t parts = deleted_run_length(entries, index);
    std::u16string units;
    bool ended = false;
    for (std::uint32_t p = 1; p <= parts && !ended; ++p) {
        const std::uint8_t* e = entries + (index - p) * dir_entry_bytes;
        for (const int offset : long_name_entry::unit_offsets) {
            const auto unit = static_cast<char16_t>(e[offset] | (e[offset + 1] << 8));
            // A zero unit ends the name; what follows it in the entry is padding.
            if (unit == 0) {
                ended = true;
                break;
            }
            units += unit;
        }
    }
    return units.empty() ? std::string() : utf16_to_utf8(units);
}

void FreeClusters::find(const Volume& v) {
    free_.clear();
    // Data clusters are numbered from 2: with 100 of them, the last is 101.
    const std::uint32_t end = v.geometry.data_cluster_count + 2u;
    for (std::uint32_t c = 2; c < end; ++c)
        if (v.fat.entries[c] == 0) free_.push_back(static_cast<std::uint16_t>(c));
    found_ = true;
}

bool FreeClusters::is_free(std::uint16_t cluster) const {
    return std::binary_search(free_.begin(), free_.end(), cluster);
}

std::vector<std::uint16_t> FreeClusters::run_from(std::uint16_t first, std::uint32_t count, bool* whole) const {
    std::vector<std::uint16_t> run;
    auto at = std::lower_bound(free_.begin(), free_.end(), first);
    // lower_bound stops at the next free cluster when first is in use, so equality must be
    // checked.
    if (at == free_.end() || *at != first) {
        *whole = false;
        return {first};
    }
    const auto available = static_cast<std::uint32_t>(free_.end() - at);
    // With 5, 6 and 9 free, first 6 and count 3 give 6 and 9, and whole becomes false.
    const std::uint32_t taken = std::min(count, available);
    run.assign(at, at + taken);
    *whole = taken == count;
    return run;
}

std::uint32_t FreeClusters::recoverable_bytes(const Volume& v, std::uint16_t first, std::uint32_t size) const {
    if (!is_data_cluster(v, first)) return 0;
    const std::uint64_t cluster_size = v.geometry.cluster_size;
    const auto at = std::lower_bound(free_.begin(), free_.end(), first);
    const std::uint64_t clusters = (at == free_.end() || *at != first) ? 1 : static_cast<std::uint64_t>(free_.end() - at);
    // The product is 64 bits wide so it cannot overflow, and the minimum never exceeds size, so
    // narrowing loses nothing.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, clusters * cluster_size));
}
