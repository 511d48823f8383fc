// An open image: its geometry, its FAT, its root directory and the cluster
// transfers through the read cache, all held by one Volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "volume/sector_source.h"

// ---- Geometry -------------------------------------------------------------

// The boot sector fields the program reads (bytes 0..35 are kept whole).
struct BootParams {
    std::uint16_t bytes_per_sector = 0;
    std::uint8_t sectors_per_cluster = 0;
    std::uint16_t reserved_sectors = 0;
    std::uint8_t fat_count = 0;
    std::uint16_t root_entries = 0;
    std::uint16_t total_sectors = 0;
    std::uint8_t media_descriptor = 0;
    std::uint16_t sectors_per_fat = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t heads = 0;
};

BootParams parse_boot_params(const std::uint8_t* bpb);

// Why a boot sector candidate is passed over; `ok` when it is usable.
enum class GeometryFault {
    ok,
    sector_size,           // bytes_per_sector is not 512 (1024 too, for a block found by layout alone)
    too_many_heads,        // more than two heads
    cluster_size,          // sectors_per_cluster 0, or a cluster above 32 KB
    no_sectors,            // total_sectors 0 (the 32-bit count is not supported)
    no_reserved_sectors,   // reserved_sectors 0: the FAT would overlay the boot sector
    no_fats,               // fat_count 0: no table to follow a chain in
    fat_too_large,         // a FAT copy of 64 KB or more (128 sectors of 512 bytes)
    root_too_large,        // root_entries 2048 or more
    system_area_past_64k,  // FATs or root directory end past volume position 65535
    system_area_past_end,  // system area spans more clusters than the volume has
    // Only a block found by its layout alone, whatever its first bytes:
    cluster_not_power_of_two,  // sectors_per_cluster not 1, 2, 4 ... 64
    fat_count,                 // more than two FATs
    no_root_entries,           // a root directory of no entries
    no_fat_sectors,            // sectors_per_fat 0
    media_byte,                // not F0 or F8..FF
    fat_start,                 // the first FAT does not start with the media byte and FF (FF FF)
};

// The parameter test of the boot sector search: 512-byte sectors, at most two
// heads, and a volume the 16-bit model describes.
GeometryFault check_geometry(const BootParams& p);
// The ranges of the 16-bit model alone, for 512- or 1024-byte sectors and
// any heads.
GeometryFault check_layout(const BootParams& p);
// A parameter block taken for one by its layout alone: check_layout, the
// block's own consistency, and the media byte repeated at the start of the
// first FAT. `sector` holds `available` bytes of the volume from its start.
GeometryFault check_parameter_block(const std::uint8_t* sector, std::size_t available);

enum class FatForm { fat12, fat16 };

// What follows from the boot sector: where the system areas lie, the cluster
// size and count, and the sizes of the read cache and the extraction pool.
struct VolumeGeometry {
    std::uint8_t bpb[36] = {};
    BootParams params;
    // Volume positions (counted from the boot sector). They always end within
    // the first 64 KB, but the end itself may be 65536, hence 32 bits.
    std::uint32_t fat_offset = 0;
    std::uint32_t root_dir_offset = 0;
    std::uint32_t data_offset = 0;
    std::uint16_t cluster_size = 0;
    std::uint16_t root_dir_bytes = 0;
    std::uint16_t cluster_total = 0;
    // Clusters 2 .. data_cluster_count + 1 exist. derive_geometry keeps
    // data_cluster_count + 2 within the FAT's entries, and the FAT is below
    // 128 sectors, so no data cluster reaches 43349: a table of
    // data_cluster_count + 2 entries, the FAT in memory among them, holds
    // every cluster that is_data_cluster accepts.
    std::uint16_t data_cluster_count = 0;
    FatForm form = FatForm::fat12;
    std::uint16_t cache_clusters = 0;
    std::uint16_t pool_chunk_clusters = 0;
    std::uint32_t cylinder_bytes = 0;
    std::uint16_t sector_size = 512;  // bytes_per_sector: 512 or 1024
};

