// Finding the boot sector and deriving the volume's geometry.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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
// What the first read takes: the search window and more, up to the end of
// the root directory of the largest standard floppy (34 sectors of a 2.88 MB
// disk) and the 4 KB the read cache first fills after it, so that the FAT,
// the root directory and the first directories of every standard format
// come with it.
constexpr std::size_t start_read_bytes = 17408 + 4096;
constexpr std::size_t cache_buffer_bytes = 32768;
constexpr std::size_t boot_sector_reach = 516;  // bytes a candidate needs: sector + 2 FAT bytes
constexpr std::uint32_t largest_cluster_bytes = 32768;
constexpr std::uint32_t system_area_limit = 65536;  // the FATs and the root directory end within it

// The sectors before the data area; a root directory that ends inside a
// sector takes the whole sector.
std::uint32_t system_sectors(std::uint32_t data_offset, std::uint32_t sector_bytes) {
    return (data_offset + sector_bytes - 1) / sector_bytes;
}

bool is_media_byte(std::uint8_t m) { return m == 0xF0 || m >= 0xF8; }

bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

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

GeometryFault check_layout(const BootParams& p) {
    const std::uint32_t s = p.bytes_per_sector;
    if (s != 512 && s != 1024) return GeometryFault::sector_size;
    if (p.sectors_per_cluster == 0 || p.sectors_per_cluster * s > largest_cluster_bytes)
        return GeometryFault::cluster_size;
    if (p.total_sectors == 0) return GeometryFault::no_sectors;
    if (p.reserved_sectors == 0) return GeometryFault::no_reserved_sectors;
    if (p.fat_count == 0) return GeometryFault::no_fats;
    if (fat_bytes_of(p) >= system_area_limit) return GeometryFault::fat_too_large;
    if (p.root_entries >= 2048) return GeometryFault::root_too_large;
    const std::uint32_t fat_offset = p.reserved_sectors * s;
    const std::uint32_t root_dir_offset = fat_offset + p.fat_count * fat_bytes_of(p);
    const std::uint32_t data_offset = root_dir_offset + p.root_entries * 32u;
    if (root_dir_offset > system_area_limit || data_offset > system_area_limit)
        return GeometryFault::system_area_past_64k;
    if (system_sectors(data_offset, s) > p.total_sectors) return GeometryFault::system_area_past_end;
    return GeometryFault::ok;
}

GeometryFault check_geometry(const BootParams& p) {
    if (p.bytes_per_sector != 512) return GeometryFault::sector_size;
    if (p.heads > 2) return GeometryFault::too_many_heads;
    return check_layout(p);
}

