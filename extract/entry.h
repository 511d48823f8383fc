// The decoded form of a directory entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/on_disk.h"

struct EntryInfo {
    char name[9] = {};
    char ext[4] = {};
    char full_name[13] = {};  // NAME.EXT, as shown and as used for host files
    std::uint8_t attributes = 0;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint8_t year = 0;  // years since 1900
    std::uint16_t date = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint16_t time = 0;
    std::uint16_t first_cluster = 0;
    std::uint32_t size = 0;
    std::string long_name;  // with --long-names: the VFAT long name, UTF-8; empty when the entry has none
    // A deleted entry (with --deleted), or one in a deleted directory: its
    // name's first byte is the one recovered, its data the clusters free now.
    bool deleted = false;
};

// Fills `info` from one entry; false, leaving `info` alone, for a deleted
// entry. No field is checked for range.
bool decode_entry(const std::uint8_t* entry, EntryInfo& info);
