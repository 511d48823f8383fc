#include "extract/extract_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_handle.h"
#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/scope_end.h"
#include "base/text.h"
#include "extract/deleted.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

namespace {

bool adjacent(const ExtractPool& pool, const Volume& v, int a, int b) {
    return pool.slots[b] == pool.slots[a] + v.geometry.cluster_size;
}

bool chain_goes_on(const ExtractPool& pool, const Volume& v, std::uint16_t c) {
    return is_data_cluster(v, c) && !pool.seen[c];
}

// Length of the run from cluster c at slot s: clusters that follow each other
// both in the chain and in memory, at most m. `after` receives the cluster
// that follows the run in the chain.
int chain_run_length(const ExtractPool& pool, const Volume& v, int s, std::uint16_t c, int m, std::uint16_t* after) {
    int k = 1;
    std::uint16_t last = c;
    while (k < m) {
        const std::uint16_t next = next_in_chain(v, last);
        if (next != last + 1u || pool.seen[next] || !adjacent(pool, v, s + k - 1, s + k)) break;
        last = next;
        ++k;
    }
    *after = next_in_chain(v, last);
    return k;
}

int contiguous_slots(const ExtractPool& pool, const Volume& v, int a, int b) {
    int n = 1;
    while (a + n < b && adjacent(pool, v, a + n - 1, a + n)) ++n;
    return n;
}

void refill(ExtractPool& pool, Volume& v) {
    pool.filled_slots = 0;
    pool.current_slot = 0;
    const int slots = pool.last_slot + 1;
    // Runs start below the next-to-last slot and never fill the last one; a
    // pool too small for that rule is filled whole.
    const int start_bound = slots > 2 ? pool.last_slot - 1 : slots;
    const int fill_end = slots > 2 ? pool.last_slot : slots;
    int i = 0;
    while (i < start_bound && chain_goes_on(pool, v, pool.next_cluster)) {
        std::uint16_t after = 0;
        const std::uint16_t c = pool.next_cluster;
        const int r = chain_run_length(pool, v, i, c, fill_end - i, &after);
        read_clusters(v, pool.slots[i], c, static_cast<std::uint16_t>(r));
        for (int k = 0; k < r; ++k) pool.seen[c + k] = true;
        pool.filled_slots += r;
        i += r;
        pool.next_cluster = after;
    }
}

// The file and the pool are let go by their owners on the way up.
[[noreturn]] void write_failed(const std::string& shown) { fatal_error(1, "can't write %s\n", shown.c_str()); }

// The chain gave out before the size: the rest is zeros. They are skipped
// over and only the last byte is written, so that a damaged size far beyond
// the chain costs neither time nor, where the file system keeps holes, disk
// space.
void end_with_zeros(HostFile out, std::uint32_t size, const std::string& shown) {
    error_line("warning: %s: cluster chain ends before the file's size, rest filled with zeros\n", shown.c_str());
    ++extract_counts.host_writes;
    const std::uint8_t zero = 0;
    if (!host_seek_file(out, size - 1u) || !host_write_file(out, &zero, 1)) write_failed(shown);
}

// A new file under the name: what stands there (a file or link that the
// overwrite question, if any, has let go) is removed and the file created
// anew, so that another file reached through a link or a hard link is never
// written, and no old file is cut and rewritten in place.
bool create_host_file(const HostDir& dir, const std::string& host_name, const std::string& shown, HostFile* out) {
    HostCreate created = host_create_new_file_in(dir, host_name, out);
    if (created == HostCreate::exists && host_remove_file_in(dir, host_name))
        created = host_create_new_file_in(dir, host_name, out);
    if (created == HostCreate::created) return true;
    error_line("can't create %s\n", shown.c_str());
    return false;
}

enum class HostCopyEnd { done, chain_ended, refused };

// Copies the chain run by run through the host's own copy. At `refused`,
// `cluster`, `seen` and `remaining` stand at the start of the run the host
// did not take, and the file's write position after the data before it.
HostCopyEnd copy_through_host(Volume& v, HostFile out, std::uint32_t size, std::uint16_t& cluster,
                              std::vector<bool>& seen, std::uint32_t& remaining, const std::string& shown) {
    const std::uint32_t cluster_size = v.geometry.cluster_size;
    if (v.source_length < 0) v.source_length = v.source->length();
    while (remaining != 0) {
        if (!is_data_cluster(v, cluster) || seen[cluster]) return HostCopyEnd::chain_ended;
        std::uint16_t last = cluster;
        std::uint32_t count = 1;
        while (count * cluster_size < remaining) {
            const std::uint16_t next = next_in_chain(v, last);
            if (next != last + 1u || seen[next]) break;
            last = next;
            ++count;
        }
        const std::uint32_t piece = std::min(count * cluster_size, remaining);
        const std::uint64_t from = cluster_position(v.geometry, cluster);
        // The pool reads whole clusters: a run that the image file does not
        // hold whole is left to it, to end the run as a short image does.
        if (v.source_length < 0 ||
            from + std::uint64_t{count} * cluster_size > static_cast<std::uint64_t>(v.source_length))
            return HostCopyEnd::refused;
        for (std::uint32_t done = 0; done < piece;) {
            const long long n = v.source->copy_to(out, from + done, piece - done);
            if (n <= 0) {
                if (done != 0 && !host_seek_file(out, size - remaining)) write_failed(shown);
                return HostCopyEnd::refused;
            }
            ++extract_counts.host_copies;
            done += static_cast<std::uint32_t>(n);
            host_poll_keyboard();
        }
        for (std::uint32_t k = 0; k < count; ++k) seen[cluster + k] = true;
        remaining -= piece;
        cluster = next_in_chain(v, last);
    }
    return HostCopyEnd::done;
}

}  // namespace

