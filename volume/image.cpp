// Finding the boot sector and deriving the volume's geometry.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/instrumentation.h"
#include "base/le.h"
#include "base/messages.h"
#include "base/on_disk.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t search_window_bytes = 16131;
constexpr std::size_t cache_buffer_bytes = 32768;
constexpr std::size_t boot_sector_reach = 516;  // bytes a candidate needs: sector + 2 FAT bytes

// The sectors before the data area; a root directory that ends inside a
// sector takes the whole sector.
std::uint32_t system_sectors(std::uint32_t data_offset) { return (data_offset + 511) / 512; }

}  // namespace

BootParams parse_boot_params(const std::uint8_t* bpb) {
    BootParams p;
    using namespace boot_sector;
    p.bytes_per_sector = get_le16(bpb + bytes_per_sector);
    p.sectors_per_cluster = bpb[sectors_per_cluster];
    p.reserved_sectors = get_le16(bpb + reserved_sectors);
    p.fat_count = bpb[fat_count];
    p.root_entries = get_le16(bpb + root_entries);
    p.total_sectors = get_le16(bpb + total_sectors);
    p.media_descriptor = bpb[media_descriptor];
    p.sectors_per_fat = get_le16(bpb + sectors_per_fat);
    p.sectors_per_track = get_le16(bpb + sectors_per_track);
    p.heads = get_le16(bpb + heads);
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
        if (w[i + boot_sector::jump] != boot_sector::jump_opcode) continue;
        // Far into a file only a signed sector counts, so that a header
        // holding an 0xEB byte by chance is not taken for a boot sector.
        if (i >= 256 && (w[i + boot_sector::signature] != boot_sector::signature_first ||
                         w[i + boot_sector::signature + 1] != boot_sector::signature_second))
            continue;
        if (check_geometry(parse_boot_params(w + i)) == GeometryFault::ok) return static_cast<long>(i);
    }
    return -1;
}

void derive_geometry(VolumeGeometry& v, bool cache_present) {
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

const std::uint8_t* window_part(const Volume& v, std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t end = std::uint64_t{v.window.boot_at} + volume_position + bytes;
    if (!v.window.bytes || end > v.window.held) return nullptr;
    return v.window.bytes.get() + v.window.boot_at + volume_position;
}

void read_volume_bytes(Volume& v, std::uint8_t* dest, std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t from = std::uint64_t{v.window.boot_at} + volume_position;
    std::uint32_t held = 0;
    if (v.window.bytes && from < v.window.held) {
        held = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.window.held - from, bytes));
        std::copy(v.window.bytes.get() + from, v.window.bytes.get() + from + held, dest);
    }
    if (held == bytes) return;
    image_seek(*v.source, volume_position + held);
    image_read(*v.source, dest + held, bytes - held);
}

OpenedVolume find_volume(std::unique_ptr<SectorSource> file, bool with_cache) {
    SearchWindow window;
    window.bytes.reset(new (std::nothrow) std::uint8_t[search_window_bytes]);
    if (!window.bytes) return {nullptr, OpenFault::no_memory};
    std::size_t n = 0;
    // Only a file that ends early is too short to be an image; a read that
    // failed says nothing of what the file holds.
    if (!file->read_start(window.bytes.get(), search_window_bytes, &n)) fail_image_io();
    const long at = find_boot_sector(window.bytes.get(), n);
    if (at < 0) return {nullptr, OpenFault::not_a_disk_image};
    file->set_header_offset(static_cast<std::uint32_t>(at));
    window.held = n;
    window.boot_at = static_cast<std::uint32_t>(at);
    auto v = std::make_unique<Volume>(std::move(file));
    v->window = std::move(window);
    if (with_cache) v->cache.buffer.reset(new (std::nothrow) std::uint8_t[cache_buffer_bytes]);
    std::copy(v->window.bytes.get() + at, v->window.bytes.get() + at + 36, v->geometry.bpb);
    derive_geometry(v->geometry, v->cache.buffer != nullptr);
    return {std::move(v), OpenFault::none};
}

namespace {

// Above every ImageDisk or Teledisk file of a floppy, whose decoded disk is
// bounded by max_decoded_bytes.
constexpr long long max_container_file_bytes = 16LL * 1024 * 1024;

[[noreturn]] void fail_container(const std::string& path, ImageKind kind, ContainerResult result) {
    throw FatalError{1,
                     "Error in image file " + printable(path) + ": " + image_kind_description(kind) +
                         " that cannot be read: " + describe(result) + "\n",
                     MessageStream::err, true};
}

// The whole ImageDisk or Teledisk file, decoded and laid out in memory.
std::unique_ptr<SectorSource> decode_container_file(FlatFileSource& file, ImageKind kind, const std::string& path) {
    const long long length = host_file_length(file.file());
    if (length < 0) fail_image_io();
    if (length > max_container_file_bytes) fail_container(path, kind, ContainerResult::too_large);
    std::vector<std::uint8_t> bytes = allocating([&] { return std::vector<std::uint8_t>(static_cast<std::size_t>(length)); });
    image_seek(file, 0);
    image_read(file, bytes.data(), bytes.size());
    DecodedDisk disk;
    ContainerResult result = allocating([&] { return decode_container(bytes, disk); });
    LinearVolume laid_out;
    if (result == ContainerResult::ok) result = allocating([&] { return lay_out_volume(disk, laid_out); });
    if (result != ContainerResult::ok) fail_container(path, kind, result);
    return std::make_unique<ContainerSource>(std::move(laid_out), kind, printable(path));
}

}  // namespace

OpenedVolume open_volume(const std::string& path, VolumeAccess access, bool with_cache,
                         const std::function<void()>& before_waiting) {
    std::unique_ptr<FlatFileSource> file = FlatFileSource::open(path, access == VolumeAccess::update, before_waiting);
    if (!file) fail_image_io();
    // The start that find_volume searches, read once: it also tells what the
    // file is.
    std::unique_ptr<std::uint8_t[]> start(new (std::nothrow) std::uint8_t[search_window_bytes]);
    if (!start) return {nullptr, OpenFault::no_memory};
    std::size_t n = 0;
    if (!file->read_start(start.get(), search_window_bytes, &n)) fail_image_io();
    const ImageKind kind = detect_image_kind({start.get(), n});
    start.reset();
    if (access == VolumeAccess::update && kind != ImageKind::raw)
        return {nullptr, OpenFault::not_writable_container, kind};
    std::unique_ptr<SectorSource> source;
    if (kind == ImageKind::imd || kind == ImageKind::td0) source = decode_container_file(*file, kind, path);
    else source = std::move(file);
    OpenedVolume opened = find_volume(std::move(source), with_cache);
    opened.kind = kind;
    if (!opened.volume) return opened;
    opened.volume->kind = kind;
    load_fat(*opened.volume);
    load_root_dir(*opened.volume);
    return opened;
}

void fail_image_io() { fatal_error(1, "Error in image file\n"); }

void fail_image_read(SectorSource& source) {
    source.raise_short_read();
    fail_image_io();
}

void image_seek(SectorSource& source, std::uint32_t volume_position) {
    if (!source.seek(volume_position)) fail_image_io();
}

void image_read(SectorSource& source, void* dest, std::size_t bytes) {
    if (source.read(dest, 1, bytes) != bytes) fail_image_read(source);
}

void image_write(SectorSource& source, const void* src, std::size_t bytes) {
    if (source.write(src, 1, bytes) != bytes) fail_image_io();
}
