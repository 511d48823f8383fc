// Finding the boot sector, the geometry derived from it, the FAT, the root
// directory with its label, and the cluster transfers through the read cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/instrumentation.h"
#include "image_builder.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

// The bytes a boot sector candidate needs: the sector and the first FAT bytes.
std::vector<std::uint8_t> boot_bytes(TestGeometry g = geometry_1440k(), bool signature = true) {
    ImageBuilder b(geometry_1440k());
    write_geometry(b.boot(), g);
    std::vector<std::uint8_t> v(b.bytes().begin(), b.bytes().begin() + 516);
    if (!signature) v[510] = v[511] = 0;
    return v;
}

void place(std::vector<std::uint8_t>& window, std::size_t at, const std::vector<std::uint8_t>& boot) {
    for (std::size_t i = 0; i < boot.size() && at + i < window.size(); ++i) window[at + i] = boot[i];
}

TestGeometry with_heads(std::uint16_t heads) {
    TestGeometry g = geometry_1440k();
    g.heads = heads;
    return g;
}

TestGeometry with_sector_size(std::uint16_t bytes) {
    TestGeometry g = geometry_1440k();
    g.bytes_per_sector = bytes;
    return g;
}

struct Candidate {
    std::size_t at;
    TestGeometry geometry;
    bool signature;
};

struct SearchCase {
    const char* name;
    std::size_t window_length;
    std::vector<Candidate> candidates;
    long expected;
};

class BootSectorSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(BootSectorSearch, FindsTheLowestAcceptableCandidate) {
    const SearchCase& c = GetParam();
    std::vector<std::uint8_t> window(c.window_length, 0);
    for (const Candidate& k : c.candidates) place(window, k.at, boot_bytes(k.geometry, k.signature));
    EXPECT_EQ(find_boot_sector(window.data(), window.size()), c.expected);
}

const TestGeometry g144 = geometry_1440k();

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSectorSearch,
    ::testing::Values(
        SearchCase{"at_0_without_signature", 16131, {{0, g144, false}}, 0},
        SearchCase{"at_255_without_signature", 16131, {{255, g144, false}}, 255},
        SearchCase{"at_256_without_signature", 16131, {{256, g144, false}}, -1},
        SearchCase{"at_256_with_signature", 16131, {{256, g144, true}}, 256},
        SearchCase{"file_of_515_bytes", 515, {{0, g144, true}}, -1},
        SearchCase{"file_of_516_bytes", 516, {{0, g144, true}}, 0},
        SearchCase{"last_offset_of_window", 16131, {{15615, g144, true}}, 15615},
        SearchCase{"sector_size_1024_passed_over", 16131, {{0, with_sector_size(1024), true}, {700, g144, true}}, 700},
        SearchCase{"four_heads_passed_over", 16131, {{0, with_heads(4), true}, {300, g144, true}}, 300},
        SearchCase{"zero_heads_accepted", 16131, {{0, with_heads(0), false}}, 0},
        SearchCase{"lowest_of_two_wins", 16131, {{600, g144, true}, {2000, g144, true}}, 600}),
    CaseName());

TEST(BootSectorSearchBytes, EachByteTestRejectsTheCandidate) {
    for (std::size_t byte : {std::size_t{0}, std::size_t{513}, std::size_t{514}}) {
        std::vector<std::uint8_t> window = boot_bytes();
        window[byte] = 0x00;
        EXPECT_EQ(find_boot_sector(window.data(), window.size()), -1) << "byte " << byte;
    }
}

TEST(BootSectorSearchBytes, OutOfRangeGeometryPassedOverForALaterCandidate) {
    TestGeometry bad = geometry_1440k();
    bad.sectors_per_cluster = 0;
    std::vector<std::uint8_t> window(16131, 0);
    place(window, 0, boot_bytes(bad));
    place(window, 1024, boot_bytes());
    EXPECT_EQ(find_boot_sector(window.data(), window.size()), 1024);
}

// The window is 16131 bytes: a boot sector must start at 15615 at the latest,
// however long the file is.
TEST(OpenImageVolume, BootSectorAtTheEndOfTheWindow) {
    for (std::size_t at : {std::size_t{15615}, std::size_t{15616}}) {
        ImageBuilder b(geometry_1440k());
        UnitImage image(b, at);
        Captured c;
        OpenFault result = OpenFault::none;
        c = capture([&] { result = image.open(); });
        EXPECT_EQ(c.out, "");
        if (at == 15615) {
            EXPECT_EQ(result, OpenFault::none);
            EXPECT_EQ(image.file().header_offset(), 15615u);
        } else {
            EXPECT_EQ(result, OpenFault::not_a_disk_image);
        }
    }
}

TEST(OpenImageVolume, ShortFilesAreNotDiskImages) {
    const std::vector<std::uint8_t> full = ImageBuilder(geometry_1440k()).image();
    for (std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{515}}) {
        UnitImage image(std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(length)));
        OpenFault result = OpenFault::none;
        const Captured c = capture([&] { result = image.open(); });
        EXPECT_EQ(result, OpenFault::not_a_disk_image) << length;
        EXPECT_EQ(c.out, "") << length;
    }
}

// ---- Geometry ---------------------------------------------------------------