void pool_setup(ExtractPool& pool, const VolumeGeometry& g, std::uint16_t first_cluster, std::uint32_t estimate) {
    const std::uint32_t per_chunk = g.pool_chunk_clusters;
    const std::uint32_t limit = std::min<std::uint32_t>(estimate / per_chunk + 1, pool_max_slots / per_chunk);
    const std::size_t bytes = per_chunk * g.cluster_size;

    pool_free(pool);
    if (pool_allocation_limits.allow_single_block) pool.block = static_cast<std::uint8_t*>(std::malloc(bytes * limit));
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
        for (std::uint32_t k = 0; k < per_chunk; ++k) pool.slots[j * per_chunk + k] = base + k * g.cluster_size;
    }
    pool.last_slot = static_cast<int>(count * per_chunk) - 1;
    pool.filled_slots = -1;
    pool.current_slot = 0;
    pool.next_cluster = first_cluster;
    // Indexed by clusters that is_data_cluster accepted, or next_in_chain gave,
    // which are all below data_cluster_count + 2.
    pool.seen.assign(g.data_cluster_count + 2u, false);
    extract_counts.chunks = count;
    extract_counts.single_block = pool.block != nullptr;
}

std::uint32_t next_buffer(ExtractPool& pool, Volume& v, std::uint8_t** data) {
    if (pool.current_slot >= pool.filled_slots) refill(pool, v);
    if (pool.filled_slots == 0) return 0;
    const int n = contiguous_slots(pool, v, pool.current_slot, pool.filled_slots);
    *data = pool.slots[pool.current_slot];
    pool.current_slot += n;
    return static_cast<std::uint32_t>(n);
}

void pool_free(ExtractPool& pool) {
    std::free(pool.block);
    for (std::uint8_t* chunk : pool.chunks) std::free(chunk);
    pool.block = nullptr;
    std::vector<std::uint8_t*>().swap(pool.chunks);
    pool.slots = {};
    pool.last_slot = -1;
    pool.filled_slots = -1;
    pool.current_slot = 0;
    pool.next_cluster = 0;
    std::vector<bool>().swap(pool.seen);
}

ExtractPool::~ExtractPool() { pool_free(*this); }

std::uint32_t extracted_length(const VolumeGeometry& g, const EntryInfo& e) {
    const std::uint32_t clusters = g.data_cluster_count;
    return std::min(e.size, clusters * g.cluster_size);
}

bool extract_file(Volume& v, ExtractPool& pool, const EntryInfo& e, const std::string& host_path) {
    const std::string directory = directory_part(host_path);
    const std::string shown = shown_name(e.full_name);
    HostDir dir;
    if (!host_open_directory(directory, &dir)) {
        error_line("can't create %s\n", shown.c_str());
        return false;
    }
    const AtScopeEnd close_dir([&] { host_close_directory(&dir); });
    return extract_file(v, pool, e, dir, host_path.substr(directory.size()), shown);
}

void hash_file(Volume& v, ExtractPool& pool, const EntryInfo& e, FileHashes& hashes) {
    const std::uint16_t cluster_size = v.geometry.cluster_size;
    std::uint32_t remaining = extracted_length(v.geometry, e);
    if (remaining == 0) return;
    const AtScopeEnd pool_scope([&] { pool_free(pool); });
    pool_setup(pool, v.geometry, e.first_cluster, remaining / cluster_size + 1);
    while (remaining != 0) {
        std::uint8_t* data = nullptr;
        const std::uint32_t n = next_buffer(pool, v, &data);
        if (n == 0) {
            hashes.add_zeros(remaining);
            return;
        }
        const std::uint32_t piece = std::min<std::uint32_t>(n * cluster_size, remaining);
        hashes.add(data, piece);
        host_poll_keyboard();
        remaining -= piece;
    }
}

