// Counters and seams that exist for the tests and the benchmarks only: what
// the program asked of its files, and limits that make its allocations fail.
// The product reads none of them to decide anything but the seams.
#pragma once

#include <climits>

// Requests made on the image file.
struct ImageIoCounts {
    unsigned long seeks = 0;
    unsigned long reads = 0;
    unsigned long writes = 0;
};
extern ImageIoCounts image_io_counts;

// What the extraction pool and the host writes did.
struct ExtractCounts {
    unsigned long host_writes = 0;
    unsigned long host_copies = 0;  // copies the host made from the image straight to the file
    unsigned long chunks = 0;       // chunks of the last pool set up
    bool single_block = false;      // whether they came as one block
};
extern ExtractCounts extract_counts;

// Makes the extraction pool's allocations fail, to show its fallbacks.
struct PoolAllocationLimits {
    bool allow_single_block = true;
    int max_chunks = INT_MAX;  // no limit beyond the pool's own
};
extern PoolAllocationLimits pool_allocation_limits;

// Leaves the host's own copy aside, so that every byte goes through the pool.
struct HostCopyLimits {
    bool allow_host_copy = true;
};
extern HostCopyLimits host_copy_limits;

// Makes the writes of file data into an image fail past a budget, as a disk
// that fills or fails would: the inject command's way back is seen.
struct ClusterWriteLimits {
    unsigned long allowed = ULONG_MAX;  // writes of clusters that go through
    unsigned long refused = 0;          // writes refused since
};
extern ClusterWriteLimits cluster_write_limits;

// What the host file searches of the inject command did.
struct HostSearchCounts {
    unsigned long folder_reads = 0;  // host folders read for the file names
};
extern HostSearchCounts host_search_counts;

// How often a name or label was read from the code page into characters
// since the counters were last reset.
unsigned long code_page_name_reads();

// All of the above back to their start values.
void reset_instrumentation();