struct GeometryCase {
    const char* name;
    TestGeometry geometry;
    bool cache;
    std::uint32_t fat_offset, root_dir_offset, data_offset;
    std::uint16_t cluster_size, cache_clusters, pool_chunk_clusters, cluster_total, data_cluster_count;
    std::uint32_t cylinder_bytes;
    std::uint32_t fat_bytes, fat_entries, volume_bytes, free;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, DerivedFromTheBootSector) {
    const GeometryCase& c = GetParam();
    UnitImage image(ImageBuilder(c.geometry), 0, c.cache);
    ASSERT_EQ(image.open(), OpenFault::none);
    const VolumeGeometry& v = image.volume().geometry;
    EXPECT_EQ(v.fat_offset, c.fat_offset);
    EXPECT_EQ(v.root_dir_offset, c.root_dir_offset);
    EXPECT_EQ(v.data_offset, c.data_offset);
    EXPECT_EQ(v.cluster_size, c.cluster_size);
    EXPECT_EQ(v.cache_clusters, c.cache_clusters);
    EXPECT_EQ(v.pool_chunk_clusters, c.pool_chunk_clusters);
    EXPECT_EQ(v.cluster_total, c.cluster_total);
    EXPECT_EQ(v.data_cluster_count, c.data_cluster_count);
    EXPECT_EQ(v.cylinder_bytes, c.cylinder_bytes);
    EXPECT_EQ(fat_bytes_of(v.params), c.fat_bytes);
    EXPECT_EQ(fat_entry_count(c.fat_bytes, v.form), c.fat_entries);
    EXPECT_EQ(load_fat(image.volume()), c.volume_bytes);
    EXPECT_EQ(image.volume().fat.entries.size(), c.fat_entries);
    EXPECT_EQ(free_bytes(image.volume()), c.free);
}

TestGeometry small_fat(std::uint16_t sectors_per_fat, std::uint16_t total_sectors) {
    TestGeometry g = geometry_1440k();
    g.sectors_per_fat = sectors_per_fat;
    g.total_sectors = total_sectors;
    return g;
}

// mkfs.fat's own layouts for 2880 KB and 160 KB: the last sectors of the data
// area are too few for a cluster.
TestGeometry mkfs_2880k() {
    TestGeometry g = geometry_1440k();
    g.sectors_per_cluster = 2;
    g.total_sectors = 5760;
    g.sectors_per_track = 36;
    return g;
}

TestGeometry mkfs_160k() {
    TestGeometry g = geometry_1440k();
    g.sectors_per_cluster = 4;
    g.root_entries = 512;
    g.total_sectors = 320;
    g.sectors_per_fat = 1;
    g.sectors_per_track = 16;
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(GeometryCase{"floppy_1440k", geometry_1440k(), true, 512, 9728, 16896, 512, 64, 64, 2880, 2847,
                                   18432, 4608, 3072, 1474560, 1457664},
                      GeometryCase{"floppy_360k", geometry_360k(), true, 512, 2560, 6144, 1024, 32, 32, 360, 354, 9216,
                                   1024, 682, 368640, 362496},
                      GeometryCase{"floppy_1440k_without_cache", geometry_1440k(), false, 512, 9728, 16896, 512, 0, 64,
                                   2880, 2847, 18432, 4608, 3072, 1474560, 1457664},
                      // One FAT sector has 341 entries: the data area is cut to clusters 2..340.
                      GeometryCase{"data_area_cut_to_fat12_entries", small_fat(1, 2880), true, 512, 1536, 8704, 512, 64,
                                   64, 2880, 339, 18432, 512, 341, 1474560, 339 * 512},
                      // 16-bit form, 4 FAT sectors: 1024 entries for 8192 clusters.
                      GeometryCase{"data_area_cut_to_fat16_entries", small_fat(4, 8192), true, 512, 4608, 11776, 512,
                                   64, 64, 8192, 1022, 18432, 2048, 1024, 4194304, 1022 * 512},
                      // 5727 data sectors: 2863 clusters of two sectors and one sector over.
                      GeometryCase{"partial_last_cluster_2880k", mkfs_2880k(), true, 512, 9728, 16896, 1024, 32, 32,
                                   2880, 2863, 36864, 4608, 3072, 2949120, 2863 * 1024},
                      // 285 data sectors: 71 clusters of four sectors and one sector over.
                      GeometryCase{"partial_last_cluster_160k", mkfs_160k(), true, 512, 1536, 17920, 2048, 16, 16, 80,
                                   71, 16384, 512, 341, 163840, 71 * 2048},
                      // 1024-byte sectors: every position and size counts in them.
                      GeometryCase{"pc98_1232k", geometry_1232k(), true, 1024, 5120, 11264, 1024, 32, 32, 1232, 1221,
                                   16384, 2048, 1365, 1261568, 1221 * 1024},
                      GeometryCase{"four_heads_1440k", with_heads(4), true, 512, 9728, 16896, 512, 64, 64, 2880, 2847,
                                   36864, 4608, 3072, 1474560, 1457664}),
    CaseName());

struct RangeCase {
    const char* name;
    void (*change)(TestGeometry&);
    GeometryFault expected;
    // Passed over by the search, but a consistent block for the wider one.
    bool opens_by_layout = false;
};

class GeometryRange : public ::testing::TestWithParam<RangeCase> {};

