// Builds small FAT images in memory for the tests: well-formed ones, and
// damaged ones by writing raw entries and FAT values where a test wants them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestGeometry {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint16_t reserved_sectors = 1;
    std::uint8_t fat_count = 2;
    std::uint16_t root_entries = 224;
    std::uint16_t total_sectors = 2880;
    std::uint8_t media = 0xF0;
    std::uint16_t sectors_per_fat = 9;
    std::uint16_t sectors_per_track = 18;
    std::uint16_t heads = 2;
};

TestGeometry geometry_1440k();
TestGeometry geometry_360k();
TestGeometry geometry_160k();
// The PC-98 disk of 1.232 MB: 77 cylinders, 2 heads, 8 sectors of 1024 bytes.
TestGeometry geometry_1232k();

// Writes a geometry's fields into a boot sector, also one the builder cannot
// lay out (a cluster of 0 sectors, say).
void write_geometry(std::uint8_t* boot, const TestGeometry& g);

// A DOS date and time word pair.
struct DosStamp {
    std::uint16_t date = (14 << 9) | (3 << 5) | 15;  // 15 March 1994
    std::uint16_t time = (14 << 11) | (5 << 5) | 8;  // 14:05:16
};

class ImageBuilder {
public:
    explicit ImageBuilder(TestGeometry g);

    static constexpr std::uint16_t root = 0;  // the root directory as a parent

    bool fat16() const;
    // 1024 for a geometry of 1024-byte sectors, else 512.
    std::uint32_t sector_size() const { return g_.bytes_per_sector == 1024 ? 1024 : 512; }
    std::uint16_t cluster_size() const { return static_cast<std::uint16_t>(g_.sectors_per_cluster * sector_size()); }
    std::uint32_t data_offset() const;
    std::uint16_t data_clusters() const;

    void set_fat(std::uint16_t cluster, std::uint16_t value);
    std::uint16_t get_fat(std::uint16_t cluster) const;
    // The first free cluster from `from` on.
    std::uint16_t free_cluster(std::uint16_t from = 2) const;
    // Chains the given clusters in order and ends the chain.
    void chain(const std::vector<std::uint16_t>& clusters);

    // Writes `data` over the clusters, in order, a cluster's worth each.
    void write_clusters(const std::vector<std::uint16_t>& clusters, const std::vector<std::uint8_t>& data);
    std::uint8_t* cluster_bytes(std::uint16_t cluster);

    // A raw 32-byte entry appended to a directory (root, or the first cluster
    // of a subdirectory made by add_dir). Returns its offset in the image.
    std::size_t add_entry(std::uint16_t parent, const std::vector<std::uint8_t>& entry);
    static std::vector<std::uint8_t> make_entry(const std::string& name83, std::uint8_t attributes,
                                                std::uint16_t first_cluster, std::uint32_t size,
                                                DosStamp stamp = {});

    // A file stored in consecutive free clusters. Returns its first cluster.
    std::uint16_t add_file(std::uint16_t parent, const std::string& name83, const std::vector<std::uint8_t>& data,
                           DosStamp stamp = {}, std::uint8_t attributes = 0x20);
    // A file stored in the given clusters, in that order.
    void add_file_at(std::uint16_t parent, const std::string& name83, const std::vector<std::uint8_t>& data,
                     const std::vector<std::uint16_t>& clusters, DosStamp stamp = {});
    // A subdirectory of `clusters` clusters with its dot entries. Returns its first cluster.
    std::uint16_t add_dir(std::uint16_t parent, const std::string& name83, int clusters = 1, DosStamp stamp = {});
    void set_label(const std::string& label11);

    // The long-name entries that name `short_entry` (made with make_entry),
    // in directory order, as Windows writes them: the last part first, 13
    // UTF-16 units each, 0x0000 after the name, then 0xFFFF. Tests damage
    // them where they want a broken run.
    static std::vector<std::vector<std::uint8_t>> long_name_entries(const std::u16string& name,
                                                                    const std::vector<std::uint8_t>& short_entry);
    // Appends the long-name entries of `name` for the 8.3 name: the file or
    // directory of that name is to be added next.
    void add_long_name(std::uint16_t parent, const std::u16string& name, const std::string& name83);

    std::uint8_t* boot() { return bytes_.data(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // The image, optionally behind a header and cut to a length.
    std::vector<std::uint8_t> image(std::size_t header_bytes = 0) const;
    void write(const std::string& path, std::size_t header_bytes = 0) const;

private:
    TestGeometry g_;
    std::vector<std::uint8_t> bytes_;
    struct Dir {
        std::uint16_t first;
        std::vector<std::uint16_t> clusters;
        std::size_t used = 0;
    };
    std::vector<Dir> dirs_;
    std::size_t root_used_ = 0;
    std::size_t entry_offset(std::uint16_t parent);
};

// Deterministic bytes for file contents.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, unsigned seed = 1);

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
