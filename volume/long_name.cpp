#include "volume/long_name.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/le.h"
#include "base/on_disk.h"

namespace {

constexpr std::size_t max_parts = 20;  // 20 x 13 units hold the longest name

// The run of long-name entries read so far, waiting for its short entry.
struct PendingRun {
    bool active = false;
    std::size_t parts = 0;     // the number the last part gave
    std::size_t expected = 0;  // the sequence number the next entry must carry
    std::uint8_t checksum = 0;
    std::u16string units;  // parts in name order, 13 units each
};

void take_part(PendingRun& run, const std::uint8_t* e, std::size_t number) {
    for (std::size_t k = 0; k < long_name_units_per_entry; ++k)
        run.units[(number - 1) * long_name_units_per_entry + k] =
            static_cast<char16_t>(get_le16(e + long_name_entry::unit_offsets[k]));
}

}  // namespace

std::uint8_t short_name_checksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

bool is_long_name_entry(const std::uint8_t* entry) { return entry[dir_entry::attributes] == attr_long_name; }

namespace {

// The names of entries `from` to `count` into `names`, where no run reaches
// across `from` and no end mark stands before it.
void read_long_names(const std::uint8_t* entries, std::size_t from, std::size_t count,
                     std::vector<std::u16string>& names) {
    PendingRun run;
    for (std::size_t i = from; i < count; ++i) {
        const std::uint8_t* e = entries + i * dir_entry_bytes;
        if (e[0] == entry_end_mark) break;
        if (e[0] == entry_deleted) {  // a deleted entry, or a deleted name's remains, breaks any run
            run.active = false;
            continue;
        }
        if (is_long_name_entry(e)) {
            const std::size_t number = e[0] & ~long_name_last_flag;
            if (e[0] & long_name_last_flag) {
                run.active = number >= 1 && number <= max_parts;
                if (!run.active) continue;
                run.parts = number;
                run.checksum = e[long_name_entry::checksum];
                run.units.assign(number * long_name_units_per_entry, 0);
                take_part(run, e, number);
                run.expected = number - 1;
            } else if (run.active && run.expected != 0 && e[0] == run.expected &&
                       e[long_name_entry::checksum] == run.checksum) {
                take_part(run, e, number);
                --run.expected;
            } else {
                run.active = false;
            }
            continue;
        }
        if (run.active && run.expected == 0 && run.checksum == short_name_checksum(e + dir_entry::name)) {
            // 20 parts hold 260 units; a name longer than 255 is no long
            // name, as fsck.fat and Windows judge it.
            const std::size_t end = std::min(run.units.find(u'\0'), run.units.size());
            if (end <= long_name_max_units) names[i] = run.units.substr(0, end);
        }
        run.active = false;
    }
}

}  // namespace

std::vector<std::u16string> directory_long_names(const std::uint8_t* entries, std::size_t count) {
    std::vector<std::u16string> names(count);
    read_long_names(entries, 0, count, names);
    return names;
}

const std::vector<std::u16string>& LongNameCache::names(const std::uint8_t* entries, std::size_t count) {
    const std::size_t bytes = count * dir_entry_bytes;
    const std::size_t common = std::min(seen_.size(), bytes);
    // The first entry that changed, found a kilobyte at a time.
    constexpr std::size_t step = 32 * dir_entry_bytes;
    std::size_t same = 0;
    while (same + step <= common && std::memcmp(seen_.data() + same, entries + same, step) == 0) same += step;
    while (same < common && std::memcmp(seen_.data() + same, entries + same, dir_entry_bytes) == 0)
        same += dir_entry_bytes;
    if (same == common && seen_.size() == bytes) return names_;
    // A name depends on the entries before it back to the start of its run;
    // any other entry ends a run.
    std::size_t from = same / dir_entry_bytes;
    while (from > 0) {
        const std::uint8_t* before = entries + (from - 1) * dir_entry_bytes;
        if (before[0] == entry_deleted || !is_long_name_entry(before)) break;
        --from;
    }
    names_.resize(count);
    for (std::size_t i = from; i < count; ++i) names_[i].clear();
    read_long_names(entries, from, count, names_);
    seen_.resize(bytes);
    std::memcpy(seen_.data() + from * dir_entry_bytes, entries + from * dir_entry_bytes, bytes - from * dir_entry_bytes);
    return names_;
}

std::vector<std::uint8_t> make_long_name_entries(std::u16string_view name, const std::uint8_t* name11) {
    const std::size_t parts = (name.size() + long_name_units_per_entry - 1) / long_name_units_per_entry;
    const std::uint8_t checksum = short_name_checksum(name11);
    std::vector<std::uint8_t> out(parts * dir_entry_bytes, 0);
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t number = parts - p;  // the last part stands first
        std::uint8_t* e = out.data() + p * dir_entry_bytes;
        e[0] = static_cast<std::uint8_t>(number | (p == 0 ? long_name_last_flag : 0));
        e[dir_entry::attributes] = attr_long_name;
        e[long_name_entry::checksum] = checksum;
        for (std::size_t k = 0; k < long_name_units_per_entry; ++k) {
            const std::size_t at = (number - 1) * long_name_units_per_entry + k;
            const char16_t unit = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
            put_le16(e + long_name_entry::unit_offsets[k], static_cast<std::uint16_t>(unit));
        }
    }
    return out;
}
