// Finding the boot sector and deriving the volume's geometry.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "base/instrumentation.h"
#include "base/le.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

ImageVolume image_volume;

namespace {

constexpr std::size_t search_window_bytes = 16131;
constexpr std::size_t boot_sector_reach = 516;  // bytes a candidate needs: sector + 2 FAT bytes

// The sectors before the data area; a root directory that ends inside a
// sector takes the whole sector.
std::uint32_t system_sectors(std::uint32_t data_offset) { return (data_offset + 511) / 512; }
// The window of the open image, kept for the whole run once it could be had:
// the FAT and the root directory of a small volume lie in it already.
std::unique_ptr<std::uint8_t[]> window;
std::size_t window_held = 0;

}  // namespace

BootParams parse_boot_params(const std::uint8_t* bpb) {
    BootParams p;
    p.bytes_per_sector = get_le16(bpb + 11);
    p.sectors_per_cluster = bpb[13];
    p.reserved_sectors = get_le16(bpb + 14);
    p.fat_count = bpb[16];
    p.root_entries = get_le16(bpb + 17);
    p.total_sectors = get_le16(bpb + 19);
    p.media_descriptor = bpb[21];
    p.sectors_per_fat = get_le16(bpb + 22);
    p.sectors_per_track = get_le16(bpb + 24);
    p.heads = get_le16(bpb + 26);
    return p;
}

GeometryFault check_geometry(const BootParams& p) {
    if (p.bytes_per_sector != 512) return GeometryFault::sector_size;
    if (p.heads > 2) return GeometryFault::too_many_heads;
    if (p.sectors_per_cluster == 0 || p.sectors_per_cluster > 64) return GeometryFault::cluster_size;
    if (p.total_sectors == 0) return GeometryFault::no_sectors;
    if (p.reserved_sectors == 0) return GeometryFault::no_reserved_sectors;
    if (p.fat_count == 0) return GeometryFault::no_fats;
    if (p.sectors_per_fat >= 128) return GeometryFault::fat_too_large;
    if (p.root_entries >= 2048) return GeometryFault::root_too_large;
    const std::uint32_t fat_offset = p.reserved_sectors * 512u;
    const std::uint32_t root_dir_offset = fat_offset + p.fat_count * p.sectors_per_fat * 512u;
    const std::uint32_t data_offset = root_dir_offset + p.root_entries * 32u;
    if (root_dir_offset > 65536 || data_offset > 65536) return GeometryFault::system_area_past_64k;
    if (system_sectors(data_offset) > p.total_sectors) return GeometryFault::system_area_past_end;
    return GeometryFault::ok;
}

long find_boot_sector(const std::uint8_t* w, std::size_t n) {
    if (n < boot_sector_reach) return -1;
    for (std::size_t i = 0; i + boot_sector_reach <= n; ++i) {
        if (w[i + 513] != 0xFF || w[i + 514] != 0xFF) continue;
        if (w[i] != 0xEB) continue;
        // Far into a file only a signed sector counts, so that a header
        // holding an 0xEB byte by chance is not taken for a boot sector.
        if (i >= 256 && (w[i + 510] != 0x55 || w[i + 511] != 0xAA)) continue;
        if (check_geometry(parse_boot_params(w + i)) == GeometryFault::ok)
            return static_cast<long>(i);
    }
    return -1;
}

void derive_geometry(ImageVolume& v, bool cache_present) {
    const BootParams& p = v.params = parse_boot_params(v.bpb);
    v.fat_offset = p.reserved_sectors * 512u;
    v.root_dir_offset = p.fat_count * p.sectors_per_fat * 512u + v.fat_offset;
    // A root directory whose entries do not fill its last sector still takes
    // the whole sector: the data area starts on the next sector boundary.
    v.data_offset = system_sectors(p.root_entries * 32u + v.root_dir_offset) * 512u;
    v.cluster_size = static_cast<std::uint16_t>(p.sectors_per_cluster * 512u);
    v.cache_clusters = cache_present ? static_cast<std::uint16_t>(32768 / v.cluster_size) : 0;
    v.pool_chunk_clusters = static_cast<std::uint16_t>(32768 / v.cluster_size);
    v.cluster_total = static_cast<std::uint16_t>(p.total_sectors / p.sectors_per_cluster);
    // Only whole clusters exist: sectors behind the last one that fits in the
    // volume belong to no cluster.
    std::uint32_t data_clusters = (p.total_sectors - system_sectors(v.data_offset)) / p.sectors_per_cluster;
    v.form = fat_form(data_clusters);
    // A data area larger than the FAT can describe is cut to the clusters
    // that have an entry, so that no chain can reach past the table. Every
    // table indexed by cluster rests on this bound.
    static_assert(2 * 127 * 512 / 3 < 0xFFF0, "a FAT of 127 sectors has fewer entries than the end marks");
    const std::uint32_t entries = fat_entry_count(fat_bytes_of(p), v.form);
    if (data_clusters + 2 > entries) data_clusters = entries >= 2 ? entries - 2 : 0;
    v.data_cluster_count = static_cast<std::uint16_t>(data_clusters);
    v.cylinder_bytes = static_cast<std::uint32_t>(p.sectors_per_track) * p.heads * 512u;
}

