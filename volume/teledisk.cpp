// Teledisk (.TD0): a 12-byte image header, an optional comment block, then
// per track a header and per sector a header and (mostly) a data block, raw,
// as a repeated 2-byte pattern, or as run-length records.
#include <algorithm>
#include <array>
#include <utility>

#include "volume/container.h"
#include "volume/container_reader.h"

namespace {

constexpr std::size_t image_header_bytes = 12;
constexpr std::size_t stepping_offset = 7;
constexpr std::uint8_t comment_present_flag = 0x80;
constexpr std::size_t comment_header_bytes = 10;  // check value, length, date and time
constexpr std::size_t comment_length_offset = 2;
constexpr std::uint8_t end_of_tracks = 0xFF;
// The head byte of a track may carry the recording density in its high bit.
constexpr std::uint8_t head_mask = 0x7F;
constexpr std::uint8_t highest_size_code = 6;
// Room for the sectors of the largest floppy formats, held at the start.
constexpr std::size_t max_sectors_reserved = 8192;

// Sector flags.
constexpr std::uint8_t flag_data_error = 0x02;
constexpr std::uint8_t flag_deleted = 0x04;
constexpr std::uint8_t flag_unallocated = 0x10;  // left out as free space
constexpr std::uint8_t flag_no_data = 0x20;      // an ID field without data

// Data block encodings.
constexpr std::uint8_t encoding_raw = 0;
constexpr std::uint8_t encoding_pattern = 1;
constexpr std::uint8_t encoding_runs = 2;

std::uint8_t low_byte(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

ContainerResult skip_comment(ContainerReader& in, std::span<const std::uint8_t> header) {
    if ((header[stepping_offset] & comment_present_flag) == 0) {
        return ContainerResult::ok;
    }
    std::span<const std::uint8_t> block;
    if (!in.take(comment_header_bytes, block)) {
        return ContainerResult::truncated;
    }
    const std::size_t length =
        static_cast<std::size_t>(block[comment_length_offset] | (block[comment_length_offset + 1] << 8));
    std::span<const std::uint8_t> text;
    return in.take(length, text) ? ContainerResult::ok : ContainerResult::truncated;
}

// Each expands a block onto the end of `out`, where `size` bytes of the
// sector are due.

// Pattern blocks: a 16-bit repeat count and the two bytes repeated.
bool expand_pattern(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out, std::size_t size) {
    if (block.size() != 4) {
        return false;
    }
    const std::size_t repeats = static_cast<std::size_t>(block[0] | (block[1] << 8));
    if (repeats * 2 != size) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const std::size_t start = out.size();
    out.resize(start + size);
    // The pair, then what is written so far copied after itself.
    const auto to = out.begin() + static_cast<std::ptrdiff_t>(start);
    to[0] = block[2];
    to[1] = block[3];
    for (std::size_t done = 2; done < size; done *= 2) {
        std::copy_n(to, std::min(done, size - done), to + static_cast<std::ptrdiff_t>(done));
    }
    return true;
}

// Run-length records: 0, a length and that many literal bytes; or n > 0, a
// repeat count and a fragment of 2n bytes repeated.
bool expand_runs(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out, std::size_t size) {
    ContainerReader in(block);
    std::span<const std::uint8_t> head;
    const std::size_t end = out.size() + size;
    while (in.take(2, head)) {
        std::span<const std::uint8_t> data;
        const std::size_t fragment = head[0] == 0 ? head[1] : std::size_t{head[0]} * 2;
        const std::size_t repeats = head[0] == 0 ? 1 : head[1];
        if (!in.take(fragment, data) || fragment * repeats > end - out.size()) {
            return false;
        }
        // Grown once per record, then the fragment copied into place.
        std::size_t at = out.size();
        out.resize(at + fragment * repeats);
        for (std::size_t i = 0; i < repeats; ++i, at += fragment) {
            std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return in.at_end() && out.size() == end;
}

bool expand_block(std::uint8_t encoding, std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out,
                  std::size_t size) {
    switch (encoding) {
        case encoding_raw:
            if (block.size() != size) {
                return false;
            }
            out.insert(out.end(), block.begin(), block.end());
            return true;
        case encoding_pattern: return expand_pattern(block, out, size);
        case encoding_runs: return expand_runs(block, out, size);
        default: return false;
    }
}

ContainerResult read_data_block(ContainerReader& in, DiskSector& s, std::uint8_t check, std::vector<std::uint8_t>& store,
                                DecodeBudget& budget) {
    std::span<const std::uint8_t> length_bytes;
    std::span<const std::uint8_t> block;
    if (!in.take(2, length_bytes)) {
        return ContainerResult::truncated;
    }
    const std::size_t length = static_cast<std::size_t>(length_bytes[0] | (length_bytes[1] << 8));
    if (length == 0) {
        return ContainerResult::bad_encoding;
    }
    if (!in.take(length, block)) {
        return ContainerResult::truncated;
    }
    if (!budget.spend(s.size)) {
        return ContainerResult::too_large;
    }
    s.data_at = store.size();
    if (!expand_block(block[0], block.subspan(1), store, s.size)) {
        return ContainerResult::bad_encoding;
    }
    // The header keeps the low byte of the data's check value: a mismatch
    // is a sector that does not read as it was written.
    if (low_byte(teledisk_check_value(std::span<const std::uint8_t>(store).subspan(s.data_at, s.size))) != check) {
        s.status = SectorStatus::data_error;
    }
    return ContainerResult::ok;
}

SectorStatus status_of(std::uint8_t flags) {
    if ((flags & (flag_unallocated | flag_no_data)) != 0) {
        return SectorStatus::missing;
    }
    if ((flags & flag_data_error) != 0) {
        return SectorStatus::data_error;
    }
    return (flags & flag_deleted) != 0 ? SectorStatus::deleted : SectorStatus::ok;
}

ContainerResult read_sector(ContainerReader& in, std::uint8_t cylinder, std::uint8_t head, DecodedDisk& disk,
                            DecodeBudget& budget) {
    std::span<const std::uint8_t> h;
    if (!in.take(6, h)) {
        return ContainerResult::truncated;
    }
    // h: cylinder and head of the ID field, number, size code, flags, check.
    DiskSector s;
    s.cylinder = cylinder;
    s.head = head;
    s.number = h[2];
    s.status = status_of(h[4]);
    if (s.status != SectorStatus::missing) {
        if (h[3] > highest_size_code) {
            return ContainerResult::bad_size_code;
        }
        s.size = 128u << h[3];
        const ContainerResult r = read_data_block(in, s, h[5], disk.data, budget);
        if (r != ContainerResult::ok) {
            return r;
        }
    } else if (h[3] <= highest_size_code) {
        s.size = 128u << h[3];
    }
    disk.sectors.push_back(s);
    return ContainerResult::ok;
}

// False at the end mark; `result` says whether the track read whole.
bool read_track(ContainerReader& in, DecodedDisk& disk, TrackSet& tracks, DecodeBudget& budget,
                ContainerResult& result) {
    std::span<const std::uint8_t> h;
    std::uint8_t count = 0;
    if (!in.take_byte(count)) {
        result = ContainerResult::truncated;
        return false;
    }
    if (count == end_of_tracks) {
        return false;
    }
    if (!in.take(3, h)) {
        result = ContainerResult::truncated;
        return false;
    }
    const std::uint8_t header[3] = {count, h[0], h[1]};
    const std::uint8_t head = h[1] & head_mask;
    if (low_byte(teledisk_check_value(header)) != h[2]) {
        result = ContainerResult::bad_header_check;
    } else if (head > 1) {
        result = ContainerResult::bad_head;
    } else if (!tracks.add(h[0], head)) {
        result = ContainerResult::duplicate_track;
    }
    for (std::uint8_t i = 0; i < count && result == ContainerResult::ok; ++i) {
        result = read_sector(in, h[0], head, disk, budget);
    }
    return result == ContainerResult::ok;
}

}  // namespace

namespace {

// The check value runs over every byte of every sector, so it goes eight
// bytes a step: table[k][b] is the check value of byte b followed by k zero
// bytes, and the eight lookups of a step are independent of each other.
constexpr std::size_t check_slices = 8;
using CheckTables = std::array<std::array<std::uint16_t, 256>, check_slices>;

consteval CheckTables make_check_tables() {
    constexpr std::uint16_t polynomial = 0xA097;
    CheckTables tables{};
    for (std::size_t b = 0; b < 256; ++b) {
        auto value = static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            value = static_cast<std::uint16_t>((value & 0x8000) != 0 ? (value << 1) ^ polynomial : value << 1);
        }
        tables[0][b] = value;
    }
    for (std::size_t k = 1; k < check_slices; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint16_t prior = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>((prior << 8) ^ tables[0][prior >> 8]);
        }
    }
    return tables;
}

constexpr CheckTables check_tables = make_check_tables();

}  // namespace

std::uint16_t teledisk_check_value(std::span<const std::uint8_t> bytes) {
    const auto& t = check_tables;
    std::uint16_t value = 0;
    std::size_t i = 0;
    for (; i + check_slices <= bytes.size(); i += check_slices) {
        const std::uint8_t* p = bytes.data() + i;
        value = static_cast<std::uint16_t>(
            t[7][(value >> 8) ^ p[0]] ^ t[6][(value & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < bytes.size(); ++i) {
        value = static_cast<std::uint16_t>((value << 8) ^ t[0][((value >> 8) ^ bytes[i]) & 0xFF]);
    }
    return value;
}

ContainerResult decode_teledisk(std::span<const std::uint8_t> file, DecodedDisk& disk) {
    // The data buffer of a disk decoded before is kept, with its room.
    std::vector<std::uint8_t> buffer = std::move(disk.data);
    disk = DecodedDisk{};
    buffer.clear();
    disk.data = std::move(buffer);
    if (detect_container(file) != ContainerKind::teledisk) {
        return ContainerResult::bad_signature;
    }
    if (file[0] == 't') {
        return ContainerResult::advanced_compression;
    }
    ContainerReader in(file.subspan(image_header_bytes));
    // Room for all the data the budget allows, so that the buffer never
    // grows and moves (pages not written to cost nothing), and for the
    // sectors (a sector header is 6 bytes at least).
    disk.data.reserve(max_decoded_bytes);
    disk.sectors.reserve(std::min(max_sectors_reserved, in.remaining() / 6));
    ContainerResult result = skip_comment(in, file.first(image_header_bytes));
    TrackSet tracks;
    DecodeBudget budget;
    bool more = result == ContainerResult::ok;
    while (more) {
        more = read_track(in, disk, tracks, budget, result);
    }
    if (result != ContainerResult::ok) {
        return result;
    }
    return disk.sectors.empty() ? ContainerResult::no_sectors : ContainerResult::ok;
}
