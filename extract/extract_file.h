// Copying one file's cluster chain to a host file through the extraction pool.
#pragma once

#include <cstdint>
#include <string>

#include "extract/entry.h"
#include "platform/host.h"

struct VolumeGeometry;
struct Volume;

// Creates the host file `host_name` in `dir`, writes the entry's `size`
// bytes (no more than extracted_length) and dates the file from the entry. A
// file or link already under the name is removed first and the file created
// anew: no file is rewritten in place and no link is written through. A file
// that cannot be created is named (`shown`, the path in the image) and
// passed over (false); one that cannot be written ends the run. Where the
// host can copy between two files itself, it copies each run of consecutive
// clusters; otherwise, and wherever it refuses, the pool does.
bool extract_file(Volume& v, const EntryInfo& entry, const HostDir& dir, const std::string& host_name,
                  const std::string& shown);
// The same into an existing directory given by path, the entry shown by its
// own name.
bool extract_file(Volume& v, const EntryInfo& entry, const std::string& host_path);

// The length of the entry's host file: its size, but no more than the
// volume's data area holds, since no chain can be longer.
std::uint32_t extracted_length(const VolumeGeometry& g, const EntryInfo& entry);

// The pool: 32 KB chunks cut into cluster slots. Runs of clusters that are
// consecutive on the disk and in memory move in one read; runs of slots that
// are consecutive in memory go out in one write.
inline constexpr int pool_max_slots = 1024;

void pool_setup(const VolumeGeometry& g, std::uint16_t first_cluster, std::uint32_t estimate);
// The next data: a pointer and the number of whole clusters that follow each
// other there. 0 clusters when the chain has no more to give.
std::uint32_t next_buffer(Volume& v, std::uint8_t** data);
void pool_free();

// The pool back to its start state, its memory freed.
void reset_extract_pool();