const std::uint8_t* window_part(std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t end = std::uint64_t{image_volume.header_offset} + volume_position + bytes;
    if (!window || end > window_held) return nullptr;
    return window.get() + image_volume.header_offset + volume_position;
}

void read_volume_bytes(std::uint8_t* dest, std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t from = std::uint64_t{image_volume.header_offset} + volume_position;
    std::uint32_t held = 0;
    if (window && from < window_held) {
        held = static_cast<std::uint32_t>(std::min<std::uint64_t>(window_held - from, bytes));
        std::copy(window.get() + from, window.get() + from + held, dest);
    }
    if (held == bytes) return;
    image_seek(volume_position + held);
    image_read(dest + held, bytes - held);
}

int open_image_volume(std::uint32_t* header_offset) {
    window_held = 0;
    if (!window) window.reset(new (std::nothrow) std::uint8_t[search_window_bytes]);
    if (!window) return 0;
    std::FILE* f = image_volume.image_file;
    // Unbuffered, so that each transfer the program asks for is one request.
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (std::fseek(f, 0, SEEK_SET) != 0) fail_image_io();
    const std::size_t n = std::fread(window.get(), 1, search_window_bytes, f);
    ++image_io_counts.reads;
    // Only a file that ends early is too short to be an image; a read that
    // failed says nothing of what the file holds.
    if (n < search_window_bytes && !std::feof(f)) fail_image_io();
    const long at = find_boot_sector(window.get(), n);
    if (at < 0) {
        std::fputs("this file is not a disk image\n", stdout);
        return 0;
    }
    *header_offset = static_cast<std::uint32_t>(at);
    window_held = n;
    std::copy(window.get() + at, window.get() + at + 36, image_volume.bpb);
    derive_geometry(image_volume, cluster_cache_present());
    image_volume.file_length = -1;
    cluster_cache_reset();
    return 1;
}

bool open_image(const std::string& path, bool for_update) {
    image_volume.image_file = host_open_file(path, for_update ? "r+b" : "rb");
    if (!image_volume.image_file) fail_image_io();
    lock_image_file(image_volume.image_file, path, for_update ? HostLock::exclusive : HostLock::shared);
    if (!open_image_volume(&image_volume.header_offset)) {
        std::fclose(image_volume.image_file);
        image_volume.image_file = nullptr;
        return false;
    }
    load_fat();
    label_found = false;
    load_root_dir();
    print_label_line();
    return true;
}

void lock_image_file(std::FILE* file, const std::string& path, HostLock kind) {
    if (host_try_lock_file(file, kind) != HostLockTry::busy) return;
    error_line("waiting for another process to release %s\n", printable(path).c_str());
    host_wait_lock_file(file, kind);
}

void close_image() {
    if (image_volume.image_file) std::fclose(image_volume.image_file);
    image_volume.image_file = nullptr;
    release_root_dir();
    release_fat();
}

void fail_image_io() { fatal_error(1, "Error in image file\n"); }

bool image_seek_to(std::uint32_t volume_position) {
    ++image_io_counts.seeks;
    const long target = static_cast<long>(image_volume.header_offset) + static_cast<long>(volume_position);
    return std::fseek(image_volume.image_file, target, SEEK_SET) == 0;
}

void image_seek(std::uint32_t volume_position) {
    if (!image_seek_to(volume_position)) fail_image_io();
}

void image_read(void* dest, std::size_t bytes) {
    ++image_io_counts.reads;
    if (std::fread(dest, 1, bytes, image_volume.image_file) != bytes) fail_image_io();
}

void image_write(const void* src, std::size_t bytes) {
    ++image_io_counts.writes;
    if (std::fwrite(src, 1, bytes, image_volume.image_file) != bytes) fail_image_io();
}

void reset_image_volume() {
    close_image();
    image_volume = ImageVolume{};
    window.reset();
    window_held = 0;
}
