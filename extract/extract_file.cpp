#include "extract/extract_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/codepage.h"
#include "base/file_handle.h"
#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

namespace {

struct ExtractPool {
    std::uint8_t* block = nullptr;        // all chunks in one allocation, when it could be had
    std::vector<std::uint8_t*> chunks;    // otherwise one allocation per chunk
    std::array<std::uint8_t*, pool_max_slots> slots{};
    int last_slot = -1;
    int filled_slots = -1;
    int current_slot = 0;
    std::uint16_t next_cluster = 0;
    std::vector<bool> seen;  // clusters this file's chain has already given
};

ExtractPool pool;

bool adjacent(int a, int b) { return pool.slots[b] == pool.slots[a] + image_volume.cluster_size; }

bool chain_goes_on(std::uint16_t c) { return is_data_cluster(c) && !pool.seen[c]; }

// Length of the run from cluster c at slot s: clusters that follow each other
// both in the chain and in memory, at most m. `after` receives the cluster
// that follows the run in the chain.
int chain_run_length(int s, std::uint16_t c, int m, std::uint16_t* after) {
    int k = 1;
    std::uint16_t last = c;
    while (k < m) {
        const std::uint16_t next = next_in_chain(last);
        if (next != last + 1u || pool.seen[next] || !adjacent(s + k - 1, s + k)) break;
        last = next;
        ++k;
    }
    *after = next_in_chain(last);
    return k;
}

int contiguous_slots(int a, int b) {
    int n = 1;
    while (a + n < b && adjacent(a + n - 1, a + n)) ++n;
    return n;
}

void refill() {
    pool.filled_slots = 0;
    pool.current_slot = 0;
    const int slots = pool.last_slot + 1;
    // Runs start below the next-to-last slot and never fill the last one; a
    // pool too small for that rule is filled whole.
    const int start_bound = slots > 2 ? pool.last_slot - 1 : slots;
    const int fill_end = slots > 2 ? pool.last_slot : slots;
    int i = 0;
    while (i < start_bound && chain_goes_on(pool.next_cluster)) {
        std::uint16_t after = 0;
        const std::uint16_t c = pool.next_cluster;
        const int r = chain_run_length(i, c, fill_end - i, &after);
        read_clusters(pool.slots[i], c, static_cast<std::uint16_t>(r));
        for (int k = 0; k < r; ++k) pool.seen[c + k] = true;
        pool.filled_slots += r;
        i += r;
        pool.next_cluster = after;
    }
}

// Moves `bytes` on past the end of the host file and writes the last of them,
// leaving zeros behind. Steps stay within what a long offset holds everywhere.
bool skip_to_end_with_zeros(std::FILE* out, std::uint32_t bytes) {
    for (std::uint32_t left = bytes - 1; left > 0;) {
        const std::uint32_t step = std::min<std::uint32_t>(left, 1u << 30);
        if (std::fseek(out, static_cast<long>(step), SEEK_CUR) != 0) return false;
        left -= step;
    }
    const std::uint8_t zero = 0;
    return std::fwrite(&zero, 1, 1, out) == 1;
}

// Frees the pool at the end of an extraction, also one that an error ends.
struct PoolScope {
    PoolScope() = default;
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
    ~PoolScope() { pool_free(); }
};

}  // namespace

