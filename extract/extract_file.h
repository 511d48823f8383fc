// Copying one file's cluster chain to a host file through the extraction pool.
#pragma once

#include <cstdint>
#include <string>

#include "entry.h"

// Creates the host file, writes the entry's `size` bytes and dates the file
// from the entry. A file or link already under the name is removed first and
// the file created anew: no file is rewritten in place and no link is written
// through. Ends the process when the host file cannot be created or written.
// Where the host can copy between two files itself, it copies each run of
// consecutive clusters; otherwise, and wherever it refuses, the pool does.
void extract_file(EntryInfo entry, const std::string& host_path);

int set_host_file_time(const std::string& host_path, std::uint16_t date, std::uint16_t time);

// The pool: 32 KB chunks cut into cluster slots. Runs of clusters that are
// consecutive on the disk and in memory move in one read; runs of slots that
// are consecutive in memory go out in one write.
inline constexpr int pool_max_slots = 1024;

void pool_setup(std::uint16_t first_cluster, std::uint32_t estimate);
// The next data: a pointer and the number of whole clusters that follow each
// other there. 0 clusters when the chain has no more to give.
std::uint32_t next_buffer(std::uint8_t** data);
void pool_free();

// What the pool and the host writes did, for tests and the benchmark.
struct ExtractCounts {
    unsigned long host_writes = 0;
    unsigned long host_copies = 0;  // copies the host made from the image straight to the file
    unsigned long chunks = 0;       // chunks of the last pool set up
    bool single_block = false;      // whether they came as one block
};
extern ExtractCounts extract_counts;

// Test seam: make the pool's allocations fail, to show its fallbacks.
struct PoolAllocationLimits {
    bool allow_single_block = true;
    int max_chunks = pool_max_slots;
};
extern PoolAllocationLimits pool_allocation_limits;

// Test seam: the host's own copy left aside, so that every byte goes through
// the pool.
struct HostCopyLimits {
    bool allow_host_copy = true;
};
extern HostCopyLimits host_copy_limits;
