// ImageDisk (.IMD): an ASCII header line and comment ended by 0x1A, then one
// record per track with its sector numbering map and a record per sector.
#include <algorithm>
#include <array>

#include "volume/container.h"
#include "volume/container_reader.h"

namespace {

constexpr std::uint8_t comment_end = 0x1A;
constexpr std::uint8_t highest_mode = 5;
constexpr std::uint8_t cylinder_map_flag = 0x80;
constexpr std::uint8_t head_map_flag = 0x40;
constexpr std::uint8_t head_mask = 0x3F;
constexpr std::uint8_t size_table_code = 0xFF;
constexpr std::uint8_t highest_size_code = 6;
// Room for the sectors of the largest floppy formats, held at the start.
constexpr std::size_t max_sectors_reserved = 8192;

// Sector record types: 0 no data; then pairs of (full data, one fill byte)
// for normal, deleted, error, deleted with error.
constexpr std::uint8_t record_unavailable = 0;
constexpr std::uint8_t highest_record = 8;

struct TrackHeader {
    std::uint8_t mode = 0;
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t count = 0;
    std::uint8_t size_code = 0;
};

ContainerResult read_track_header(ContainerReader& in, TrackHeader& t, std::uint8_t& head_byte) {
    std::span<const std::uint8_t> h;
    if (!in.take(5, h)) {
        return ContainerResult::truncated;
    }
    t = TrackHeader{h[0], h[1], static_cast<std::uint8_t>(h[2] & head_mask), h[3], h[4]};
    head_byte = h[2];
    if (t.mode > highest_mode) {
        return ContainerResult::bad_mode;
    }
    if (t.head > 1) {
        return ContainerResult::bad_head;
    }
    if (t.size_code > highest_size_code && t.size_code != size_table_code) {
        return ContainerResult::bad_size_code;
    }
    return ContainerResult::ok;
}

// The sizes of the track's sectors: one code for all, or a table of them.
ContainerResult read_sizes(ContainerReader& in, const TrackHeader& t, std::array<std::uint32_t, 256>& sizes) {
    if (t.size_code != size_table_code) {
        std::fill_n(sizes.begin(), t.count, 128u << t.size_code);
        return ContainerResult::ok;
    }
    std::span<const std::uint8_t> table;
    if (!in.take(std::size_t{t.count} * 2, table)) {
        return ContainerResult::truncated;
    }
    for (std::size_t i = 0; i < t.count; ++i) {
        sizes[i] = static_cast<std::uint32_t>(table[2 * i] | (table[2 * i + 1] << 8));
    }
    return ContainerResult::ok;
}

SectorStatus status_of(std::uint8_t record) {
    if (record == record_unavailable) {
        return SectorStatus::missing;
    }
    const int kind = (record - 1) / 2;  // 0 normal, 1 deleted, 2 error, 3 deleted with error
    if (kind >= 2) {
        return SectorStatus::data_error;
    }
    return kind == 1 ? SectorStatus::deleted : SectorStatus::ok;
}

ContainerResult read_sector(ContainerReader& in, DiskSector& s, std::vector<std::uint8_t>& store,
                            DecodeBudget& budget) {
    std::uint8_t record = 0;
    if (!in.take_byte(record)) {
        return ContainerResult::truncated;
    }
    if (record > highest_record) {
        return ContainerResult::bad_sector_record;
    }
    s.status = status_of(record);
    if (record == record_unavailable) {
        return ContainerResult::ok;
    }
    if (!budget.spend(s.size)) {
        return ContainerResult::too_large;
    }
    const bool filled = record % 2 == 0;
    std::span<const std::uint8_t> data;
    if (!in.take(filled ? 1 : s.size, data)) {
        return ContainerResult::truncated;
    }
    if (filled) {
        s.filled = true;
        s.fill = data[0];
    } else {
        s.data_at = store.size();
        store.insert(store.end(), data.begin(), data.end());
    }
    return ContainerResult::ok;
}

ContainerResult read_track(ContainerReader& in, DecodedDisk& disk, TrackSet& tracks, DecodeBudget& budget) {
    TrackHeader t;
    std::uint8_t head_byte = 0;
    ContainerResult r = read_track_header(in, t, head_byte);
    if (r != ContainerResult::ok) {
        return r;
    }
    if (!tracks.add(t.cylinder, t.head)) {
        return ContainerResult::duplicate_track;
    }
    // The numbering map, then the cylinder and head maps (ID fields that
    // may differ from the track's place; the lay-out goes by the place).
    std::span<const std::uint8_t> numbers;
    std::span<const std::uint8_t> skipped;
    if (!in.take(t.count, numbers) || ((head_byte & cylinder_map_flag) != 0 && !in.take(t.count, skipped)) ||
        ((head_byte & head_map_flag) != 0 && !in.take(t.count, skipped))) {
        return ContainerResult::truncated;
    }
    std::array<std::uint32_t, 256> sizes{};
    if ((r = read_sizes(in, t, sizes)) != ContainerResult::ok) {
        return r;
    }
    for (std::size_t i = 0; i < t.count; ++i) {
        DiskSector s;
        s.cylinder = t.cylinder;
        s.head = t.head;
        s.number = numbers[i];
        s.size = sizes[i];
        if ((r = read_sector(in, s, disk.data, budget)) != ContainerResult::ok) {
            return r;
        }
        disk.sectors.push_back(s);
    }
    return ContainerResult::ok;
}

}  // namespace

ContainerResult decode_imagedisk(std::span<const std::uint8_t> file, DecodedDisk& disk) {
    disk = DecodedDisk{};
    if (detect_container(file) != ContainerKind::imagedisk) {
        return ContainerResult::bad_signature;
    }
    const auto end = std::find(file.begin(), file.end(), comment_end);
    if (end == file.end()) {
        return ContainerResult::truncated;
    }
    ContainerReader in(file.subspan(static_cast<std::size_t>(end - file.begin()) + 1));
    // Stored sector data is never more than the file: one allocation. Each
    // sector record is at least 2 bytes.
    disk.data.reserve(in.remaining());
    disk.sectors.reserve(in.remaining() / 2 < max_sectors_reserved ? in.remaining() / 2 : max_sectors_reserved);
    TrackSet tracks;
    DecodeBudget budget;
    while (!in.at_end()) {
        const ContainerResult r = read_track(in, disk, tracks, budget);
        if (r != ContainerResult::ok) {
            return r;
        }
    }
    return disk.sectors.empty() ? ContainerResult::no_sectors : ContainerResult::ok;
}