// Offset of the first acceptable boot sector in a search window, or -1.
// Byte tests, then the geometry checks; the lowest acceptable offset wins.
long find_boot_sector(const std::uint8_t* window, std::size_t length);

// How a volume found by the wider search describes itself.
enum class BootForm {
    parameter_block,  // a consistent parameter block, whatever its first bytes
    dos1_media_byte,  // no block: the geometry the first FAT's media byte names
};

struct WideBoot {
    std::uint32_t at = 0;  // where the volume starts in the file
    BootForm form = BootForm::parameter_block;
    std::uint8_t bpb[36] = {};  // the block as read, or as the media byte gives it
};

// Where the volumes lie in files that other programs wrote with a header of
// their own, from what that header says; empty for none.
std::vector<std::uint32_t> container_volume_offsets(const std::uint8_t* window, std::size_t length);

// Tried only when find_boot_sector finds nothing: at offset 0 and behind each
// container header, a consistent parameter block, or else a DOS 1.x volume
// named by its media byte. `file_length` is the file's length in bytes
// (-1 when unknown: no DOS 1.x volume then).
std::optional<WideBoot> find_wide_boot(const std::uint8_t* window, std::size_t length, long long file_length);

// Fills every derived field of `g` from `g.bpb`. Precondition: the candidate
// passed check_geometry.
void derive_geometry(VolumeGeometry& g, bool cache_present);

// The one fatal image error: a failed open, seek, read or write. Exit code 1.
[[noreturn]] void fail_image_io();
// The same after a read from `source` that came short, with the source's own
// message when it has one (a container's sector that the file lacks).
[[noreturn]] void fail_image_read(SectorSource& source);

// ---- FAT ------------------------------------------------------------------

// The form follows from the clusters of the data area, as every system that
// reads these volumes decides it: 12-bit below 4085.
FatForm fat_form(std::uint32_t data_clusters);
std::uint32_t fat_bytes_of(const BootParams& p);
// total_sectors of the volume's own sector size.
std::uint32_t volume_bytes_of(const BootParams& p);
std::uint32_t fat_entry_count(std::uint32_t fat_bytes, FatForm form);

// Packed entry access inside one FAT copy; index i must lie within the copy.
std::uint16_t fat12_get(const std::uint8_t* fat, std::uint32_t i);
void fat12_put(std::uint8_t* fat, std::uint32_t i, std::uint16_t value);
std::uint16_t fat16_get(const std::uint8_t* fat, std::uint32_t i);
void fat16_put(std::uint8_t* fat, std::uint32_t i, std::uint16_t value);

// The FAT in memory: one entry per cluster, 12-bit end values widened to
// 0xFFF1..0xFFFF so that one end test serves both forms.
struct FatTable {
    std::vector<std::uint16_t> entries;
    // Free data clusters: counted by load_fat, kept by fat_set.
    std::uint32_t free_clusters = 0;
    // A 12-bit copy may end in bytes that hold no whole entry; they are kept
    // so that storing the table writes them back unchanged.
    std::vector<std::uint8_t> tail;
};

// ---- Root directory ---------------------------------------------------------

struct RootDirectory {
    std::vector<std::uint8_t> bytes;
    // The last label entry's name, up to its first NUL; none without one.
    std::optional<std::string> label;
};

// ---- Read cache ---------------------------------------------------------------

// A 32 KB window of consecutive clusters, and where the source stands after
// the last read and the last write, so that a transfer that starts there
// needs no seek.
struct ClusterCache {
    std::unique_ptr<std::uint8_t[]> buffer;  // none: every read goes to the source
    std::uint16_t first_cluster = 0xFFFF;
    std::uint16_t held_clusters = 0;
    std::uint16_t fill_clusters = 0;  // what the last fill asked for at least; 0 before the first
    std::optional<std::uint32_t> read_position;
    std::optional<std::uint32_t> write_position;
};

// ---- The open volume ----------------------------------------------------------

