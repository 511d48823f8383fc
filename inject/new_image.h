// Blank images of the floppy formats the program can create.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct DiskType {
    std::uint16_t key;  // the number after -F
    std::uint8_t tracks;
    std::uint8_t sectors_per_track;
    std::uint8_t heads;
    std::uint8_t sectors_per_fat;
};

inline constexpr int disk_type_count = 21;
extern const DiskType disk_types[disk_type_count];

// The row whose key is the number at the start of `text` (blanks and a sign
// allowed, as atoi reads it). Ends the run with "Bad disk type" when no row
// has it.
DiskType lookup_disk_type(const char* text);

// What a boot sector for the type holds; derived, so that the table keeps
// only the five numbers of each format.
struct BootLayout {
    std::uint8_t sectors_per_cluster;
    std::uint16_t root_entries;
    std::uint16_t total_sectors;
    std::uint8_t media_descriptor;
};
BootLayout boot_layout(DiskType type);

// The serial number of a new volume: two draws of 0..32767 from the
// program's own generator, seeded with SOURCE_DATE_EPOCH when that holds a
// number (so that an image can be made again byte for byte), else the time.
std::uint32_t new_serial_number();

std::array<std::uint8_t, 512> build_boot_sector(DiskType type);

// Leaves a blank image of the type at `path` (boot sector, two FATs, root
// directory and the first 2048 bytes of the data area), asking first when a
// file is there; or ends the run, removing a blank image that could not
// be written whole.
void create_blank_image(const std::string& path, DiskType type);
