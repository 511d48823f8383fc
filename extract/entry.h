// The 32-byte directory entry and its decoded form.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t dir_entry_bytes = 32;

// Field offsets inside a directory entry.
namespace dir_entry {
inline constexpr int name = 0;       // 8 bytes, blank padded; byte 0 also marks free (0) or deleted (0xE5),
                                     // and 0x05 there stands for a first byte 0xE5
inline constexpr int ext = 8;        // 3 bytes
inline constexpr int attributes = 11;
inline constexpr int time = 22;
inline constexpr int date = 24;
inline constexpr int first_cluster = 26;
inline constexpr int size = 28;
}  // namespace dir_entry

inline constexpr std::uint8_t attr_label = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;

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
};

// Fills `info` from one entry. Returns 0, leaving `info` alone, for a deleted
// entry; 1 otherwise. No field is checked for range.
int decode_entry(const std::uint8_t* entry, EntryInfo& info);
