// VFAT long names in a directory: a run of entries with attribute 0x0F
// directly before a short entry names it with up to 255 UTF-16 units, 13 to
// an entry, the last part first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/on_disk.h"

// The checksum of the 11 bytes of a short name that each of its long-name
// entries carries.
std::uint8_t short_name_checksum(const std::uint8_t* name11);

bool is_long_name_entry(const std::uint8_t* entry);

// For each of the `count` entries, the long name that names it: a run that is
// whole and consistent (sequence numbers from the last part, flagged 0x40,
// down to 1 without a gap, every checksum that of the short name, a name of at
// least one unit) directly before a short entry. Empty where no such run
// stands, as Windows and fsck.fat take it: orphans, gaps, wrong checksums and
// a deleted entry's remains name nothing. The list ends at the end mark.
std::vector<std::u16string> directory_long_names(const std::uint8_t* entries, std::size_t count);

// directory_long_names kept for a directory that changes between look-ups,
// as one does while files are placed in it: only the entries from the first
// that changed (from the start of the run it may belong to) are read again.
class LongNameCache {
public:
    // `count` entries, none of them the end mark.
    const std::vector<std::u16string>& names(const std::uint8_t* entries, std::size_t count);

private:
    std::vector<std::uint8_t> seen_;  // the entries the names were read from
    std::vector<std::u16string> names_;
};

// The entries that give the short name `name11` the long name, in directory
// order: 32 bytes each, ceil(units / 13) of them. The name holds 1 to 255
// units; after it come one 0x0000 and then 0xFFFF up to the entry's end.
std::vector<std::uint8_t> make_long_name_entries(std::u16string_view name, const std::uint8_t* name11);
