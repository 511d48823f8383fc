// Floppy containers that store a disk sector by sector with a record per
// sector (ImageDisk .IMD, Teledisk .TD0): decoded whole in memory, then laid
// out as the linear volume the FAT reader reads. Read only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class ContainerKind { none, imagedisk, teledisk };

// By the signature at the start of the file: "IMD " for ImageDisk; "TD" or
// "td" with a matching header check value for Teledisk.
ContainerKind detect_container(std::span<const std::uint8_t> file);

enum class SectorStatus {
    ok,
    missing,     // stored without data: no readable copy exists
    data_error,  // the data was read with an error; the bytes are what was read
    deleted,     // written with a deleted-data mark; the bytes are good
};

struct DiskSector {
    std::uint8_t cylinder = 0;  // of the track that holds it
    std::uint8_t head = 0;
    std::uint8_t number = 0;  // as the sector's ID field numbers it
    SectorStatus status = SectorStatus::ok;
    std::uint32_t size = 0;  // bytes the sector holds on the disk
    // Its bytes: `size` of them at `data_at` of DecodedDisk::data, or, when
    // `filled`, `fill` repeated (a record that stores one byte for all).
    // Neither when missing.
    bool filled = false;
    std::uint8_t fill = 0;
    std::size_t data_at = 0;
};

struct DecodedDisk {
    std::vector<DiskSector> sectors;  // in the order the file stores them
    // The stored bytes of every sector, one after the other: one buffer
    // instead of one per sector.
    std::vector<std::uint8_t> data;
    const DiskSector* find(std::uint8_t cylinder, std::uint8_t head, std::uint8_t number) const;
    // The stored bytes of a sector that is neither missing nor filled.
    std::span<const std::uint8_t> bytes(const DiskSector& s) const {
        return std::span<const std::uint8_t>(data).subspan(s.data_at, s.size);
    }
};

enum class ContainerResult {
    ok,
    truncated,             // a record runs past the end of the file
    bad_signature,         // not the container it was opened as
    bad_header_check,      // a header's check value does not match its bytes
    bad_mode,              // an ImageDisk track mode above 5
    bad_head,              // a head other than 0 or 1
    bad_size_code,         // a sector size code the format does not have
    bad_sector_record,     // an ImageDisk sector record type above 8
    bad_encoding,          // a Teledisk data block that does not decode to its sector
    duplicate_track,       // the same cylinder and head stored twice
    too_large,             // more decoded data than any floppy holds
    no_sectors,            // no track with a sector in it
    advanced_compression,  // Teledisk "advanced" (LZHUF) compression: not supported
};

// Upper bound on decoded data: above every floppy format, so that a hostile
// file cannot make the decoder allocate without end.
inline constexpr std::size_t max_decoded_bytes = 4u * 1024 * 1024;

ContainerResult decode_imagedisk(std::span<const std::uint8_t> file, DecodedDisk& disk);
ContainerResult decode_teledisk(std::span<const std::uint8_t> file, DecodedDisk& disk);
// Decodes by the kind detect_container names; bad_signature for `none`.
ContainerResult decode_container(std::span<const std::uint8_t> file, DecodedDisk& disk);

// A position of the linear volume whose sector is not there whole.
struct LinearFault {
    std::uint32_t sector_index = 0;  // linear position in sectors
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t number = 0;
    SectorStatus status = SectorStatus::missing;  // missing or data_error
};

struct LinearVolume {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sector_size = 0;
    std::uint32_t sectors_per_track = 0;
    std::uint32_t heads = 0;
    std::uint32_t cylinders = 0;
    std::vector<LinearFault> faults;  // ascending by sector_index
};

// Cylinder after cylinder, head after head, and on each track the sector
// numbers ascending from the lowest. The geometry comes from cylinder 0 head
// 0 (or the first track stored): its lowest and highest sector numbers and
// the size of its lowest sector. Positions without a sector of that size
// read as zeros and are listed as missing; sectors numbered outside that
// range are not part of the volume.
ContainerResult lay_out_volume(const DecodedDisk& disk, LinearVolume& volume);

// A short phrase for messages ("a record runs past the end of the file").
const char* describe(ContainerResult result);

// What an image file was read through: the volume as it lies on the disk
// (behind any header the boot sector search steps over), or one of the
// containers known by their signature. Only ImageDisk and Teledisk files are
// decoded; every container is read only.
enum class ImageKind { raw, imd, td0, cpc_dsk, cpc_edsk, ldbs, vpc, vdi, diskcopy };

// Apple DiskCopy 4.2's header, which the volume follows.
inline constexpr std::size_t diskcopy_header_bytes = 84;
bool diskcopy_header(std::span<const std::uint8_t> start);

// By the signature at the start of the file (the first bytes the boot
// sector search reads).
ImageKind detect_image_kind(std::span<const std::uint8_t> start);
// A short name: "raw", "imd", "td0", "dsk", "edsk", "ldbs", "vpc", "vdi", "dc42".
const char* image_kind_name(ImageKind kind);
// For messages: "an ImageDisk file".
const char* image_kind_description(ImageKind kind);