// A volume the 16-bit model cannot describe is passed over like a candidate
// that fails the parameter test: the file is "not a disk image".
TEST_P(GeometryRange, OutOfRangeVolumesAreNotDiskImages) {
    const RangeCase& c = GetParam();
    TestGeometry g = geometry_1440k();
    c.change(g);
    ImageBuilder b(geometry_1440k());
    write_geometry(b.boot(), g);
    EXPECT_EQ(check_geometry(parse_boot_params(b.boot())), c.expected);
    UnitImage image(b);
    OpenFault result = OpenFault::none;
    const Captured out = capture([&] { result = image.open(); });
    EXPECT_EQ(out.out, "");
    const bool opens = c.expected == GeometryFault::ok || c.opens_by_layout;
    EXPECT_EQ(result, opens ? OpenFault::none : OpenFault::not_a_disk_image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryRange,
    ::testing::Values(
        RangeCase{"sector_size_1024", [](TestGeometry& g) { g.bytes_per_sector = 1024; }, GeometryFault::sector_size},
        RangeCase{"three_heads", [](TestGeometry& g) { g.heads = 3; }, GeometryFault::too_many_heads, true},
        RangeCase{"zero_heads", [](TestGeometry& g) { g.heads = 0; }, GeometryFault::ok},
        RangeCase{"cluster_of_0_sectors", [](TestGeometry& g) { g.sectors_per_cluster = 0; },
                  GeometryFault::cluster_size},
        RangeCase{"cluster_of_64_sectors", [](TestGeometry& g) { g.sectors_per_cluster = 64; }, GeometryFault::ok},
        RangeCase{"cluster_of_65_sectors", [](TestGeometry& g) { g.sectors_per_cluster = 65; },
                  GeometryFault::cluster_size},
        RangeCase{"cluster_of_128_sectors", [](TestGeometry& g) { g.sectors_per_cluster = 128; },
                  GeometryFault::cluster_size},
        RangeCase{"no_sectors", [](TestGeometry& g) { g.total_sectors = 0; }, GeometryFault::no_sectors},
        RangeCase{"no_reserved_sectors", [](TestGeometry& g) { g.reserved_sectors = 0; },
                  GeometryFault::no_reserved_sectors},
        RangeCase{"no_fats", [](TestGeometry& g) { g.fat_count = 0; }, GeometryFault::no_fats},
        RangeCase{"one_fat", [](TestGeometry& g) { g.fat_count = 1; }, GeometryFault::ok},
        RangeCase{"fat_of_128_sectors", [](TestGeometry& g) { g.sectors_per_fat = 128; }, GeometryFault::fat_too_large},
        RangeCase{"root_of_2048_entries", [](TestGeometry& g) { g.root_entries = 2048; },
                  GeometryFault::root_too_large},
        // 9728 + 1744 * 32 = 65536: the root directory ends on the last byte of 64 KB.
        RangeCase{"root_ends_at_64k", [](TestGeometry& g) { g.root_entries = 1744; }, GeometryFault::ok},
        RangeCase{"root_ends_past_64k", [](TestGeometry& g) { g.root_entries = 1745; },
                  GeometryFault::system_area_past_64k},
        // (2 + 2 * 63) * 512 = 65536: the FATs fill the first 64 KB exactly.
        RangeCase{"fats_end_at_64k",
                  [](TestGeometry& g) {
                      g.reserved_sectors = 2;
                      g.sectors_per_fat = 63;
                      g.root_entries = 0;
                  },
                  GeometryFault::ok},
        RangeCase{"fats_end_past_64k",
                  [](TestGeometry& g) {
                      g.reserved_sectors = 3;
                      g.sectors_per_fat = 63;
                      g.root_entries = 0;
                  },
                  GeometryFault::system_area_past_64k},
        RangeCase{"reserved_sectors_past_64k", [](TestGeometry& g) { g.reserved_sectors = 130; },
                  GeometryFault::system_area_past_64k},
        // The system area spans 33 sectors of one-sector clusters.
        RangeCase{"system_area_fills_the_volume", [](TestGeometry& g) { g.total_sectors = 33; }, GeometryFault::ok},
        RangeCase{"system_area_larger_than_volume", [](TestGeometry& g) { g.total_sectors = 32; },
                  GeometryFault::system_area_past_end},
        // The system area of 33 sectors may end inside a two-sector cluster of the
        // volume, but not past the volume's last sector.
        RangeCase{"system_area_fills_a_volume_of_two_sector_clusters",
                  [](TestGeometry& g) {
                      g.sectors_per_cluster = 2;
                      g.total_sectors = 33;
                  },
                  GeometryFault::ok},
        RangeCase{"system_area_past_a_volume_of_two_sector_clusters",
                  [](TestGeometry& g) {
                      g.sectors_per_cluster = 2;
                      g.total_sectors = 32;
                  },
                  GeometryFault::system_area_past_end}),
    CaseName());

// ---- FAT ----------------------------------------------------------------------

TEST(Fat12, SixBytesDecodeAndStoreBack) {
    ImageBuilder b(geometry_1440k());
    const std::uint8_t packed[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
    std::copy(std::begin(packed), std::end(packed), b.bytes().begin() + 512);
    UnitImage image(b);
    image.load("r+b");
    ASSERT_GE(image.volume().fat.entries.size(), 4u);
    EXPECT_EQ(image.volume().fat.entries[0], 0x0FF0);
    EXPECT_EQ(image.volume().fat.entries[1], 0xFFFF);
    EXPECT_EQ(image.volume().fat.entries[2], 0x0003);
    EXPECT_EQ(image.volume().fat.entries[3], 0x0004);
    store_fat(image.volume());
    const std::vector<std::uint8_t> after = image.file_bytes();
    for (unsigned copy = 0; copy < 2; ++copy)
        EXPECT_TRUE(std::equal(std::begin(packed), std::end(packed), after.begin() + 512 + copy * 4608))
            << "copy " << copy;
}

// Loading widens the end values so that one test ends a chain in both forms;
// storing narrows them back, and an allocator's 0xFFFF becomes 0xFFF.
TEST(Fat12, EndValuesWidenOnLoadAndNarrowOnStore) {
    struct Value {
        std::uint16_t stored, loaded;
    };
    const std::vector<Value> values = {{0x000, 0x0000}, {0x003, 0x0003}, {0xFEF, 0x0FEF}, {0xFF0, 0x0FF0},
                                       {0xFF1, 0xFFF1}, {0xFF7, 0xFFF7}, {0xFF8, 0xFFF8}, {0xFFF, 0xFFFF}};
    ImageBuilder b(geometry_1440k());
    for (std::size_t i = 0; i < values.size(); ++i) b.set_fat(static_cast<std::uint16_t>(2 + i), values[i].stored);
    const std::vector<std::uint8_t> before = b.image();
    UnitImage image(b);
    image.load("r+b");
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(image.volume().fat.entries[2 + i], values[i].loaded) << "stored " << std::hex << values[i].stored;

    image.volume().fat.entries[20] = 0xFFFF;  // a chain end as injection writes it
    store_fat(image.volume());
    std::vector<std::uint8_t> after = image.file_bytes();
    b.set_fat(20, 0xFFF);
    EXPECT_EQ(after, b.image());
    EXPECT_NE(after, before);
}

// Every entry of a 12-bit FAT of mixed bytes loads as fat12_get reads it
// (end values widened), and the free count is that of the data clusters
// among them, for tables whose entry count leaves each remainder by four.
TEST(Fat12, EveryEntryLoadsAsReadOneByOne) {
    for (const std::uint16_t sectors : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(sectors) + " sectors per FAT");
        TestGeometry g = geometry_160k();
        g.sectors_per_fat = sectors;
        ImageBuilder b(g);
        const std::uint32_t bytes = sectors * 512u;
        std::uint32_t x = 12345;
        // The first three bytes (media and end mark) stay, for the boot sector
        // to be found.
        for (std::uint32_t k = 3; k < bytes; ++k) {
            x = x * 1103515245u + 12345u;
            // Zero bytes among the others, and runs of them that start and
            // end inside groups of entries, for free entries beside used ones.
            const auto byte = static_cast<std::uint8_t>(x >> 24);
            b.bytes()[512 + k] = (x >> 8) % 3 == 0 || (k / 20) % 3 == 1 ? 0 : byte;
        }
        UnitImage image(b);
        image.load();
        const Volume& v = image.volume();
        const std::uint32_t count = fat_entry_count(bytes, FatForm::fat12);
        ASSERT_EQ(v.fat.entries.size(), count);
        const std::uint8_t* raw = b.bytes().data() + 512;
        std::uint32_t free = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint16_t e = fat12_get(raw, i);
            EXPECT_EQ(v.fat.entries[i], e > 0xFF0 ? e + 0xF000 : e) << "entry " << i;
            free += e == 0 && is_data_cluster(v, static_cast<std::uint16_t>(i));
        }
        EXPECT_EQ(free_bytes(v), free * v.geometry.cluster_size);
    }
}