// The first bytes of the image as read to find the boot sector. A small
// volume's FAT and root directory lie in it already.
struct SearchWindow {
    std::span<const std::uint8_t> bytes;  // held by the volume's source
    std::uint32_t boot_at = 0;            // where the boot sector starts in it
};

// One open image: its sector source, geometry, FAT, root directory and read
// cache. The source is closed with it.
struct Volume {
    explicit Volume(std::unique_ptr<SectorSource> from) : source(std::move(from)) {}
    std::unique_ptr<SectorSource> source;
    VolumeGeometry geometry;
    FatTable fat;
    RootDirectory root;
    SearchWindow window;
    ClusterCache cache;
    long long source_length = -1;  // once extraction has asked; -1 before
    ImageKind kind = ImageKind::raw;  // what the image file was read through
};

enum class VolumeAccess { read, update };
enum class OpenFault {
    none,
    not_a_disk_image,
    not_writable_container,  // opened for update, but a container the program does not write
};

// A volume, or why there is none.
struct OpenedVolume {
    std::unique_ptr<Volume> volume;
    OpenFault fault = OpenFault::none;
    ImageKind kind = ImageKind::raw;
};

// Finds the boot sector in the first 16131 bytes of the source and derives
// the geometry; the FAT and the root directory are not read yet (but lie in
// what the search read, for the standard formats).
// `with_cache` decides whether the volume gets its read cache buffer.
OpenedVolume find_volume(std::unique_ptr<SectorSource> file, bool with_cache);
// Opens and locks the image file (for reading, or for update), finds its
// boot sector and loads the FAT and the root directory. An ImageDisk or
// Teledisk file is decoded in memory first (a damaged one ends the image
// with a message that names it); opened for update, every container known by
// its signature is refused before anything is read past its start. `before_waiting` is
// called once should another process hold the file locked. A file that
// cannot be opened is the fatal image error.
OpenedVolume open_volume(const std::string& path, VolumeAccess access, bool with_cache,
                         const std::function<void()>& before_waiting);

// The `bytes` from `volume_position` on as the search window read them, when
// it holds them whole; otherwise nullptr.
const std::uint8_t* window_part(const Volume& v, std::uint32_t volume_position, std::uint32_t bytes);
// Fills `dest` with the `bytes` from `volume_position` on: what the window
// holds of them from the window, the rest with one seek and one read.
void read_volume_bytes(Volume& v, std::uint8_t* dest, std::uint32_t volume_position, std::uint32_t bytes);

// A seek to a volume position, each call one request; any failure is fatal.
void image_seek(SectorSource& source, std::uint32_t volume_position);
void image_read(SectorSource& source, void* dest, std::size_t bytes);
void image_write(SectorSource& source, const void* src, std::size_t bytes);

std::uint32_t load_fat(Volume& v);  // returns the volume size in bytes
void store_fat(Volume& v);
std::uint32_t free_bytes(const Volume& v);
// Sets a table entry, keeping the count of free clusters.
void fat_set(Volume& v, std::uint16_t cluster, std::uint16_t value);

// The cluster that follows `cluster` in its chain, or 0xFFFF when the chain
// ends there: an end mark, a free entry, or a link outside the data area.
std::uint16_t next_in_chain(const Volume& v, std::uint16_t cluster);

// Whether `cluster` is a data cluster a chain may go on to.
bool is_data_cluster(const VolumeGeometry& g, std::uint16_t cluster);
inline bool is_data_cluster(const Volume& v, std::uint16_t cluster) { return is_data_cluster(v.geometry, cluster); }

void load_root_dir(Volume& v);
void store_root_dir(Volume& v);

// Where a data cluster starts, counted from the boot sector.
std::uint32_t cluster_position(const VolumeGeometry& g, std::uint16_t cluster);

void read_clusters(Volume& v, std::uint8_t* dest, std::uint16_t first, std::uint16_t count);
// False when the image file did not take the clusters whole (a full disk,
// say): the caller gives back what it allocated for them. What the stream
// holds may fail later still; a flush tells.
bool write_clusters(Volume& v, const std::uint8_t* src, std::uint16_t first, std::uint16_t count);
