// The FAT volume's on-disk layout the program reads and writes: the boot
// sector's fields, the 32-byte directory entry, its markers and attribute
// bits, and the long-name entry. Offsets are in bytes from the start of the
// sector or entry; 16-bit and 32-bit fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- Boot sector ------------------------------------------------------------

namespace boot_sector {
inline constexpr int jump = 0;               // 0xEB, a short jump over the fields
inline constexpr int oem_name = 3;           // 8 bytes
inline constexpr int bytes_per_sector = 11;  // 16 bits
inline constexpr int sectors_per_cluster = 13;
inline constexpr int reserved_sectors = 14;  // 16 bits
inline constexpr int fat_count = 16;
inline constexpr int root_entries = 17;   // 16 bits
inline constexpr int total_sectors = 19;  // 16 bits
inline constexpr int media_descriptor = 21;
inline constexpr int sectors_per_fat = 22;     // 16 bits
inline constexpr int sectors_per_track = 24;   // 16 bits
inline constexpr int heads = 26;               // 16 bits
inline constexpr int extended_signature = 38;  // 0x29 when the three fields below follow
inline constexpr int serial_number = 39;       // 32 bits
inline constexpr int volume_label = 43;        // 11 bytes
inline constexpr int file_system_type = 54;    // 8 bytes
inline constexpr int signature = 510;          // 0x55 0xAA
inline constexpr std::uint8_t jump_opcode = 0xEB;
inline constexpr std::uint8_t extended_signature_value = 0x29;
inline constexpr std::uint8_t signature_first = 0x55;
inline constexpr std::uint8_t signature_second = 0xAA;
}  // namespace boot_sector

// ---- Directory entry ----------------------------------------------------------

inline constexpr std::size_t dir_entry_bytes = 32;

// Field offsets inside a directory entry.
namespace dir_entry {
inline constexpr int name = 0;  // 8 bytes, blank padded; byte 0 also marks free (0) or deleted (0xE5),
                                // and 0x05 there stands for a first byte 0xE5
inline constexpr int ext = 8;   // 3 bytes
inline constexpr int attributes = 11;
inline constexpr int time = 22;
inline constexpr int date = 24;
inline constexpr int case_flags = 12;  // see lower_case_name
inline constexpr int first_cluster = 26;
inline constexpr int size = 28;
}  // namespace dir_entry

// The first name byte of an entry that is not a file's own.
inline constexpr std::uint8_t entry_end_mark = 0x00;       // this and every entry after it are free
inline constexpr std::uint8_t entry_deleted = 0xE5;        // free, the rest of the entry as it was
inline constexpr std::uint8_t entry_stands_for_e5 = 0x05;  // a name whose first byte is 0xE5

inline constexpr std::uint8_t attr_read_only = 0x01;
inline constexpr std::uint8_t attr_hidden = 0x02;
inline constexpr std::uint8_t attr_system = 0x04;
inline constexpr std::uint8_t attr_label = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_archive = 0x20;
// All four low bits: a long-name entry, no file's own.
inline constexpr std::uint8_t attr_long_name = 0x0F;

// Case flags of a short entry: its name and extension are shown in small
// letters (what Windows NT writes for a name that is all small letters).
inline constexpr int case_flags_offset = dir_entry::case_flags;
inline constexpr std::uint8_t lower_case_name = 0x08;
inline constexpr std::uint8_t lower_case_ext = 0x10;

// ---- Long-name entry ------------------------------------------------------------

inline constexpr std::size_t long_name_units_per_entry = 13;
inline constexpr std::size_t long_name_max_units = 255;
inline constexpr std::uint8_t long_name_last_flag = 0x40;

namespace long_name_entry {
inline constexpr int order = 0;      // sequence number from 1, the last part flagged long_name_last_flag
inline constexpr int checksum = 13;  // of the 8.3 name the run belongs to
// Where the 13 UTF-16 units of a part lie.
inline constexpr std::array<int, long_name_units_per_entry> unit_offsets = {1,  3,  5,  7,  9,  14, 16,
                                                                            18, 20, 22, 24, 28, 30};
}  // namespace long_name_entry
