/*
 * Lays out a FAT12 or FAT16 volume in one byte buffer: boot sector, FAT copies, root directory,
 * then clusters numbered from 2. The constructor fixes the geometry, and offsets are computed from
 * that copy, not read back from the boot sector, so a test can damage the boot sector without
 * moving the layout. Adding a file or directory marks its clusters in the FAT, fills them and
 * appends an entry through add_entry. Subdirectories are tracked in a list with their clusters and
 * used slots, so a parent other than the root must come from add_dir.
 */
#include "image_builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/on_disk.h"

namespace {

// Low byte first, as FAT stores it: 0x1234 becomes 34 12 whatever the host's byte order.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The member defaults of TestGeometry already describe this disk; the other geometries set fields
// on top of them.
TestGeometry geometry_1440k() { return {}; }

void write_geometry(std::uint8_t* b, const TestGeometry& g) {
    using namespace boot_sector;
    put16(b + bytes_per_sector, g.bytes_per_sector);
    b[sectors_per_cluster] = g.sectors_per_cluster;
    put16(b + reserved_sectors, g.reserved_sectors);
    b[fat_count] = g.fat_count;
    put16(b + root_entries, g.root_entries);
    put16(b + total_sectors, g.total_sectors);
    b[media_descriptor] = g.media;
    put16(b + sectors_per_fat, g.sectors_per_fat);
    put16(b + sectors_per_track, g.sectors_per_track);
    put16(b + heads, g.heads);
}

TestGeometry geometry_360k() {
    TestGeometry g;
    g.sectors_per_cluster = 2;
    g.root_entries = 112;
    g.total_sectors = 720;
    g.media = 0xFD;
    g.sectors_per_fat = 2;
    g.sectors_per_track = 9;
    return g;
}

TestGeometry geometry_160k() {
    TestGeometry g;
    g.sectors_per_cluster = 1;
    g.root_entries = 64;
    g.total_sectors = 320;
    g.media = 0xFE;
    g.sectors_per_fat = 1;
    g.sectors_per_track = 8;
    g.heads = 1;
    return g;
}

TestGeometry geometry_1232k() {
    TestGeometry g;
    g.bytes_per_sector = 1024;
    g.sectors_per_cluster = 1;
    g.root_entries = 192;
    g.total_sectors = 1232;
    g.media = 0xFE;
    g.sectors_per_fat = 2;
    g.sectors_per_track = 8;
    return g;
}

// sectors_per_cluster must not be 0 here, because set_fat divides by it through fat16. Such a
// value can be written over boot() afterwards with write_geometry.
ImageBuilder::ImageBuilder(TestGeometry g) : g_(g), bytes_(static_cast<std::size_t>(g.total_sectors) * (g.bytes_per_sector == 1024 ? 1024 : 512)) {
    std::uint8_t* b = bytes_.data();
    b[boot_sector::jump] = boot_sector::jump_opcode;
    b[boot_sector::jump + 1] = 0x3C;
    b[boot_sector::jump + 2] = 0x90;
    std::copy_n("KELVTEST", 8, b + boot_sector::oem_name);
    write_geometry(b, g);
    b[boot_sector::signature] = boot_sector::signature_first;
    b[boot_sector::signature + 1] = boot_sector::signature_second;
    // Entry 0 carries the media byte: with 0xF0 on FAT12, the two reserved entries become the
    // bytes F0 FF FF.
    set_fat(0, static_cast<std::uint16_t>(0xFF00 | g.media));
    set_fat(1, 0xFFFF);
}

// The cluster count alone decides the type: 4084 clusters are still FAT12, 4085 are FAT16.
bool ImageBuilder::fat16() const { return data_clusters() >= 4085; }

// The data area starts at the first sector after the root directory, also
// when the root's entries do not fill its last sector.
std::uint32_t ImageBuilder::data_offset() const {
    const std::uint32_t root_end =
        (g_.reserved_sectors + g_.fat_count * g_.sectors_per_fat) * sector_size() + g_.root_entries * 32u;
    // For 1.44 MB, 19 sectors and 224 entries end at 9728 + 7168 = 16896, already the start of
    // sector 33, so rounding changes nothing.
    return (root_end + sector_size() - 1) / sector_size() * sector_size();
}

// Sectors that do not fill a last cluster are dropped. For 360 KB, 12 system sectors leave 708, so
// 354 clusters, numbered 2 to 355.
std::uint16_t ImageBuilder::data_clusters() const {
    const std::uint32_t system_sectors = data_offset() / sector_size();
    return static_cast<std::uint16_t>((g_.total_sectors - system_sectors) / g_.sectors_per_cluster);
}

// Writes the same value into every FAT copy; to make copies differ, a test must edit the bytes
// itself.
void ImageBuilder::set_fat(std::uint16_t cluster, std::uint16_t value) {
    for (unsigned copy = 0; copy < g_.fat_count; ++copy) {
        std::uint8_t* fat = bytes_.data() + (g_.reserved_sectors + copy * g_.sectors_per_fat) * sector_size();
        if (fat16()) {
            put16(fat + 2 * cluster, value);
        } else {
            // Two FAT12 entries share three bytes, so the neighbour's half of p[1] must be kept.
            // With 0x123, cluster 4 puts 23 in p[0] and 1 in the low half of p[1]; cluster 5 puts
            // 3 in the high half of p[1] and 12 in p[2]. The mask turns the end mark 0xFFFF into
            // 0xFFF.
            std::uint8_t* p = fat + 3 * (cluster / 2);
            const std::uint16_t v = value & 0x0FFF;
            if (cluster % 2 == 0) {
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | (v >> 8));
            } else {
                p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((v & 0x0F) << 4));
                p[2] = static_cast<std::uint8_t>(v >> 4);
            }
        }
    }
}