TEST(FatForm, FormDecidedOnTheDataClusters) {
    // 4084 data clusters: 12-bit, the end value widened, although the whole
    // volume counts more than 4079 clusters. 4085: 16-bit, kept as stored.
    struct Case {
        std::uint16_t total_sectors, sectors_per_fat, data_clusters;
        FatForm form;
        std::uint16_t stored, loaded;
    };
    for (const Case& c :
         {Case{4123, 12, 4084, FatForm::fat12, 0xFF8, 0xFFF8}, Case{4132, 16, 4085, FatForm::fat16, 0x0FF8, 0x0FF8},
          Case{4132, 16, 4085, FatForm::fat16, 0xFFF8, 0xFFF8}}) {
        TestGeometry g = geometry_1440k();
        g.total_sectors = c.total_sectors;
        g.sectors_per_fat = c.sectors_per_fat;
        ImageBuilder b(g);
        b.set_fat(2, c.stored);
        b.set_fat(3, 0x0123);
        UnitImage image(b);
        image.load();
        EXPECT_EQ(image.volume().geometry.data_cluster_count, c.data_clusters) << c.total_sectors;
        EXPECT_EQ(image.volume().geometry.form, c.form) << c.total_sectors;
        EXPECT_EQ(image.volume().fat.entries[2], c.loaded) << c.total_sectors;
        EXPECT_EQ(image.volume().fat.entries[3], 0x0123) << c.total_sectors;
        EXPECT_EQ(image.volume().fat.entries.size(), 4096u);
    }
}

// Two FAT sectors hold 682 whole 12-bit entries in 1023 bytes; the last byte
// holds none and goes back as it came.
TEST(Fat12, OddLastByteStoredAsLoaded) {
    ImageBuilder b(geometry_360k());
    b.bytes()[512 + 1023] = 0xA5;
    b.bytes()[512 + 1024 + 1023] = 0x5A;  // the second copy is overwritten with the first
    UnitImage image(b);
    image.load("r+b");
    EXPECT_EQ(image.volume().fat.entries.size(), 682u);
    store_fat(image.volume());
    const std::vector<std::uint8_t> after = image.file_bytes();
    EXPECT_EQ(after[512 + 1023], 0xA5);
    EXPECT_EQ(after[512 + 1024 + 1023], 0xA5);
}

class FatCopies : public ::testing::TestWithParam<int> {};

TEST_P(FatCopies, StoreWritesEveryCopyAndNothingBehind) {
    TestGeometry g = geometry_1440k();
    g.fat_count = static_cast<std::uint8_t>(GetParam());
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(1500));
    // Copies after the first hold stale values; only the first is read.
    for (int copy = 1; copy < g.fat_count; ++copy) std::fill_n(b.bytes().begin() + 512 + copy * 4608, 4608, 0x77);
    UnitImage image(b);
    image.load("r+b");
    image.volume().fat.entries[10] = 0xFFFF;
    store_fat(image.volume());
    const std::vector<std::uint8_t> after = image.file_bytes();
    for (int copy = 1; copy < g.fat_count; ++copy)
        EXPECT_TRUE(std::equal(after.begin() + 512, after.begin() + 512 + 4608, after.begin() + 512 + copy * 4608))
            << "copy " << copy;
    const std::size_t root = 512 + g.fat_count * 4608u;
    EXPECT_TRUE(
        std::equal(after.begin() + static_cast<long>(root), after.end(), b.bytes().begin() + static_cast<long>(root)))
        << "bytes after the FAT area changed";
}

