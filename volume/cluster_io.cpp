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

constexpr std::size_t cache_bytes = 32768;

std::unique_ptr<std::uint8_t[]> cache_buffer;
std::uint16_t cache_first_cluster = 0xFFFF;
std::uint16_t cache_held_clusters = 0;
std::optional<std::uint32_t> read_position;
std::optional<std::uint32_t> write_position;

std::uint32_t cluster_position(std::uint16_t cluster) {
    return (cluster - 2u) * image_volume.cluster_size + image_volume.data_offset;
}

void position(std::optional<std::uint32_t>& remembered, std::uint32_t p) {
    if (remembered != p) image_seek(p);
}

bool held(std::uint32_t c) {
    return cache_held_clusters != 0 && c >= cache_first_cluster &&
           c < static_cast<std::uint32_t>(cache_first_cluster) + cache_held_clusters;
}

// The callers follow chains that never leave the data area; a request outside
// it would read the system area or beyond, so it counts as a damaged image.
void check_range(std::uint16_t first, std::uint16_t count) {
    const std::uint32_t last = first + count - 1u;
    if (!is_data_cluster(first) || last >= image_volume.data_cluster_count + 2u) fail_image_io();
}

}  // namespace

void cluster_cache_init(bool with_buffer) {
    cache_buffer.reset(with_buffer ? new (std::nothrow) std::uint8_t[cache_bytes] : nullptr);
}

bool cluster_cache_present() { return cache_buffer != nullptr; }

void cluster_cache_reset() {
    cache_first_cluster = 0xFFFF;
    cache_held_clusters = 0;
    read_position.reset();
    write_position.reset();
}

namespace {

// Copies up to n held clusters from c on into dest and advances all three.
void take_held(std::uint16_t& c, std::uint8_t*& dest, std::uint16_t& n) {
    const std::uint16_t size = image_volume.cluster_size;
    const std::uint16_t k = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(cache_first_cluster + cache_held_clusters - c, n));
    std::memcpy(dest, cache_buffer.get() + static_cast<std::size_t>(c - cache_first_cluster) * size,
                static_cast<std::size_t>(k) * size);
    c = static_cast<std::uint16_t>(c + k);
    dest += static_cast<std::size_t>(k) * size;
    n = static_cast<std::uint16_t>(n - k);
}

// Refills the window from cluster c; fatal when it cannot cover n clusters.
void refill_cache(std::uint16_t c, std::uint16_t n) {
    const std::uint16_t size = image_volume.cluster_size;
    cache_first_cluster = c;
    const std::uint32_t p = cluster_position(c);
    position(read_position, p);
    // Near the end of the volume fewer clusters exist than the window holds;
    // ask only for those.
    const std::uint32_t available = image_volume.data_cluster_count + 2u - c;
    const std::size_t want = std::min<std::uint32_t>(image_volume.cache_clusters, available);
    ++image_io_counts.reads;
    const std::size_t got = std::fread(cache_buffer.get(), size, want, image_volume.image_file);
    cache_held_clusters = static_cast<std::uint16_t>(got);
    if (got < n) {
        cache_held_clusters = 0;
        cache_first_cluster = 0xFFFF;
        read_position.reset();
        fail_image_io();
    }
    // A short fill leaves the file at a position not worth guessing.
    if (got == want) read_position = p + static_cast<std::uint32_t>(size) * cache_held_clusters;
    else read_position.reset();
    host_poll_keyboard();
}

// One request that moves n clusters from c on straight between the image and
// memory, past the window: `move` makes the read or the write itself.
// False, with the position forgotten, when the seek or the transfer failed.
template <typename Move>
bool transfer_direct(std::optional<std::uint32_t>& remembered, std::uint16_t c, std::uint16_t n, Move move) {
    const std::uint16_t size = image_volume.cluster_size;
    const std::uint32_t p = cluster_position(c);
    if ((remembered != p && !image_seek_to(p)) || !move(size)) {
        remembered.reset();
        return false;
    }
    host_poll_keyboard();
    remembered = p + static_cast<std::uint32_t>(size) * n;
    return true;
}

bool read_direct(std::uint8_t* into, std::uint16_t c, std::uint16_t n) {
    return transfer_direct(read_position, c, n, [&](std::uint16_t size) {
        ++image_io_counts.reads;
        return std::fread(into, size, n, image_volume.image_file) == n;
    });
}

bool write_direct(const std::uint8_t* from, std::uint16_t c, std::uint16_t n) {
    return transfer_direct(write_position, c, n, [&](std::uint16_t size) {
        ++image_io_counts.writes;
        return std::fwrite(from, size, n, image_volume.image_file) == n;
    });
}

}  // namespace

void read_clusters(std::uint8_t* dest, std::uint16_t c, std::uint16_t n) {
    if (n == 0) return;
    check_range(c, n);
    while (n != 0) {
        if (n <= image_volume.cache_clusters) {
            if (!held(c)) refill_cache(c, n);
            take_held(c, dest, n);
            continue;
        }
        // Larger than the window: what it holds, then the rest straight
        // into the caller's memory in one request, the window left alone.
        if (held(c)) take_held(c, dest, n);
        if (!read_direct(dest, c, n)) fail_image_io();
        return;
    }
}

bool write_clusters(const std::uint8_t* src, std::uint16_t c, std::uint16_t n) {
    if (n == 0) return true;
    check_range(c, n);
    return write_direct(src, c, n);
}

void reset_cluster_io() {
    cache_buffer.reset();
    cluster_cache_reset();
}