// Reads the first FAT copy only, so changes made to another copy do not show here.
std::uint16_t ImageBuilder::get_fat(std::uint16_t cluster) const {
    const std::uint8_t* fat = bytes_.data() + g_.reserved_sectors * sector_size();
    if (fat16()) return get16(fat + 2 * cluster);
    const std::uint8_t* p = fat + 3 * (cluster / 2);
    return cluster % 2 == 0 ? static_cast<std::uint16_t>(p[0] | ((p[1] & 0x0F) << 8))
                            : static_cast<std::uint16_t>((p[1] >> 4) | (p[2] << 4));
}

std::uint16_t ImageBuilder::free_cluster(std::uint16_t from) const {
    // Numbering starts at 2, so the last cluster is data_clusters() + 1. The result is not
    // reserved: until its entry is set, the next call finds it again.
    for (std::uint16_t c = from; c < data_clusters() + 2; ++c)
        if (get_fat(c) == 0) return c;
    throw std::runtime_error("test image full");
}

// {5, 9, 6} gives 5 -> 9, 9 -> 6 and 6 -> 0xFFFF; an empty list changes nothing.
void ImageBuilder::chain(const std::vector<std::uint16_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i)
        set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFF);
}

// The cluster must be at least 2, as the unsigned subtraction wraps below that, and it must lie
// inside the image.
std::uint8_t* ImageBuilder::cluster_bytes(std::uint16_t cluster) {
    return bytes_.data() + data_offset() + (cluster - 2u) * cluster_size();
}

// With 512-byte clusters, 700 bytes are written as 512 and 188. The rest of the last cluster keeps
// its old bytes, and data beyond the given clusters is not written.
void ImageBuilder::write_clusters(const std::vector<std::uint16_t>& clusters, const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t from = i * cluster_size();
        if (from >= data.size()) break;
        const std::size_t n = std::min<std::size_t>(cluster_size(), data.size() - from);
        std::copy_n(data.begin() + static_cast<long>(from), n, cluster_bytes(clusters[i]));
    }
}