INSTANTIATE_TEST_SUITE_P(Counts, FatCopies, ::testing::Values(1, 2, 3));

TEST(FreeBytes, CountsFreeDataClustersIncludingAllocationsInMemory) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(1025));  // three clusters
    UnitImage image(b);
    image.load();
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 3 * 512);
    fat_set(image.volume(), 100, 0xFFFF);
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 4 * 512);
    // The last data cluster is 2848; entries behind it are no clusters.
    fat_set(image.volume(), 2848, 0xFFFF);
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 5 * 512);
    fat_set(image.volume(), 2849, 0xFFFF);
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 5 * 512);
    // Setting a cluster again, or freeing it, counts once.
    fat_set(image.volume(), 100, 0x0123);
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 5 * 512);
    fat_set(image.volume(), 100, 0);
    EXPECT_EQ(free_bytes(image.volume()), 1457664u - 4 * 512);
}

TEST(FatChains, LinksOutsideTheDataAreaEndTheChain) {
    ImageBuilder b(geometry_1440k());
    b.set_fat(2, 3);
    b.set_fat(3, 2848);   // the last data cluster
    b.set_fat(4, 2849);   // past the data area
    b.set_fat(5, 1);      // a reserved entry
    b.set_fat(6, 0xFF0);  // reserved, not an end mark in the table, but no cluster
    UnitImage image(b);
    image.load();
    EXPECT_EQ(next_in_chain(image.volume(), 2), 3);
    EXPECT_EQ(next_in_chain(image.volume(), 3), 2848);
    for (std::uint16_t c : {4, 5, 6, 7}) EXPECT_GE(next_in_chain(image.volume(), c), 0xFFF0) << c;
    EXPECT_GE(next_in_chain(image.volume(), 0), 0xFFF0);
    EXPECT_GE(next_in_chain(image.volume(), 2849), 0xFFF0);
    EXPECT_GE(next_in_chain(image.volume(), 0xFFFF), 0xFFF0);
}

// The FAT and the root directory as the search window holds them: a region
// the window holds whole costs no read, one it holds in part a read of the
// rest only, and either way the table and the directory are the image's.
struct WindowCase {
    const char* name;
    TestGeometry geometry;
    std::size_t header_bytes;
    unsigned long reads;  // the window's included
    unsigned long seeks;
};

class WindowRegions : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRegions, TakenFromTheWindowWhereItHoldsThem) {
    const WindowCase& c = GetParam();
    ImageBuilder b(c.geometry);
    b.set_label("WINDOW");
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    for (int i = 0; i < 20; ++i)
        b.add_file(i % 2 ? sub : ImageBuilder::root, "F" + std::to_string(i) + ".BIN",
                   pattern_bytes(700 * i + 1, static_cast<unsigned>(i)));
    UnitImage image(b, c.header_bytes);
    image_io_counts = {};
    image.load();
    EXPECT_EQ(image_io_counts.reads, c.reads);
    EXPECT_EQ(image_io_counts.seeks, c.seeks);
    for (std::uint16_t k = 2; k < b.data_clusters() + 2u; ++k) {
        std::uint16_t expected = b.get_fat(k);
        if (!b.fat16() && expected > 0xFF0) expected = static_cast<std::uint16_t>(expected + 0xF000);
        ASSERT_EQ(image.volume().fat.entries[k], expected) << "FAT entry " << k;
    }
    const std::uint32_t root_at =
        (c.geometry.reserved_sectors + c.geometry.fat_count * c.geometry.sectors_per_fat) * 512u;
    EXPECT_TRUE(
        std::equal(image.volume().root.bytes.begin(), image.volume().root.bytes.end(), b.bytes().begin() + root_at));
    EXPECT_TRUE(image.volume().root.label.has_value());
    EXPECT_EQ(free_bytes(image.volume()), (b.data_clusters() + 2u - b.free_cluster()) * b.cluster_size())
        << "files lie first";
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowRegions,
                         ::testing::Values(
                             // The window is the first 21,504 bytes of the file.
                             // 360 KB: FAT 512..2560, root 2560..6144, all in the window.
                             WindowCase{"small_volume_in_the_window", geometry_360k(), 0, 1, 0},
                             WindowCase{"small_volume_behind_a_header", geometry_360k(), 9000, 1, 0},
                             // 720 KB behind 15,500 bytes: the window ends inside the
                             // root directory (3584..7168).
                             WindowCase{"small_volume_root_in_part", TestGeometry{512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2},
                                        15500, 2, 1},
                             // 1.44 MB: FAT 512..5120, root directory 9728..16896.
                             WindowCase{"root_directory_in_the_window", geometry_1440k(), 0, 1, 0},
                             WindowCase{"root_directory_in_part", geometry_1440k(), 5000, 2, 1},
                             WindowCase{"root_directory_past_the_window", geometry_1440k(), 12000, 2, 1},
                             // FATs of 12 sectors behind 15,500 bytes: the first
                             // (512..6656) in part, the root directory past.
                             WindowCase{"fat_in_part_root_past_the_window",
                                        TestGeometry{512, 1, 1, 2, 224, 2880, 0xF0, 12, 18, 2}, 15500, 3, 2},
                             // One 16-bit FAT of 64 sectors: the window ends inside it.
                             WindowCase{"fat16_in_part", TestGeometry{512, 1, 1, 1, 224, 16384, 0xF8, 64, 32, 2}, 0, 3,
                                        2}),
                         CaseName());