GeometryFault check_parameter_block(const std::uint8_t* sector, std::size_t available) {
    if (available < boot_sector::heads + 2) return GeometryFault::sector_size;
    const BootParams p = parse_boot_params(sector);
    const GeometryFault layout = check_layout(p);
    if (layout != GeometryFault::ok) return layout;
    if (!is_power_of_two(p.sectors_per_cluster)) return GeometryFault::cluster_not_power_of_two;
    if (p.fat_count > 2) return GeometryFault::fat_count;
    if (p.root_entries == 0) return GeometryFault::no_root_entries;
    if (p.sectors_per_fat == 0) return GeometryFault::no_fat_sectors;
    if (!is_media_byte(p.media_descriptor)) return GeometryFault::media_byte;
    // The first FAT entry repeats the media byte and fills the rest with
    // ones: F9 FF (FF) in 12-bit form, F8 FF FF (FF) in 16-bit form.
    const std::uint32_t s = p.bytes_per_sector;
    const std::uint32_t data_offset = p.reserved_sectors * s + p.fat_count * fat_bytes_of(p) + p.root_entries * 32u;
    const std::uint32_t clusters = (p.total_sectors - system_sectors(data_offset, s)) / p.sectors_per_cluster;
    const std::size_t fat = std::size_t{p.reserved_sectors} * s;
    const std::size_t ones = fat_form(clusters) == FatForm::fat16 ? 2 : 1;
    if (fat + 1 + ones > available || sector[fat] != p.media_descriptor) return GeometryFault::fat_start;
    for (std::size_t i = 1; i <= ones; ++i)
        if (sector[fat + i] != 0xFF) return GeometryFault::fat_start;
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

namespace {

// ---- Container headers ----------------------------------------------------

std::uint32_t get_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Anex86 .FDI (PC-98 emulators): a 32-bit zero, then the header size at 8
// and the sector size at 16.
namespace anex86 {
constexpr std::size_t header_size = 8;
constexpr std::size_t sector_size = 16;
constexpr std::size_t fields_bytes = 32;
}  // namespace anex86

// VirtualBox VDI: a text line, the signature 0xBEDA107F at 0x40, the offset
// of the data blocks at 0x158.
namespace vdi {
constexpr std::size_t text = 0;
constexpr std::size_t signature = 0x40;
constexpr std::uint32_t signature_value = 0xBEDA107F;
constexpr std::size_t data_offset = 0x158;
}  // namespace vdi

// Virtual PC dynamic VHD: a copy of the footer ("conectix"), the dynamic
// header ("cxsparse") at 512 with the table's offset at +16 and the block
// size at +32, both big-endian; each block is a sector bitmap and the data.
namespace vhd {
constexpr std::size_t dynamic_header = 512;
constexpr std::size_t table_offset = dynamic_header + 16 + 4;  // low half of a 64-bit offset
constexpr std::size_t table_offset_high = dynamic_header + 16;
constexpr std::size_t block_size = dynamic_header + 32;
constexpr std::uint32_t unused_block = 0xFFFFFFFF;
constexpr std::uint32_t sector_bytes = 512;
}  // namespace vhd

bool holds(std::size_t length, std::size_t from, std::size_t bytes) { return from <= length && bytes <= length - from; }

}  // namespace

std::vector<std::uint32_t> container_volume_offsets(const std::uint8_t* w, std::size_t n) {
    std::vector<std::uint32_t> offsets;
    if (diskcopy_header({w, n})) offsets.push_back(diskcopy_header_bytes);
    if (holds(n, 0, anex86::fields_bytes) && get_le32(w) == 0) {
        const std::uint32_t header = get_le32(w + anex86::header_size);
        const std::uint32_t sector = get_le32(w + anex86::sector_size);
        if ((sector == 512 || sector == 1024) && header >= anex86::fields_bytes && header < n)
            offsets.push_back(header);
    }
    if (holds(n, 0, vdi::data_offset + 4) && std::equal(w + vdi::text, w + vdi::text + 4, "<<< ") &&
        get_le32(w + vdi::signature) == vdi::signature_value) {
        const std::uint32_t data = get_le32(w + vdi::data_offset);
        if (data > vdi::data_offset && data < n) offsets.push_back(data);
    }
    if (holds(n, 0, vhd::block_size + 4) && std::equal(w, w + 8, "conectix") &&
        std::equal(w + vhd::dynamic_header, w + vhd::dynamic_header + 8, "cxsparse") &&
        get_be32(w + vhd::table_offset_high) == 0) {
        const std::uint32_t table = get_be32(w + vhd::table_offset);
        const std::uint32_t block = get_be32(w + vhd::block_size);
        if (holds(n, table, 4) && block >= vhd::sector_bytes) {
            const std::uint32_t first = get_be32(w + table);
            const std::uint64_t bitmap =
                (std::uint64_t{block} / vhd::sector_bytes / 8 + vhd::sector_bytes - 1) / vhd::sector_bytes * vhd::sector_bytes;
            const std::uint64_t data = std::uint64_t{first} * vhd::sector_bytes + bitmap;
            if (first != vhd::unused_block && data < n) offsets.push_back(static_cast<std::uint32_t>(data));
        }
    }
    return offsets;
}

namespace {

// ---- DOS 1.x volumes ------------------------------------------------------

struct Dos1Format {
    std::uint8_t media;
    std::uint8_t sectors_per_cluster;
    std::uint16_t root_entries;
    std::uint16_t sectors_per_fat;
    std::uint16_t sectors_per_track;
    std::uint16_t heads;
    std::uint16_t total_sectors;
};

// The formats of the first PC DOS releases, which wrote no parameter block.
constexpr Dos1Format dos1_formats[] = {
    {0xFE, 1, 64, 1, 8, 1, 320},
    {0xFC, 1, 64, 2, 9, 1, 360},
    {0xFF, 2, 112, 1, 8, 2, 640},
    {0xFD, 2, 112, 2, 9, 2, 720},
};
constexpr std::uint16_t dos1_sector_bytes = 512;
constexpr std::uint8_t dos1_fat_count = 2;

bool is_name_byte(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c >= 0x80) return true;  // a code page letter
    constexpr std::string_view others = " !#$%&'()-@^_`{}~";
    return others.find(static_cast<char>(c)) != std::string_view::npos;
}

// A directory entry DOS could have written: a free slot, or a name of valid
// characters that does not start with a blank and attributes of the known bits.
bool is_plausible_entry(const std::uint8_t* e) {
    const std::uint8_t first = e[dir_entry::name];
    if (first == entry_end_mark || first == entry_deleted) return true;
    if (first == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        const std::uint8_t c = i == 0 && first == entry_stands_for_e5 ? 'A' : e[i];
        if (!is_name_byte(c)) return false;
    }
    constexpr std::uint8_t known_attributes = 0x3F;
    return (e[dir_entry::attributes] & ~known_attributes) == 0;
}

// The bytes of a parameter block that the program reads, as the format has them.
void write_dos1_block(std::uint8_t* bpb, const Dos1Format& f) {
    using namespace boot_sector;
    put_le16(bpb + bytes_per_sector, dos1_sector_bytes);
    bpb[sectors_per_cluster] = f.sectors_per_cluster;
    put_le16(bpb + reserved_sectors, 1);
    bpb[fat_count] = dos1_fat_count;
    put_le16(bpb + root_entries, f.root_entries);
    put_le16(bpb + total_sectors, f.total_sectors);
    bpb[media_descriptor] = f.media;
    put_le16(bpb + sectors_per_fat, f.sectors_per_fat);
    put_le16(bpb + sectors_per_track, f.sectors_per_track);
    put_le16(bpb + heads, f.heads);
}

// A DOS 1.x volume from `at` on: the media byte at the start of the FAT, a
// file of the format's size or short of at most its last track, and a root
// directory that reads as one.
const Dos1Format* dos1_format_at(const std::uint8_t* w, std::size_t n, std::size_t at, long long file_length) {
    const std::size_t fat = at + dos1_sector_bytes;
    if (file_length < 0 || !holds(n, fat, 3) || w[fat + 1] != 0xFF || w[fat + 2] != 0xFF) return nullptr;
    for (const Dos1Format& f : dos1_formats) {
        if (w[fat] != f.media) continue;
        const long long volume = static_cast<long long>(f.total_sectors) * dos1_sector_bytes;
        const long long track = static_cast<long long>(f.sectors_per_track) * dos1_sector_bytes;
        const long long length = file_length - static_cast<long long>(at);
        if (length > volume || length < volume - track) return nullptr;
        const std::size_t root = fat + std::size_t{dos1_fat_count} * f.sectors_per_fat * dos1_sector_bytes;
        const std::size_t root_bytes = std::size_t{f.root_entries} * dir_entry_bytes;
        if (!holds(n, root, root_bytes)) return nullptr;
        for (std::size_t e = root; e < root + root_bytes; e += dir_entry_bytes)
            if (!is_plausible_entry(w + e)) return nullptr;
        return &f;
    }
    return nullptr;
}

}  // namespace