std::vector<std::uint8_t> ImageBuilder::make_entry(const std::string& name83, std::uint8_t attributes,
                                                   std::uint16_t first_cluster, std::uint32_t size, DosStamp stamp) {
    std::vector<std::uint8_t> e(32, 0);
    std::fill_n(e.begin(), 11, ' ');
    // The dot entries have no extension; splitting at their first dot would leave the base name
    // empty. Other names are cut to 8 and 3 characters and keep their case.
    const std::size_t dot = (name83 == "." || name83 == "..") ? std::string::npos : name83.find('.');
    const std::string base = name83.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name83.substr(dot + 1);
    std::copy_n(base.begin(), std::min<std::size_t>(8, base.size()), e.begin());
    std::copy_n(ext.begin(), std::min<std::size_t>(3, ext.size()), e.begin() + dir_entry::ext);
    e[dir_entry::attributes] = attributes;
    put16(e.data() + dir_entry::time, stamp.time);
    put16(e.data() + dir_entry::date, stamp.date);
    put16(e.data() + dir_entry::first_cluster, first_cluster);
    put32(e.data() + dir_entry::size, size);
    return e;
}

// Hands out the next slot and counts it as used at once, so each call must be followed by writing
// an entry there. The root has a fixed size and throws when full, while a subdirectory grows by a
// cluster.
std::size_t ImageBuilder::entry_offset(std::uint16_t parent) {
    if (parent == root) {
        if (root_used_ >= g_.root_entries) throw std::runtime_error("test root directory full");
        return (g_.reserved_sectors + g_.fat_count * g_.sectors_per_fat) * sector_size() + 32 * root_used_++;
    }
    for (Dir& d : dirs_) {
        if (d.first != parent) continue;
        const std::size_t per_cluster = cluster_size() / 32;
        if (d.used == per_cluster * d.clusters.size()) {
            const std::uint16_t c = free_cluster();
            set_fat(d.clusters.back(), c);
            set_fat(c, 0xFFFF);
            // A zero first byte ends a directory, so old file data left here would be read as
            // entries.
            std::fill_n(cluster_bytes(c), cluster_size(), 0);
            d.clusters.push_back(c);
        }
        const std::size_t i = d.used++;
        // With 512-byte clusters holding 16 entries, slot 17 is the second entry of the second
        // cluster.
        return static_cast<std::size_t>(cluster_bytes(d.clusters[i / per_cluster]) - bytes_.data()) +
               32 * (i % per_cluster);
    }
    throw std::runtime_error("unknown test directory");
}

std::vector<std::vector<std::uint8_t>> ImageBuilder::long_name_entries(const std::u16string& name,
                                                                       const std::vector<std::uint8_t>& short_entry) {
    std::uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next name byte modulo 256: 0x01 followed by
    // 'A' (0x41) gives 0xC1.
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + short_entry[i]);
    const std::size_t parts = (name.size() + 12) / 13;
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t n = parts; n >= 1; --n) {
        std::vector<std::uint8_t> e(32, 0);
        e[long_name_entry::order] = static_cast<std::uint8_t>(n | (n == parts ? long_name_last_flag : 0));
        e[dir_entry::attributes] = attr_long_name;
        e[long_name_entry::checksum] = sum;
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t i = (n - 1) * 13 + k;
            // A name of 15 units takes two parts; the second holds units 13 and 14, one 0x0000 and
            // ten 0xFFFF. A name of exactly 13 fills its part, with no terminator.
            put16(e.data() + long_name_entry::unit_offsets[k], i < name.size()    ? name[i]
                                                               : i == name.size() ? 0x0000
                                                                                  : 0xFFFF);
        }
        out.push_back(e);
    }
    return out;
}

void ImageBuilder::add_long_name(std::uint16_t parent, const std::u16string& name, const std::string& name83) {
    // The checksum covers only the 11 name bytes, so the other fields can be zero, but name83 must
    // be spelt as in the entry that follows.
    for (const std::vector<std::uint8_t>& e : long_name_entries(name, make_entry(name83, 0, 0, 0)))
        add_entry(parent, e);
}