using VolumeDeathTest = ::testing::Test;

const FatalError image_error{1, "Error in image file\n", MessageStream::err};

TEST(VolumeImageError, FatOfNoSectorsIsAnImageError) {
    TestGeometry g = geometry_1440k();
    g.sectors_per_fat = 0;
    UnitImage image{ImageBuilder(g)};
    EXPECT_EQ(fatal_error_of([&] { image.load(); }), image_error);
}

TEST(VolumeImageError, RootOfNoEntriesIsAnImageError) {
    TestGeometry g = geometry_1440k();
    g.root_entries = 0;
    UnitImage image{ImageBuilder(g)};
    EXPECT_EQ(fatal_error_of([&] { image.load(); }), image_error);
}

TEST(VolumeImageError, FatCutShortByTheEndOfTheFile) {
    const std::vector<std::uint8_t> full = ImageBuilder(geometry_1440k()).image();
    UnitImage image(std::vector<std::uint8_t>(full.begin(), full.begin() + 4000));
    EXPECT_EQ(fatal_error_of([&] { image.load(); }), image_error);
}

TEST(VolumeImageError, RootDirectoryCutShortByTheEndOfTheFile) {
    const std::vector<std::uint8_t> full = ImageBuilder(geometry_1440k()).image();
    UnitImage image(std::vector<std::uint8_t>(full.begin(), full.begin() + 12000));
    EXPECT_EQ(fatal_error_of([&] { image.load(); }), image_error);
}

// ---- Root directory and label -----------------------------------------------------

std::vector<std::uint8_t> raw_entry(const std::string& name11, std::uint8_t attributes) {
    std::vector<std::uint8_t> e(32, 0);
    std::copy(name11.begin(), name11.end(), e.begin());
    e[11] = attributes;
    return e;
}

struct LabelCase {
    const char* name;
    std::vector<std::vector<std::uint8_t>> entries;
    bool found;
    std::string label;
};

class Label : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Label, FoundInTheRootDirectory) {
    const LabelCase& c = GetParam();
    ImageBuilder b(geometry_1440k());
    for (const auto& e : c.entries) b.add_entry(ImageBuilder::root, e);
    UnitImage image(b);
    image.load();
    EXPECT_EQ(image.volume().geometry.root_dir_bytes, 7168);
    EXPECT_EQ(image.volume().root.label.has_value(), c.found);
    if (c.found) {
        EXPECT_EQ(*image.volume().root.label, c.label);
    }
}

const std::vector<std::uint8_t> end_mark(32, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Label,
    ::testing::Values(
        LabelCase{"none", {raw_entry("FILE    TXT", 0x20)}, false, ""},
        LabelCase{"trailing_blanks_kept", {raw_entry("DATA       ", 0x08)}, true, "DATA       "},
        LabelCase{"deleted_label_passed_over",
                  {raw_entry("\xE5"
                             "ATA       ",
                             0x08)},
                  false,
                  ""},
        LabelCase{
            "last_label_wins", {raw_entry("FIRST      ", 0x08), raw_entry("SECOND     ", 0x08)}, true, "SECOND     "},
        LabelCase{"label_after_end_mark",
                  {raw_entry("FILE    TXT", 0x20), end_mark, raw_entry("HIDDEN     ", 0x08)},
                  true,
                  "HIDDEN     "},
        LabelCase{"first_byte_zero_gives_empty_label",
                  {raw_entry("FILE    TXT", 0x20), raw_entry(std::string("\0ABEL      ", 11), 0x08)},
                  true,
                  ""},
        LabelCase{"nul_inside_ends_label", {raw_entry(std::string("AB\0DEFGHIJK", 11), 0x08)}, true, "AB"},
        LabelCase{"label_with_other_bits", {raw_entry("ARCHIVED   ", 0x28)}, true, "ARCHIVED   "},
        LabelCase{"label_and_directory_bits", {raw_entry("BOTH       ", 0x18)}, true, "BOTH       "},
        LabelCase{"long_name_entry_is_no_label", {raw_entry("Al\0o\0n\0g\0.\0", 0x0F)}, false, ""},
        LabelCase{"long_name_entry_with_high_bits", {raw_entry("Al\0o\0n\0g\0.\0", 0x4F)}, false, ""},
        LabelCase{"long_name_entry_after_label",
                  {raw_entry("REAL       ", 0x08), raw_entry("Al\0o\0n\0g\0.\0", 0x0F), raw_entry("LONG    TXT", 0x20)},
                  true,
                  "REAL       "}),
    CaseName());

// ---- Cluster transfers and the read cache -----------------------------------

// Every data cluster starts with its own number and is filled with its low byte,
// plus `salt`, so that each copy can be checked for where it came from.
ImageBuilder numbered(std::uint8_t salt = 0, TestGeometry g = geometry_1440k()) {
    ImageBuilder b(g);
    for (std::uint16_t c = 2; c < b.data_clusters() + 2; ++c) {
        std::uint8_t* p = b.cluster_bytes(c);
        std::fill_n(p, b.cluster_size(), static_cast<std::uint8_t>(c + salt));
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
    }
    return b;
}

::testing::AssertionResult holds_clusters(const std::vector<std::uint8_t>& dest, std::uint16_t first,
                                          std::uint16_t count, std::uint8_t salt = 0) {
    const std::size_t size = 512;  // the clusters of numbered()
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* p = dest.data() + i * size;
        const std::uint16_t c = static_cast<std::uint16_t>(first + i);
        if (p[0] != static_cast<std::uint8_t>(c) || p[1] != static_cast<std::uint8_t>(c >> 8) ||
            p[size - 1] != static_cast<std::uint8_t>(c + salt))
            return ::testing::AssertionFailure() << "cluster " << c << " holds the data of " << (p[0] | (p[1] << 8));
    }
    return ::testing::AssertionSuccess();
}

