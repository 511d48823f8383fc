// Writes ImageDisk and Teledisk files from a list of tracks, for the tests
// of the container decoders: every record as the format lays it out, so that
// a test can also cut or damage one on purpose.
#pragma once

#include <cstdint>
#include <vector>

struct BuiltSector {
    std::uint8_t number = 1;
    std::vector<std::uint8_t> data;  // its size is the sector's size
    // ImageDisk: the record type (1 data, 2 one fill byte, 0 not available,
    // 3/4 deleted, 5..8 read with an error). A fill record takes data[0].
    std::uint8_t imagedisk_record = 1;
    // Teledisk: the sector flags and the data block's encoding (0 raw,
    // 1 a repeated 2-byte pattern, 2 run-length records).
    std::uint8_t teledisk_flags = 0;
    std::uint8_t teledisk_encoding = 0;
};

struct BuiltTrack {
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t mode = 5;    // ImageDisk recording mode
    bool size_table = false;  // ImageDisk: one 16-bit size per sector (size code 0xFF)
    bool id_maps = false;     // ImageDisk: cylinder and head maps follow the numbering map
    std::vector<BuiltSector> sectors;
};

std::vector<std::uint8_t> build_imagedisk(const std::vector<BuiltTrack>& tracks);
// `comment`: a comment block follows the header.
std::vector<std::uint8_t> build_teledisk(const std::vector<BuiltTrack>& tracks, bool comment = false);

// A track of `count` sectors numbered from 1 in the order of `interleave`
// (empty: ascending), each of `size` bytes filled from `seed` on.
BuiltTrack plain_track(std::uint8_t cylinder, std::uint8_t head, std::uint8_t count, std::uint32_t size,
                       std::uint8_t seed, const std::vector<std::uint8_t>& interleave = {});

// Teledisk's check value, as the format defines it.
std::uint16_t teledisk_crc(const std::uint8_t* bytes, std::size_t length);