void pool_setup(std::uint16_t first_cluster, std::uint32_t estimate) {
    const std::uint32_t per_chunk = image_volume.pool_chunk_clusters;
    const std::uint32_t limit = std::min<std::uint32_t>(estimate / per_chunk + 1, pool_max_slots / per_chunk);
    const std::size_t bytes = per_chunk * image_volume.cluster_size;

    pool_free();
    if (pool_allocation_limits.allow_single_block)
        pool.block = static_cast<std::uint8_t*>(std::malloc(bytes * limit));
    const std::uint32_t wanted = std::min<std::uint32_t>(limit, pool_allocation_limits.max_chunks);
    std::uint32_t count = pool.block ? limit : 0;
    if (!pool.block)
        for (; count < wanted; ++count) {
            auto* chunk = static_cast<std::uint8_t*>(std::malloc(bytes));
            if (!chunk) break;
            pool.chunks.push_back(chunk);
        }
    if (count == 0) fatal_error(2, "Internal Error\n");
    for (std::uint32_t j = 0; j < count; ++j) {
        std::uint8_t* base = pool.block ? pool.block + j * bytes : pool.chunks[j];
        for (std::uint32_t k = 0; k < per_chunk; ++k)
            pool.slots[j * per_chunk + k] = base + k * image_volume.cluster_size;
    }
    pool.last_slot = static_cast<int>(count * per_chunk) - 1;
    pool.filled_slots = -1;
    pool.current_slot = 0;
    pool.next_cluster = first_cluster;
    // Indexed by clusters that is_data_cluster accepted, or next_in_chain gave,
    // which are all below data_cluster_count + 2.
    pool.seen.assign(image_volume.data_cluster_count + 2u, false);
    extract_counts.chunks = count;
    extract_counts.single_block = pool.block != nullptr;
}

std::uint32_t next_buffer(std::uint8_t** data) {
    if (pool.current_slot >= pool.filled_slots) refill();
    if (pool.filled_slots == 0) return 0;
    const int n = contiguous_slots(pool.current_slot, pool.filled_slots);
    *data = pool.slots[pool.current_slot];
    pool.current_slot += n;
    return static_cast<std::uint32_t>(n);
}

void pool_free() {
    std::free(pool.block);
    for (std::uint8_t* chunk : pool.chunks) std::free(chunk);
    pool = ExtractPool{};
}

int set_host_file_time(const std::string& host_path, std::uint16_t date, std::uint16_t time) {
    host_set_file_time(host_path, date, time);
    return 1;
}

std::uint32_t extracted_length(const EntryInfo& e) {
    const std::uint32_t clusters = image_volume.data_cluster_count;
    return std::min(e.size, clusters * image_volume.cluster_size);
}

void extract_file(EntryInfo e, const std::string& host_path) {
    const std::string shown = shown_name(e.full_name);
    FileHandle out_file(host_open_file(host_path, "wb"));
    std::FILE* out = out_file.get();
    if (!out) fatal_error(1, "can't create %s\n", shown.c_str());
    std::setvbuf(out, nullptr, _IONBF, 0);  // each piece is one write request

    const std::uint16_t cluster_size = image_volume.cluster_size;
    const PoolScope pool_scope;
    pool_setup(e.first_cluster, e.size / cluster_size + 1);
    std::uint32_t remaining = extracted_length(e);
    while (remaining != 0) {
        std::uint8_t* data = nullptr;
        const std::uint32_t n = next_buffer(&data);
        if (n == 0) {
            // The chain gave out before the size: the rest, up to the end of
            // what the data area could hold, is zeros. They are skipped over
            // and only the last byte is written, so that a damaged size far
            // beyond the chain costs neither time nor, where the file system
            // keeps holes, disk space.
            error_line("warning: %s: cluster chain ends before the file's size, rest filled with zeros\n",
                       shown.c_str());
            ++extract_counts.host_writes;
            if (!skip_to_end_with_zeros(out, remaining)) fatal_error(1, "can't write %s\n", shown.c_str());
            break;
        }
        const std::uint32_t piece = std::min<std::uint32_t>(n * cluster_size, remaining);
        ++extract_counts.host_writes;
        if (std::fwrite(data, piece, 1, out) != 1) fatal_error(1, "can't write %s\n", shown.c_str());
        host_poll_keyboard();
        remaining -= piece;
    }
    pool_free();
    if (std::fclose(out_file.release()) != 0) fatal_error(1, "can't write %s\n", shown.c_str());
    set_host_file_time(host_path, e.date, e.time);
}

void reset_extract_pool() { pool_free(); }