struct Transfer {
    std::uint16_t first, count;
    unsigned long seeks, reads;  // file requests this transfer makes
};

struct CacheCase {
    const char* name;
    bool with_cache;
    std::vector<Transfer> transfers;
};

class ReadCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(ReadCache, RequestsMadeOnTheImageFile) {
    const CacheCase& c = GetParam();
    UnitImage image(numbered(), 0, c.with_cache);
    image.load();
    for (const Transfer& t : c.transfers) {
        std::vector<std::uint8_t> dest(static_cast<std::size_t>(t.count) * 512 + 1, 0xEE);
        const ImageIoCounts before = image_io_counts;
        read_clusters(image.volume(), dest.data(), t.first, t.count);
        EXPECT_EQ(image_io_counts.seeks - before.seeks, t.seeks) << "reading " << t.count << " from " << t.first;
        EXPECT_EQ(image_io_counts.reads - before.reads, t.reads) << "reading " << t.count << " from " << t.first;
        EXPECT_TRUE(holds_clusters(dest, t.first, t.count));
        EXPECT_EQ(dest.back(), 0xEE) << "written past the request";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCache,
    ::testing::Values(
        // The first fill holds 8 clusters (4 KB), each fill that goes on
        // where the last one ended twice as many, up to the window's 64.
        // The image's first read holds clusters 2 to 10 already (its bytes
        // up to 21,504): a fill of those makes no request.
        CacheCase{"first_fill_then_held", true, {{2, 1, 1, 0}, {3, 1, 0, 0}, {9, 1, 0, 0}, {2, 8, 0, 0}}},
        CacheCase{"first_fill_past_the_first_read", true, {{11, 1, 1, 1}, {12, 1, 0, 0}, {18, 1, 0, 0}}},
        CacheCase{"fills_grow_while_the_reads_go_on",
                  true,
                  {{2, 1, 1, 0}, {10, 1, 0, 1}, {25, 1, 0, 0}, {26, 1, 0, 1}, {58, 1, 0, 1}, {121, 1, 0, 0},
                   {122, 1, 0, 1}, {185, 1, 0, 0}}},
        CacheCase{"refill_elsewhere_seeks", true, {{2, 1, 1, 0}, {70, 1, 1, 1}, {66, 1, 1, 1}}},
        CacheCase{"refill_elsewhere_keeps_the_size",
                  true,
                  {{2, 1, 1, 0}, {10, 1, 0, 1}, {300, 1, 1, 1}, {315, 1, 0, 0}, {316, 1, 0, 1}}},
        CacheCase{"ten_with_four_held", true, {{2, 1, 1, 0}, {6, 10, 0, 1}, {25, 1, 0, 0}, {5, 1, 1, 1}}},
        CacheCase{"hundred_past_capacity", true, {{2, 1, 1, 0}, {4, 100, 0, 1}, {9, 1, 0, 0}, {10, 1, 1, 1}}},
        CacheCase{"large_request_not_held", true, {{300, 100, 1, 1}, {300, 1, 1, 1}, {307, 1, 0, 0}}},
        CacheCase{"full_window_takes_the_cache", true, {{2, 64, 1, 1}, {66, 65, 0, 1}, {65, 1, 0, 0}}},
        CacheCase{"last_clusters_of_the_volume", true, {{2844, 1, 1, 1}, {2848, 1, 0, 0}, {2847, 2, 0, 0}}},
        CacheCase{"no_cache_every_read_direct", false, {{20, 1, 1, 1}, {21, 1, 0, 1}, {21, 1, 1, 1}, {22, 100, 0, 1}}},
        CacheCase{"no_cache_first_read_held", false, {{2, 1, 1, 0}, {3, 8, 0, 0}, {11, 2, 0, 1}}},
        CacheCase{"count_zero_does_nothing", true, {{2, 0, 0, 0}}}),
    CaseName());

TEST(ReadCacheFill, FirstFillSeeksToTheDataAreaBehindTheHeader) {
    for (std::size_t header : {std::size_t{0}, std::size_t{1234}}) {
        UnitImage image(numbered(), header);
        image.load();
        EXPECT_EQ(image.file().header_offset(), header);
        std::vector<std::uint8_t> dest(512);
        read_clusters(image.volume(), dest.data(), 2, 1);
        EXPECT_TRUE(holds_clusters(dest, 2, 1));
        // The first fill asks for 4 KB: 8 clusters from cluster 2.
        EXPECT_EQ(image.volume().cache.first_cluster, 2);
        EXPECT_EQ(image.volume().cache.held_clusters, 8);
    }
}

TEST(ReadCacheFill, FirstReadOnANewImageSeeks) {
    UnitImage first(numbered(0));
    UnitImage second(numbered(0x40));
    first.load();
    std::vector<std::uint8_t> dest(512);
    read_clusters(first.volume(), dest.data(), 2, 1);  // the file now stands at cluster 66
    first.close();
    second.load();
    const ImageIoCounts before = image_io_counts;
    read_clusters(second.volume(), dest.data(), 66, 1);
    EXPECT_EQ(image_io_counts.seeks - before.seeks, 1u);
    EXPECT_TRUE(holds_clusters(dest, 66, 1, 0x40));
}

// An image file cut inside the data area: a fill yields what the file holds.
std::vector<std::uint8_t> cut_after_clusters(std::size_t clusters) {
    const std::vector<std::uint8_t> full = numbered().image();
    return std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(16896 + clusters * 512));
}

