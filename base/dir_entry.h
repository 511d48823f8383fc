// The 32-byte directory entry as the image stores it.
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