bool extract_file(Volume& v, ExtractPool& pool, const EntryInfo& e, const HostDir& dir, const std::string& host_name,
                  const std::string& shown, FileHashes* hashes) {
    HostFile out;
    if (!create_host_file(dir, host_name, shown, &out)) return false;
    // Closed here unless an error of the image ends the run on the way.
    AtScopeEnd closer([&] { host_close_file(out); });

    const std::uint16_t cluster_size = v.geometry.cluster_size;
    const std::uint32_t length = extracted_length(v.geometry, e);
    std::uint32_t remaining = length;
    std::uint16_t from = e.first_cluster;
    std::vector<bool> seen;
    bool through_pool = !host_copy_limits.allow_host_copy || hashes != nullptr;
    if (!through_pool && remaining != 0) {
        seen.assign(v.geometry.data_cluster_count + 2u, false);
        const HostCopyEnd end = copy_through_host(v, out, length, from, seen, remaining, shown);
        if (end == HostCopyEnd::chain_ended) end_with_zeros(out, length, shown);
        through_pool = end == HostCopyEnd::refused;
    }
    if (through_pool) {
        const AtScopeEnd pool_scope([&] { pool_free(pool); });
        pool_setup(pool, v.geometry, from, remaining / cluster_size + 1);
        if (!seen.empty()) pool.seen = std::move(seen);
        while (remaining != 0) {
            std::uint8_t* data = nullptr;
            const std::uint32_t n = next_buffer(pool, v, &data);
            if (n == 0) {
                if (hashes) hashes->add_zeros(remaining);
                end_with_zeros(out, length, shown);
                break;
            }
            const std::uint32_t piece = std::min<std::uint32_t>(n * cluster_size, remaining);
            if (hashes) hashes->add(data, piece);
            ++extract_counts.host_writes;
            if (!host_write_file(out, data, piece)) write_failed(shown);
            host_poll_keyboard();
            remaining -= piece;
        }
    }
    // Dated before it is closed: no reopening, and no other file that
    // appeared under the name meanwhile is dated instead.
    host_set_open_file_time(out, e.date, e.time);
    closer.release();
    if (!host_close_file(out)) write_failed(shown);
    return true;
}

bool extract_deleted_file(Volume& v, const FreeClusters& free, const EntryInfo& e, const HostDir& dir,
                          const std::string& host_name, const std::string& shown) {
    HostFile out;
    if (!create_host_file(dir, host_name, shown, &out)) return false;
    AtScopeEnd closer([&] { host_close_file(out); });

    const std::uint32_t cluster_size = v.geometry.cluster_size;
    std::uint32_t remaining = extracted_length(v.geometry, e);
    bool whole = true;
    std::vector<std::uint16_t> run;
    if (remaining != 0) {
        run = is_data_cluster(v, e.first_cluster)
                  ? free.run_from(e.first_cluster, (remaining + cluster_size - 1) / cluster_size, &whole)
                  : std::vector<std::uint16_t>();
        if (run.empty()) whole = false;
    }
    // Clusters next to each other on the disk are read and written together.
    constexpr std::uint32_t batch_clusters = 32;
    std::vector<std::uint8_t> buffer;
    allocating([&] { buffer.resize(batch_clusters * cluster_size); });
    for (std::size_t k = 0; k < run.size() && remaining != 0;) {
        std::uint32_t count = 1;
        while (k + count < run.size() && count < batch_clusters && run[k + count] == run[k] + count) ++count;
        read_clusters(v, buffer.data(), run[k], static_cast<std::uint16_t>(count));
        const std::uint32_t piece = std::min(count * cluster_size, remaining);
        ++extract_counts.host_writes;
        if (!host_write_file(out, buffer.data(), piece)) write_failed(shown);
        host_poll_keyboard();
        remaining -= piece;
        k += count;
    }
    if (!whole) {
        const char* why = !is_data_cluster(v, e.first_cluster) ? "its first cluster is outside the data area"
                          : !free.is_free(e.first_cluster)     ? "its first cluster is in use again"
                                                               : "too few clusters are free after its first";
        error_line("warning: %s: deleted file's data may be incomplete: %s\n", shown.c_str(), why);
    }
    host_set_open_file_time(out, e.date, e.time);
    closer.release();
    if (!host_close_file(out)) write_failed(shown);
    return true;
}
