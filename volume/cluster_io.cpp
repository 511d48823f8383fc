// Cluster transfers: reads through a 32 KB window of consecutive clusters,
// writes straight to the image, each kind skipping the seek when the file
// already stands where the transfer starts.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "base/instrumentation.h"
#include "platform/host.h"
#include "volume/volume.h"

namespace {

bool held(const ClusterCache& cache, std::uint32_t c) {
    return cache.held_clusters != 0 && c >= cache.first_cluster &&
           c < static_cast<std::uint32_t>(cache.first_cluster) + cache.held_clusters;
}

// The callers follow chains that never leave the data area; a request outside
// it would read the system area or beyond, so it counts as a damaged image.
void check_range(const VolumeGeometry& g, std::uint16_t first, std::uint16_t count) {
    const std::uint32_t last = first + count - 1u;
    if (!is_data_cluster(g, first) || last >= g.data_cluster_count + 2u) fail_image_io();
}

}  // namespace

std::uint32_t cluster_position(const VolumeGeometry& g, std::uint16_t cluster) {
    return (cluster - 2u) * g.cluster_size + g.data_offset;
}

namespace {

// Copies up to n held clusters from c on into dest and advances all three.
void take_held(const Volume& v, std::uint16_t& c, std::uint8_t*& dest, std::uint16_t& n) {
    const ClusterCache& cache = v.cache;
    const std::uint16_t size = v.geometry.cluster_size;
    const std::uint16_t k =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(cache.first_cluster + cache.held_clusters - c, n));
    std::memcpy(dest, cache.buffer.get() + static_cast<std::size_t>(c - cache.first_cluster) * size,
                static_cast<std::size_t>(k) * size);
    c = static_cast<std::uint16_t>(c + k);
    dest += static_cast<std::size_t>(k) * size;
    n = static_cast<std::uint16_t>(n - k);
}

// The first fill of the window: a walk of directories needs a few clusters.
constexpr std::uint16_t first_fill_bytes = 4096;

// Refills the window from cluster c; fatal when it cannot cover n clusters.
// The window fills small at first and twice as much each time the reads go
// on where the last fill ended, up to all it holds: a listing copies only
// the directories it reads, a run of files soon moves 32 KB a request.
void refill_cache(Volume& v, std::uint16_t c, std::uint16_t n) {
    ClusterCache& cache = v.cache;
    const std::uint16_t size = v.geometry.cluster_size;
    const std::uint16_t whole = v.geometry.cache_clusters;
    if (cache.fill_clusters == 0)
        cache.fill_clusters = std::clamp<std::uint16_t>(static_cast<std::uint16_t>(first_fill_bytes / size), 1, whole);
    else if (cache.held_clusters != 0 && c == cache.first_cluster + cache.held_clusters)
        cache.fill_clusters = static_cast<std::uint16_t>(std::min<unsigned>(2u * cache.fill_clusters, whole));
    cache.first_cluster = c;
    const std::uint32_t p = cluster_position(v.geometry, c);
    if (cache.read_position != p) image_seek(*v.source, p);
    // Near the end of the volume fewer clusters exist than the window holds;
    // ask only for those.
    const std::uint32_t available = v.geometry.data_cluster_count + 2u - c;
    const std::size_t want = std::min<std::uint32_t>(std::max(cache.fill_clusters, n), available);
    const std::size_t got = v.source->read(cache.buffer.get(), size, want);
    cache.held_clusters = static_cast<std::uint16_t>(got);
    if (got < n) {
        cache.held_clusters = 0;
        cache.first_cluster = 0xFFFF;
        cache.read_position.reset();
        fail_image_read(*v.source);
    }
    // A short fill leaves the file at a position not worth guessing.
    if (got == want) cache.read_position = p + static_cast<std::uint32_t>(size) * cache.held_clusters;
    else cache.read_position.reset();
    host_poll_keyboard();
}

// One request that moves n clusters from c on straight between the image and
// memory, past the window: `move` makes the read or the write itself.
// False, with the position forgotten, when the seek or the transfer failed.
template <typename Move>
bool transfer_direct(Volume& v, std::optional<std::uint32_t>& remembered, std::uint16_t c, std::uint16_t n, Move move) {
    const std::uint16_t size = v.geometry.cluster_size;
    const std::uint32_t p = cluster_position(v.geometry, c);
    if ((remembered != p && !v.source->seek(p)) || !move(size)) {
        remembered.reset();
        return false;
    }
    host_poll_keyboard();
    remembered = p + static_cast<std::uint32_t>(size) * n;
    return true;
}

bool read_direct(Volume& v, std::uint8_t* into, std::uint16_t c, std::uint16_t n) {
    return transfer_direct(v, v.cache.read_position, c, n,
                           [&](std::uint16_t size) { return v.source->read(into, size, n) == n; });
}

bool write_direct(Volume& v, const std::uint8_t* from, std::uint16_t c, std::uint16_t n) {
    return transfer_direct(v, v.cache.write_position, c, n,
                           [&](std::uint16_t size) { return v.source->write(from, size, n) == n; });
}

}  // namespace

void read_clusters(Volume& v, std::uint8_t* dest, std::uint16_t c, std::uint16_t n) {
    if (n == 0) return;
    check_range(v.geometry, c, n);
    while (n != 0) {
        if (n <= v.geometry.cache_clusters) {
            if (!held(v.cache, c)) refill_cache(v, c, n);
            take_held(v, c, dest, n);
            continue;
        }
        // Larger than the window: what it holds, then the rest straight
        // into the caller's memory in one request, the window left alone.
        if (held(v.cache, c)) take_held(v, c, dest, n);
        if (!read_direct(v, dest, c, n)) fail_image_read(*v.source);
        return;
    }
}

bool write_clusters(Volume& v, const std::uint8_t* src, std::uint16_t c, std::uint16_t n) {
    if (n == 0) return true;
    check_range(v.geometry, c, n);
    if (cluster_write_limits.allowed == 0) {
        ++cluster_write_limits.refused;
        return false;
    }
    --cluster_write_limits.allowed;
    return write_direct(v, src, c, n);
}