std::optional<WideBoot> find_wide_boot(const std::uint8_t* w, std::size_t n, long long file_length) {
    std::vector<std::uint32_t> starts{0};
    for (std::uint32_t at : container_volume_offsets(w, n)) starts.push_back(at);
    for (std::uint32_t at : starts) {
        if (!holds(n, at, boot_sector_reach)) continue;
        if (check_parameter_block(w + at, n - at) != GeometryFault::ok) continue;
        WideBoot found;
        found.at = at;
        std::copy(w + at, w + at + sizeof found.bpb, found.bpb);
        return found;
    }
    for (std::uint32_t at : starts) {
        const Dos1Format* f = dos1_format_at(w, n, at, file_length);
        if (f == nullptr) continue;
        WideBoot found;
        found.at = at;
        found.form = BootForm::dos1_media_byte;
        std::copy(w + at, w + at + sizeof found.bpb, found.bpb);
        write_dos1_block(found.bpb, *f);
        return found;
    }
    return std::nullopt;
}

void derive_geometry(VolumeGeometry& v, bool cache_present) {
    const BootParams& p = v.params = parse_boot_params(v.bpb);
    const std::uint32_t s = v.sector_size = p.bytes_per_sector;
    v.fat_offset = p.reserved_sectors * s;
    v.root_dir_offset = p.fat_count * fat_bytes_of(p) + v.fat_offset;
    // A root directory whose entries do not fill its last sector still takes
    // the whole sector: the data area starts on the next sector boundary.
    v.data_offset = system_sectors(p.root_entries * 32u + v.root_dir_offset, s) * s;
    v.cluster_size = static_cast<std::uint16_t>(p.sectors_per_cluster * s);
    v.cache_clusters = cache_present ? static_cast<std::uint16_t>(32768 / v.cluster_size) : 0;
    v.pool_chunk_clusters = static_cast<std::uint16_t>(32768 / v.cluster_size);
    v.cluster_total = static_cast<std::uint16_t>(p.total_sectors / p.sectors_per_cluster);
    // Only whole clusters exist: sectors behind the last one that fits in the
    // volume belong to no cluster.
    std::uint32_t data_clusters = (p.total_sectors - system_sectors(v.data_offset, s)) / p.sectors_per_cluster;
    v.form = fat_form(data_clusters);
    // A data area larger than the FAT can describe is cut to the clusters
    // that have an entry, so that no chain can reach past the table. Every
    // table indexed by cluster rests on this bound.
    static_assert(2 * (system_area_limit - 512) / 3 < 0xFFF0, "a FAT below 64 KB has fewer entries than the end marks");
    const std::uint32_t entries = fat_entry_count(fat_bytes_of(p), v.form);
    if (data_clusters + 2 > entries) data_clusters = entries >= 2 ? entries - 2 : 0;
    v.data_cluster_count = static_cast<std::uint16_t>(data_clusters);
    v.cylinder_bytes = static_cast<std::uint32_t>(p.sectors_per_track) * p.heads * s;
}