std::size_t ImageBuilder::add_entry(std::uint16_t parent, const std::vector<std::uint8_t>& entry) {
    const std::size_t at = entry_offset(parent);
    std::copy(entry.begin(), entry.end(), bytes_.begin() + static_cast<long>(at));
    return at;
}

// Does not check that the clusters are free or enough for the data: the entry records the full
// data size regardless, so tests can make shared or short chains.
void ImageBuilder::add_file_at(std::uint16_t parent, const std::string& name83, const std::vector<std::uint8_t>& data,
                               const std::vector<std::uint16_t>& clusters, DosStamp stamp) {
    chain(clusters);
    write_clusters(clusters, data);
    add_entry(parent, make_entry(name83, attr_archive, clusters.empty() ? 0 : clusters[0],
                                 static_cast<std::uint32_t>(data.size()), stamp));
}

std::uint16_t ImageBuilder::add_file(std::uint16_t parent, const std::string& name83,
                                     const std::vector<std::uint8_t>& data, DosStamp stamp, std::uint8_t attributes) {
    std::vector<std::uint16_t> clusters;
    const std::size_t n = (data.size() + cluster_size() - 1) / cluster_size();
    std::uint16_t c = n ? free_cluster() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Clusters in use are skipped: with 2, 3 and 5 taken, a two-cluster file gets 4 and 6. An
        // empty file takes none and records first cluster 0.
        if (get_fat(c) != 0) c = free_cluster(c);
        clusters.push_back(c++);
        set_fat(clusters.back(), 0xFFFF);  // reserve before looking further
    }
    chain(clusters);
    write_clusters(clusters, data);
    add_entry(parent,
              make_entry(name83, attributes, n ? clusters[0] : 0, static_cast<std::uint32_t>(data.size()), stamp));
    return n ? clusters[0] : 0;
}

// The count must be at least 1, since the first cluster identifies the directory in its entry and
// in later calls.
std::uint16_t ImageBuilder::add_dir(std::uint16_t parent, const std::string& name83, int count, DosStamp stamp) {
    std::vector<std::uint16_t> clusters;
    for (int i = 0; i < count; ++i) {
        clusters.push_back(free_cluster());
        set_fat(clusters.back(), 0xFFFF);
    }
    chain(clusters);
    for (std::uint16_t c : clusters) std::fill_n(cluster_bytes(c), cluster_size(), 0);
    add_entry(parent, make_entry(name83, attr_directory, clusters[0], 0, stamp));
    // Must come before the dot entries, because add_entry finds the directory through this list.
    dirs_.push_back({clusters[0], clusters, 0});
    add_entry(clusters[0], make_entry(".", attr_directory, clusters[0], 0, stamp));
    // A parent in the root is written as cluster 0, which is both the value of `root` and what FAT
    // expects here.
    add_entry(clusters[0], make_entry("..", attr_directory, parent, 0, stamp));
    return clusters[0];
}

void ImageBuilder::set_label(const std::string& label11) {
    std::string padded = label11;
    // Pads or cuts to 11 bytes; unlike make_entry, a dot is kept as an ordinary character.
    padded.resize(11, ' ');
    std::vector<std::uint8_t> e(32, 0);
    std::copy(padded.begin(), padded.end(), e.begin());
    e[dir_entry::attributes] = attr_label;
    add_entry(root, e);
}

std::vector<std::uint8_t> ImageBuilder::image(std::size_t header_bytes) const {
    std::vector<std::uint8_t> out(header_bytes, 0);
    // The header repeats HIJKLMN, so it has no zero bytes.
    for (std::size_t i = 0; i < header_bytes; ++i) out[i] = static_cast<std::uint8_t>('H' + i % 7);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
}

void ImageBuilder::write(const std::string& path, std::size_t header_bytes) const {
    write_file(path, image(header_bytes));
}

std::vector<std::uint8_t> pattern_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
        // With the same seed, a shorter result is a prefix of a longer one.
        v[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since the stream then stays in its failed state through the
    // write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
