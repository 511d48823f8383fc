// The open image: its geometry, its FAT, its root directory and the cluster
// transfers through the read cache. One image is open at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"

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
    sector_size,          // bytes_per_sector is not 512
    too_many_heads,       // more than two heads
    cluster_size,         // sectors_per_cluster 0 or above 64
    no_sectors,           // total_sectors 0 (the 32-bit count is not supported)
    no_reserved_sectors,  // reserved_sectors 0: the FAT would overlay the boot sector
    no_fats,              // fat_count 0: no table to follow a chain in
    fat_too_large,        // sectors_per_fat 128 or more
    root_too_large,       // root_entries 2048 or more
    system_area_past_64k, // FATs or root directory end past volume position 65535
    system_area_past_end, // system area spans more clusters than the volume has
};

GeometryFault check_geometry(const BootParams& p);

enum class FatForm { fat12, fat16 };

struct ImageVolume {
    std::FILE* image_file = nullptr;
    std::uint32_t header_offset = 0;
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
    long long file_length = -1;  // of the image file, once extraction has asked; -1 before
};

extern ImageVolume image_volume;

// Offset of the first acceptable boot sector in a search window, or -1.
// Byte tests, then the geometry checks; the lowest acceptable offset wins.
long find_boot_sector(const std::uint8_t* window, std::size_t length);

// Fills every derived field of `v` from `v.bpb`. Precondition: the candidate
// passed check_geometry.
void derive_geometry(ImageVolume& v, bool cache_present);

// Finds the boot sector in the first 16131 bytes of image_volume.image_file
// and derives the geometry. Returns 1 on success; 0 after printing "this file
// is not a disk image" (or, if no window could be had, nothing).
int open_image_volume(std::uint32_t* header_offset);

// Opens the image file (for reading, or for update), finds its boot sector,
// loads the FAT and the root directory and ends the header line with the
// label. False, with the file closed again, when it is no disk image; a file
// that cannot be opened is the fatal image error.
// Readers share the image file; a run that writes it has it alone, from
// opening to closing.
bool open_image(const std::string& path, bool for_update);
// Takes the lock on an image file just opened, waiting for another process
// that holds one in its way, and saying once that it waits.
void lock_image_file(std::FILE* file, const std::string& path, HostLock kind);
// Closes the image file and releases its FAT and root directory.
void close_image();
// The `bytes` from `volume_position` on as the search window of the open
// image read them, when it holds them whole; otherwise nullptr.
const std::uint8_t* window_part(std::uint32_t volume_position, std::uint32_t bytes);
// Fills `dest` with the `bytes` from `volume_position` on: what the window
// holds of them from the window, the rest with one seek and one read.
void read_volume_bytes(std::uint8_t* dest, std::uint32_t volume_position, std::uint32_t bytes);

// The one fatal image error: a failed open, seek, read or write. Exit code 1.
[[noreturn]] void fail_image_io();

// Closes the open image at the end of the scope that opened it, also when an
// error ends the run on the way.
struct ImageVolumeScope {
    ImageVolumeScope() = default;
    ImageVolumeScope(const ImageVolumeScope&) = delete;
    ImageVolumeScope& operator=(const ImageVolumeScope&) = delete;
    ~ImageVolumeScope() { close_image(); }
};

// A seek to a volume position; false when it failed (for a writer a seek
// writes out what the stream holds, so it can fail for want of space).
bool image_seek_to(std::uint32_t volume_position);
// Low-level positioned access, each call one request; any failure is fatal.
void image_seek(std::uint32_t volume_position);
void image_read(void* dest, std::size_t bytes);
void image_write(const void* src, std::size_t bytes);

// ---- FAT ------------------------------------------------------------------

// The form follows from the clusters of the data area, as every system that
// reads these volumes decides it: 12-bit below 4085.
FatForm fat_form(std::uint32_t data_clusters);
std::uint32_t fat_bytes_of(const BootParams& p);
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

extern FatTable fat_table;

std::uint32_t load_fat();  // returns the volume size in bytes
void store_fat();
std::uint32_t free_bytes();
// Sets a table entry, keeping the count of free clusters.
void fat_set(std::uint16_t cluster, std::uint16_t value);
void release_fat();

// The cluster that follows `cluster` in its chain, or 0xFFFF when the chain
// ends there: an end mark, a free entry, or a link outside the data area.
std::uint16_t next_in_chain(std::uint16_t cluster);

// Whether `cluster` is a data cluster a chain may go on to.
bool is_data_cluster(std::uint16_t cluster);

// ---- Root directory ---------------------------------------------------------

struct RootDirBuffer {
    std::vector<std::uint8_t> bytes;
};

extern RootDirBuffer root_dir;
extern char volume_label[12];
extern bool label_found;

void load_root_dir();
void store_root_dir();
void release_root_dir();
// Ends an image's header line with its label, or "no label".
void print_label_line();

// ---- Cluster transfers ------------------------------------------------------

// Allocated once per run; without it every read goes straight to the file.
void cluster_cache_init(bool with_buffer);
bool cluster_cache_present();
// Empties the cache and forgets both remembered positions (a new image).
void cluster_cache_reset();

void read_clusters(std::uint8_t* dest, std::uint16_t first, std::uint16_t count);
// False when the image file did not take the clusters whole (a full disk,
// say): the caller gives back what it allocated for them. What the stream
// holds may fail later still; a flush tells.
bool write_clusters(const std::uint8_t* src, std::uint16_t first, std::uint16_t count);

// ---- Start state ----------------------------------------------------------------

// Each back to the state a run starts from, the open image closed.
void reset_image_volume();
void reset_root_dir();
void reset_cluster_io();