const std::uint8_t* window_part(const Volume& v, std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t end = std::uint64_t{v.window.boot_at} + volume_position + bytes;
    if (end > v.window.bytes.size()) return nullptr;
    return v.window.bytes.data() + v.window.boot_at + volume_position;
}

void read_volume_bytes(Volume& v, std::uint8_t* dest, std::uint32_t volume_position, std::uint32_t bytes) {
    const std::uint64_t from = std::uint64_t{v.window.boot_at} + volume_position;
    std::uint32_t held = 0;
    if (from < v.window.bytes.size()) {
        held = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.window.bytes.size() - from, bytes));
        std::copy_n(v.window.bytes.begin() + static_cast<std::ptrdiff_t>(from), held, dest);
    }
    if (held == bytes) return;
    image_seek(*v.source, volume_position + held);
    image_read(*v.source, dest + held, bytes - held);
}

OpenedVolume find_volume(std::unique_ptr<SectorSource> file, bool with_cache) {
    SearchWindow window;
    // Only a file that ends early is too short to be an image; a read that
    // failed says nothing of what the file holds.
    if (!file->read_start(start_read_bytes, &window.bytes)) fail_image_io();
    const std::uint8_t* const start = window.bytes.data();
    const std::size_t n = std::min(window.bytes.size(), search_window_bytes);
    std::uint8_t bpb[36] = {};
    long at = find_boot_sector(start, n);
    if (at >= 0) {
        std::copy(start + at, start + at + sizeof bpb, bpb);
    } else {
        // Only what the search above passes over is looked at more widely,
        // so that every volume it finds reads as it always did.
        const std::optional<WideBoot> wide = find_wide_boot(start, n, file->length());
        if (!wide) return {nullptr, OpenFault::not_a_disk_image};
        at = wide->at;
        std::copy(std::begin(wide->bpb), std::end(wide->bpb), bpb);
    }
    file->set_header_offset(static_cast<std::uint32_t>(at));
    window.boot_at = static_cast<std::uint32_t>(at);
    auto v = std::make_unique<Volume>(std::move(file));
    v->window = window;
    if (with_cache) v->cache.buffer.reset(new (std::nothrow) std::uint8_t[cache_buffer_bytes]);
    std::copy(std::begin(bpb), std::end(bpb), v->geometry.bpb);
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
    // Not cleared first: the read fills it whole or the run ends.
    const auto size = static_cast<std::size_t>(length);
    std::unique_ptr<std::uint8_t[]> held =
        allocating([&] { return std::make_unique_for_overwrite<std::uint8_t[]>(size); });
    const std::span<const std::uint8_t> bytes(held.get(), size);
    image_seek(file, 0);
    image_read(file, held.get(), size);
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
    std::span<const std::uint8_t> start;
    if (!file->read_start(start_read_bytes, &start)) fail_image_io();
    const ImageKind kind = detect_image_kind(start.first(std::min(start.size(), search_window_bytes)));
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