TEST(ReadCacheFill, ShortFillThatCoversTheRequestSucceeds) {
    UnitImage image(cut_after_clusters(10));
    image.load();
    std::vector<std::uint8_t> dest(10 * 512);
    read_clusters(image.volume(), dest.data(), 2, 10);
    EXPECT_TRUE(holds_clusters(dest, 2, 10));
    read_clusters(image.volume(), dest.data(), 11, 1);
    EXPECT_TRUE(holds_clusters(dest, 11, 1));
}

TEST(ReadCacheImageError, ShortFillThatMissesTheRequestIsAnImageError) {
    UnitImage image(cut_after_clusters(10));
    image.load();
    std::vector<std::uint8_t> dest(11 * 512);
    EXPECT_EQ(fatal_error_of([&] { read_clusters(image.volume(), dest.data(), 2, 11); }), image_error);
}

TEST(ReadCacheImageError, ShortDirectReadIsAnImageError) {
    UnitImage image(cut_after_clusters(80));
    image.load();
    std::vector<std::uint8_t> dest(100 * 512);
    EXPECT_EQ(fatal_error_of([&] { read_clusters(image.volume(), dest.data(), 2, 100); }), image_error);
}

TEST(ReadCacheImageError, ClusterOutsideTheDataAreaIsAnImageError) {
    UnitImage image(numbered());
    for (std::uint16_t c : {0, 1, 2849}) {
        image.load();
        std::vector<std::uint8_t> dest(512);
        EXPECT_EQ(fatal_error_of([&] { read_clusters(image.volume(), dest.data(), c, 1); }), image_error) << c;
    }
}

// The image grows by the fill value from its end, whatever the length (a
// part of a page, pages, more than a single request takes on POSIX), and a
// write after it still lands where it is asked to.
TEST(ImageGrowth, FillFromTheEndLeavesTheRestAlone) {
    for (const std::uint64_t grow : {std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{2849 * 512 - 80 * 512},
                                     std::uint64_t{5 * 1024 * 1024 + 3}}) {
        SCOPED_TRACE(grow);
        const std::vector<std::uint8_t> start = cut_after_clusters(80);
        UnitImage image(start);
        image.load("r+b");
        ASSERT_TRUE(image.volume().source->append(0xF6, grow));
        const std::vector<std::uint8_t> data = pattern_bytes(512);
        write_clusters(image.volume(), data.data(), 3, 1);
        ASSERT_TRUE(image.volume().source->flush());

        std::vector<std::uint8_t> want = start;
        want.resize(start.size() + grow, 0xF6);
        std::copy(data.begin(), data.end(), want.begin() + 16896 + 512);
        EXPECT_TRUE(image.file_bytes() == want);
    }
}

// A read that the image's first read holds is answered from it, so a write
// there must reach it too, and a cut take away what lies past the new end.
TEST(ImageFirstRead, WritesAndCutsReachWhatItHolds) {
    UnitImage image(numbered(), 0, false);
    image.load("r+b");
    Volume& v = image.volume();
    const std::vector<std::uint8_t> data = pattern_bytes(1024, 9);
    const ImageIoCounts before = image_io_counts;
    ASSERT_TRUE(write_clusters(v, data.data(), 4, 2));
    std::vector<std::uint8_t> back(1024);
    read_clusters(v, back.data(), 4, 2);
    EXPECT_EQ(image_io_counts.reads - before.reads, 0u) << "held by the first read";
    EXPECT_EQ(back, data);

    // Cut inside cluster 5: what the first read held past it is no longer read.
    ASSERT_TRUE(v.source->cut(16896 + 3 * 512 + 100));
    ASSERT_TRUE(v.source->append(0xF6, 2 * 512 - 100));
    read_clusters(v, back.data(), 4, 2);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 612, back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + 612, back.end(), [](std::uint8_t b) { return b == 0xF6; }));
    EXPECT_TRUE(image.file_bytes() == [&] {
        std::vector<std::uint8_t> want = numbered().image();
        want.resize(16896 + 5 * 512);
        std::copy(data.begin(), data.begin() + 612, want.begin() + 16896 + 2 * 512);
        std::fill(want.begin() + 16896 + 3 * 512 + 100, want.end(), 0xF6);
        return want;
    }());
}

TEST(WriteClusters, ConsecutiveWritesSeekOnceAndLeaveTheCacheAlone) {
    ImageBuilder b = numbered();
    UnitImage image(b);
    image.load("r+b");
    std::vector<std::uint8_t> held(512);
    read_clusters(image.volume(), held.data(), 2, 1);

    const std::vector<std::uint8_t> data = pattern_bytes(5 * 512);
    const ImageIoCounts before = image_io_counts;
    write_clusters(image.volume(), data.data(), 100, 3);
    write_clusters(image.volume(), data.data() + 3 * 512, 103, 2);
    EXPECT_EQ(image_io_counts.seeks - before.seeks, 1u);
    EXPECT_EQ(image_io_counts.writes - before.writes, 2u);
    const std::vector<std::uint8_t> after = image.file_bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 16896 + 98 * 512));
    EXPECT_TRUE(std::equal(after.begin() + 16896 + 103 * 512, after.end(), b.bytes().begin() + 16896 + 103 * 512));
    // The reads of a list run never meet a write, so the cache is not touched.
    const ImageIoCounts read_before = image_io_counts;
    read_clusters(image.volume(), held.data(), 3, 1);
    EXPECT_EQ(image_io_counts.reads, read_before.reads);
    EXPECT_TRUE(holds_clusters(held, 3, 1));
}

}  // namespace
