// Copying one file's cluster chain to a host file through the extraction pool.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/entry.h"
#include "platform/hash.h"
#include "platform/host.h"

struct VolumeGeometry;
struct Volume;
class FreeClusters;

// The pool: 32 KB chunks cut into cluster slots. Runs of clusters that are
// consecutive on the disk and in memory move in one read; runs of slots that
// are consecutive in memory go out in one write. Whoever extracts owns one;
// its memory is held while one file is copied through it.
inline constexpr int pool_max_slots = 1024;

struct ExtractPool {
    std::uint8_t* block = nullptr;      // all chunks in one allocation, when it could be had
    std::vector<std::uint8_t*> chunks;  // otherwise one allocation per chunk
    std::array<std::uint8_t*, pool_max_slots> slots{};
    int last_slot = -1;
    int filled_slots = -1;
    int current_slot = 0;
    std::uint16_t next_cluster = 0;
    std::vector<bool> seen;  // clusters this file's chain has already given

    ExtractPool() = default;
    ExtractPool(const ExtractPool&) = delete;
    ExtractPool& operator=(const ExtractPool&) = delete;
    ExtractPool(ExtractPool&&) = delete;
    ExtractPool& operator=(ExtractPool&&) = delete;
    ~ExtractPool();
};

// Creates the host file `host_name` in `dir`, writes the entry's `size`
// bytes (no more than extracted_length) and dates the file from the entry. A
// file or link already under the name is removed first and the file created
// anew: no file is rewritten in place and no link is written through. A file
// that cannot be created is named (`shown`, the path in the image) and
// passed over (false); one that cannot be written ends the run. Where the
// host can copy between two files itself, it copies each run of consecutive
// clusters; otherwise, and wherever it refuses, `pool` does.
// `hashes`, where given, takes every byte written as it goes (the copy is
// then made through the pool, which holds the bytes).
bool extract_file(Volume& v, ExtractPool& pool, const EntryInfo& entry, const HostDir& dir,
                  const std::string& host_name, const std::string& shown, FileHashes* hashes = nullptr);
// A deleted file, the same way: its data from the clusters `free` gives
// (deleted.h), cluster by cluster, up to its size. Where they cannot give it
// all (its first cluster in use again, or too few free clusters after it)
// what they hold is written, and a warning says the file may be incomplete.
bool extract_deleted_file(Volume& v, const FreeClusters& free, const EntryInfo& entry, const HostDir& dir,
                          const std::string& host_name, const std::string& shown);
// The entry's contents as extract_file would write them, into `hashes`
// alone: read cluster by cluster through the pool, zeros past a chain that
// ends early.
void hash_file(Volume& v, ExtractPool& pool, const EntryInfo& entry, FileHashes& hashes);
// The same into an existing directory given by path, the entry shown by its
// own name.
bool extract_file(Volume& v, ExtractPool& pool, const EntryInfo& entry, const std::string& host_path);

// The length of the entry's host file: its size, but no more than the
// volume's data area holds, since no chain can be longer.
std::uint32_t extracted_length(const VolumeGeometry& g, const EntryInfo& entry);

void pool_setup(ExtractPool& pool, const VolumeGeometry& g, std::uint16_t first_cluster, std::uint32_t estimate);
// The next data: a pointer and the number of whole clusters that follow each
// other there. 0 clusters when the chain has no more to give.
std::uint32_t next_buffer(ExtractPool& pool, Volume& v, std::uint8_t** data);
// The pool back to its start state, its memory freed.
void pool_free(ExtractPool& pool);
