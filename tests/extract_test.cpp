// Extraction of one file through the pool: the reads and writes it costs,
// small and short pools, damaged chains, the host file's times, and the names
// and directories that the image's entries become on the host.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/instrumentation.h"
#include "extract/entry.h"
#include "extract/extract_file.h"
#include "extract/outdir.h"
#include "image_builder.h"
#include "platform/host.h"
#include "temp_dir.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

constexpr std::uint16_t end_of_chain = 0xFFFF;

std::vector<std::uint16_t> run_of(std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(static_cast<std::uint16_t>(first + i));
    return v;
}

unsigned long refills_for(unsigned long clusters, unsigned long per_refill) {
    return (clusters + per_refill - 1) / per_refill;
}

TestGeometry geometry_with_cluster_sectors(std::uint8_t sectors) {
    TestGeometry g = geometry_1440k();
    g.sectors_per_cluster = sectors;
    return g;
}

// Every test leaves the pool's allocation as it found it, also when the whole
// binary runs in one process. The pool moves every byte: the host's own copy
// is left aside (its cases follow below).
class ExtractPoolTest : public ::testing::Test {
protected:
    void SetUp() override { host_copy_limits.allow_host_copy = false; }
    void TearDown() override {
        pool_allocation_limits = {};
        host_copy_limits = {};
        volume.reset();
    }
    // Opens the image file as the list and extract driver opens it before
    // its walk.
    void open_image_file(const std::string& path) {
        volume = open_volume(path, VolumeAccess::read, true, {}).volume;
        ASSERT_NE(volume, nullptr);
        image_io_counts = {};
        extract_counts = {};
    }
    // Writes the builder's image to a file and opens it.
    void open_as_current_image(const ImageBuilder& b, const std::string& path) {
        b.write(path);
        open_image_file(path);
    }
    EntryInfo root_entry(const std::string& full_name) const {
        const std::vector<std::uint8_t>& root = volume->root.bytes;
        for (std::size_t at = 0; at + dir_entry_bytes <= root.size(); at += dir_entry_bytes) {
            EntryInfo e;
            if (root[at] == 0) break;
            if (decode_entry(root.data() + at, e) && full_name == e.full_name) return e;
        }
        ADD_FAILURE() << "no root entry " << full_name;
        return {};
    }
    std::unique_ptr<Volume> volume;
    ExtractPool pool;
    TempDir dir;
    std::string image_path() const { return dir / "test.img"; }
    std::string out(const std::string& name) const { return dir / name; }
};

// ---- Reads and writes of files stored in one piece -------------------------

struct ContiguousCase {
    unsigned long clusters;
    std::uint32_t last_cluster_bytes;  // bytes of the file in its last cluster
};

class ExtractPoolContiguous : public ExtractPoolTest, public ::testing::WithParamInterface<ContiguousCase> {};

// With one block all 1024 slots lie next to each other: each refill of 1023
// clusters is one read, and what it filled goes out in one write.
TEST_P(ExtractPoolContiguous, OneBlockReadsAndWritesOncePerRefill) {
    const ContiguousCase c = GetParam();
    ImageBuilder b(geometry_1440k());
    const std::uint32_t size = static_cast<std::uint32_t>((c.clusters - 1) * 512 + c.last_cluster_bytes);
    const std::vector<std::uint8_t> data = pattern_bytes(size, 7);
    b.add_file(ImageBuilder::root, "BIG.DAT", data);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("BIG.DAT"), out("BIG.DAT"));

    const unsigned long refills = refills_for(c.clusters, 1023);
    EXPECT_TRUE(extract_counts.single_block);
    EXPECT_EQ(extract_counts.chunks, 16u);
    EXPECT_EQ(image_io_counts.reads, refills);
    EXPECT_EQ(image_io_counts.seeks, 1u) << "each read starts where the one before ended";
    EXPECT_EQ(extract_counts.host_writes, refills);
    EXPECT_EQ(read_file(out("BIG.DAT")), data);
}

// Separate chunks lie wherever malloc puts them: one read and one write per
// chunk at most, fewer where chunks happen to follow each other.
TEST_P(ExtractPoolContiguous, SeparateChunksReadAndWriteAtMostOncePerChunk) {
    const ContiguousCase c = GetParam();
    pool_allocation_limits.allow_single_block = false;
    ImageBuilder b(geometry_1440k());
    const std::uint32_t size = static_cast<std::uint32_t>((c.clusters - 1) * 512 + c.last_cluster_bytes);
    const std::vector<std::uint8_t> data = pattern_bytes(size, 8);
    b.add_file(ImageBuilder::root, "BIG.DAT", data);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("BIG.DAT"), out("BIG.DAT"));

    const unsigned long refills = refills_for(c.clusters, 1023);
    EXPECT_FALSE(extract_counts.single_block);
    EXPECT_EQ(extract_counts.chunks, 16u);
    EXPECT_GE(image_io_counts.reads, refills);
    EXPECT_LE(image_io_counts.reads, 16 * refills);
    EXPECT_GE(extract_counts.host_writes, refills);
    EXPECT_LE(extract_counts.host_writes, 16 * refills);
    EXPECT_EQ(read_file(out("BIG.DAT")), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtractPoolContiguous,
                         ::testing::Values(ContiguousCase{1000, 512}, ContiguousCase{1023, 1}, ContiguousCase{1024, 17},
                                           ContiguousCase{2046, 512}, ContiguousCase{2500, 300}));

// ---- A file whose clusters alternate between two areas ---------------------

struct AlternatingCase {
    std::size_t clusters;
    bool single_block;
};

class ExtractPoolAlternating : public ExtractPoolTest, public ::testing::WithParamInterface<AlternatingCase> {};

// No two clusters of the chain follow each other on the disk, so every
// cluster is a read of its own; in memory the slots still follow each other,
// so the writes go out in whole refills (or whole chunks).
TEST_P(ExtractPoolAlternating, OneReadPerClusterWritesInWholeChunks) {
    const AlternatingCase c = GetParam();
    pool_allocation_limits.allow_single_block = c.single_block;
    ImageBuilder b(geometry_1440k());
    std::vector<std::uint16_t> clusters;
    for (std::size_t i = 0; i < c.clusters; ++i)
        clusters.push_back(static_cast<std::uint16_t>((i % 2 ? 1500 : 200) + i / 2));
    const std::vector<std::uint8_t> data = pattern_bytes(c.clusters * 512 - 100, 9);
    b.add_file_at(ImageBuilder::root, "ALT.DAT", data, clusters);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("ALT.DAT"), out("ALT.DAT"));

    EXPECT_EQ(image_io_counts.reads, c.clusters);
    const unsigned long refills = refills_for(c.clusters, 1023);
    if (c.single_block) {
        EXPECT_EQ(extract_counts.host_writes, refills);
    } else {
        const unsigned long chunks_used = refills_for(c.clusters, 64);
        EXPECT_GE(extract_counts.host_writes, refills);
        EXPECT_LE(extract_counts.host_writes, chunks_used + refills);
    }
    EXPECT_EQ(read_file(out("ALT.DAT")), data);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExtractPoolAlternating,
                         ::testing::Values(AlternatingCase{300, true}, AlternatingCase{300, false},
                                           AlternatingCase{1100, true}, AlternatingCase{1100, false}));

// ---- Small files -----------------------------------------------------------

struct SmallCase {
    const char* label;
    std::uint32_t size;
    std::size_t clusters_stored;  // clusters the chain holds, whatever the size says
    unsigned long reads;
    unsigned long writes;
};

class ExtractPoolSmall : public ExtractPoolTest, public ::testing::WithParamInterface<SmallCase> {};

TEST_P(ExtractPoolSmall, WritesExactlyTheSize) {
    const SmallCase c = GetParam();
    ImageBuilder b(geometry_1440k());
    // The clusters are full of data beyond the size, so that a write of the
    // cluster's slack would show.
    const std::vector<std::uint8_t> stored = pattern_bytes(c.clusters_stored * 512, 11);
    const std::vector<std::uint16_t> clusters = run_of(40, c.clusters_stored);
    b.chain(clusters);
    b.write_clusters(clusters, stored);
    b.add_entry(ImageBuilder::root,
                ImageBuilder::make_entry("F.BIN", 0x20, clusters.empty() ? 0 : clusters[0], c.size));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("F.BIN"), out("F.BIN"));

    EXPECT_EQ(extract_counts.chunks, 1u) << "the pool is set up also for an empty file";
    EXPECT_EQ(image_io_counts.reads, c.reads);
    EXPECT_EQ(extract_counts.host_writes, c.writes);
    const std::vector<std::uint8_t> expected(stored.begin(), stored.begin() + c.size);
    EXPECT_EQ(read_file(out("F.BIN")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExtractPoolSmall,
    ::testing::Values(SmallCase{"empty_without_cluster", 0, 0, 0, 0}, SmallCase{"empty_with_a_chain", 0, 3, 0, 0},
                      SmallCase{"part_of_one_cluster", 300, 1, 1, 1}, SmallCase{"one_whole_cluster", 512, 1, 1, 1},
                      SmallCase{"multiple_of_cluster", 5 * 512, 5, 1, 1}, SmallCase{"slack_not_copied", 700, 2, 1, 1},
                      SmallCase{"chain_longer_than_size", 700, 6, 1, 1}),
    [](const ::testing::TestParamInfo<SmallCase>& i) { return std::string(i.param.label); });

// ---- Pools of very few slots -----------------------------------------------

struct TinyPoolCase {
    const char* label;
    std::uint8_t sectors_per_cluster;
    std::uint32_t size;
    bool allow_single_block;
    int max_chunks;
    unsigned long chunks;
};

class ExtractPoolTiny : public ExtractPoolTest, public ::testing::WithParamInterface<TinyPoolCase> {};

// A pool of one or two slots gets no run from the ordinary refill rule; it
// must still hand out the chain's clusters, in order, at every refill.
TEST_P(ExtractPoolTiny, DeliversEveryClusterOfTheChain) {
    const TinyPoolCase c = GetParam();
    pool_allocation_limits.allow_single_block = c.allow_single_block;
    pool_allocation_limits.max_chunks = c.max_chunks;
    ImageBuilder b(geometry_with_cluster_sectors(c.sectors_per_cluster));
    const std::vector<std::uint8_t> data = pattern_bytes(c.size, 13);
    // Stored in two pieces, so that a refill also has to follow a jump.
    const std::size_t n = (c.size + b.cluster_size() - 1) / b.cluster_size();
    std::vector<std::uint16_t> clusters = run_of(3, (n + 1) / 2);
    for (std::uint16_t k : run_of(20, n / 2)) clusters.push_back(k);
    b.add_file_at(ImageBuilder::root, "F.BIN", data, clusters);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("F.BIN"), out("F.BIN"));

    EXPECT_EQ(extract_counts.chunks, c.chunks);
    EXPECT_EQ(read_file(out("F.BIN")), data);
}

INSTANTIATE_TEST_SUITE_P(
    Pools, ExtractPoolTiny,
    ::testing::Values(TinyPoolCase{"two_slots_16k_below_one_cluster", 32, 10000, true, pool_max_slots, 1},
                      TinyPoolCase{"two_slots_16k_many_refills", 32, 5 * 16384 - 9, false, 1, 1},
                      TinyPoolCase{"two_slots_32k_below_one_cluster", 64, 20000, true, pool_max_slots, 2},
                      TinyPoolCase{"one_slot_32k_many_refills", 64, 5 * 32768 - 7, false, 1, 1},
                      TinyPoolCase{"two_one_slot_chunks_32k", 64, 5 * 32768, false, 2, 2},
                      TinyPoolCase{"four_slots_8k_one_chunk", 16, 9 * 8192 + 1, false, 1, 1}),
    [](const ::testing::TestParamInfo<TinyPoolCase>& i) { return std::string(i.param.label); });

// ---- Fewer chunks than wanted ----------------------------------------------

class ExtractPoolShort : public ExtractPoolTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExtractPoolShort, WorksWithTheChunksItGot) {
    const int max_chunks = GetParam();
    pool_allocation_limits.allow_single_block = false;
    pool_allocation_limits.max_chunks = max_chunks;
    ImageBuilder b(geometry_1440k());
    const std::vector<std::uint8_t> data = pattern_bytes(2000 * 512 - 3, 17);
    b.add_file(ImageBuilder::root, "BIG.DAT", data);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    extract_file(*volume, pool, root_entry("BIG.DAT"), out("BIG.DAT"));

    EXPECT_EQ(extract_counts.chunks, static_cast<unsigned long>(max_chunks));
    const unsigned long refills = refills_for(2000, 64ul * max_chunks - 1);
    EXPECT_GE(extract_counts.host_writes, refills);
    EXPECT_LE(extract_counts.host_writes, refills * max_chunks);
    // One chunk's slots always follow each other: one write per refill.
    if (max_chunks == 1) {
        EXPECT_EQ(extract_counts.host_writes, refills);
    }
    EXPECT_EQ(read_file(out("BIG.DAT")), data);
}

INSTANTIATE_TEST_SUITE_P(MaxChunks, ExtractPoolShort, ::testing::Values(1, 2, 3));

TEST_F(ExtractPoolTest, NoChunkAtAllIsAnInternalError) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "F.BIN", pattern_bytes(3000));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    const EntryInfo e = root_entry("F.BIN");
    const std::string host = out("F.BIN");
    pool_allocation_limits.allow_single_block = false;
    pool_allocation_limits.max_chunks = 0;
    const std::size_t descriptors = open_descriptor_count();
    EXPECT_EQ(fatal_error_of([&] { extract_file(*volume, pool, e, host); }), (FatalError{2, "Internal Error\n"}));
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the host file is left open";
    // The host file was created before the pool was wanted.
    ASSERT_TRUE(std::filesystem::exists(host));
    EXPECT_EQ(std::filesystem::file_size(host), 0u);
}

// An image error in the middle of a file ends the run with the host file
// closed and the pool freed.
TEST_F(ExtractPoolTest, ImageErrorInTheMiddleOfAFileClosesTheHostFile) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "F.BIN", pattern_bytes(200 * 512));
    const std::vector<std::uint8_t> full = b.image();
    write_file(image_path(), std::vector<std::uint8_t>(full.begin(), full.begin() + 16896 + 100 * 512));
    ASSERT_NO_FATAL_FAILURE(open_image_file(image_path()));
    const EntryInfo e = root_entry("F.BIN");
    pool_allocation_limits.allow_single_block = false;
    pool_allocation_limits.max_chunks = 1;  // 63 clusters a refill: the first is written, the second fails
    const std::size_t descriptors = open_descriptor_count();
    EXPECT_EQ(fatal_error_of([&] { extract_file(*volume, pool, e, out("F.BIN")); }),
              (FatalError{1, "Error in image file\n"}));
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the host file is left open";
    EXPECT_EQ(std::filesystem::file_size(out("F.BIN")), 63u * 512);
}

// ---- Chains that end before the size ----------------------------------------

struct DamagedChainCase {
    const char* label;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> fat;  // cluster -> value
    std::uint16_t first_cluster;
    std::uint32_t size;
    std::uint32_t data_bytes;  // leading bytes that come from the chain; the rest must be zeros
    bool warns;
};

class ExtractDamagedChain : public ExtractPoolTest, public ::testing::WithParamInterface<DamagedChainCase> {};

// The part of the file that the chain does not reach is zeros, never what the
// pool held before, and one warning names the file; extraction always ends.
TEST_P(ExtractDamagedChain, WritesTheSizeWithZerosForTheMissingPart) {
    const DamagedChainCase c = GetParam();
    ImageBuilder b(geometry_1440k());
    const std::vector<std::uint8_t> stored = pattern_bytes(200 * 512, 19);
    b.write_clusters(run_of(10, 200), stored);
    for (const auto& [cluster, value] : c.fat) b.set_fat(cluster, value);
    b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("BAD.DAT", 0x20, c.first_cluster, c.size));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    ::testing::internal::CaptureStderr();
    extract_file(*volume, pool, root_entry("BAD.DAT"), out("BAD.DAT"));
    const std::string err = ::testing::internal::GetCapturedStderr();

    // No host file grows past the volume's data area.
    std::vector<std::uint8_t> expected(std::min<std::uint32_t>(c.size, b.data_clusters() * 512u), 0);
    std::copy_n(stored.begin(), c.data_bytes, expected.begin());
    EXPECT_EQ(read_file(out("BAD.DAT")), expected);
    EXPECT_EQ(err,
              c.warns ? "warning: BAD.DAT: cluster chain ends before the file's size, rest filled with zeros\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ExtractDamagedChain,
    ::testing::Values(
        DamagedChainCase{"loop_of_two", {{10, 11}, {11, 10}}, 10, 5 * 512, 2 * 512, true},
        DamagedChainCase{"loop_onto_itself", {{10, 10}}, 10, 3 * 512, 512, true},
        DamagedChainCase{
            "loop_back_after_a_run", {{10, 11}, {11, 12}, {12, 13}, {13, 11}}, 10, 9 * 512 + 5, 4 * 512, true},
        DamagedChainCase{"loop_beyond_the_size", {{10, 11}, {11, 10}}, 10, 1024, 1024, false},
        DamagedChainCase{"ends_early", {{10, end_of_chain}}, 10, 3 * 512, 512, true},
        DamagedChainCase{"free_entry_in_chain", {{10, 11}, {11, 0}}, 10, 2 * 512 + 1, 2 * 512, true},
        DamagedChainCase{"link_past_the_volume", {{10, 0xF00}}, 10, 2 * 512, 512, true},
        DamagedChainCase{"first_cluster_zero", {}, 0, 1000, 0, true},
        DamagedChainCase{"first_cluster_reserved", {}, 1, 1000, 0, true},
        DamagedChainCase{"first_cluster_past_the_volume", {}, 4000, 1000, 0, true},
        DamagedChainCase{"first_cluster_end_mark", {}, 0xFFF8, 1000, 0, true},
        // Several refills and many zero pieces after the chain's end.
        DamagedChainCase{"long_file_short_chain",
                         {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, end_of_chain}},
                         10,
                         3000 * 512,
                         5 * 512,
                         true}),
    [](const ::testing::TestParamInfo<DamagedChainCase>& i) { return std::string(i.param.label); });

// A damaged size far beyond the volume, with no chain behind it: the host file
// gets no more than the volume's data area could hold, and the zeros are left
// as a hole, not written out byte by byte, so that a hostile image cannot fill
// the host's disk with them.
TEST_F(ExtractPoolTest, ZerosOfAnImpossibleSizeTakeNoDiskSpace) {
    ImageBuilder b(geometry_1440k());
    b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("HUGE.DAT", 0x20, 0, 0xFFFFFFF0u));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    ::testing::internal::CaptureStderr();
    extract_file(*volume, pool, root_entry("HUGE.DAT"), out("HUGE.DAT"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: HUGE.DAT: cluster chain ends before the file's size, rest filled with zeros\n");

    struct stat st {};
    ASSERT_EQ(stat(out("HUGE.DAT").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 2847u * 512);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
    std::FILE* f = std::fopen(out("HUGE.DAT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char head[4096];
    ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
    EXPECT_TRUE(std::all_of(head, head + sizeof head, [](unsigned char x) { return x == 0; }));
    std::fclose(f);
}

// ---- The host file ----------------------------------------------------------

// What may stand under an entry's name in the output tree before extraction.
enum class Existing { longer_file, read_only_file, link_to_a_file, dangling_link, link_to_a_directory, hard_link };

struct ExistingCase {
    const char* label;
    Existing kind;
    bool host_copy;
};

class ExtractOverExisting : public ExtractPoolTest, public ::testing::WithParamInterface<ExistingCase> {};

// The name gets a new file of its own: a file is not rewritten in place, and
// whatever a link or another hard link reaches keeps what it held.
TEST_P(ExtractOverExisting, NameGetsANewFileAndWhatItReachedIsUntouched) {
    const ExistingCase c = GetParam();
    host_copy_limits.allow_host_copy = c.host_copy;
    ImageBuilder b(geometry_1440k());
    const std::vector<std::uint8_t> data = pattern_bytes(700, 23);
    b.add_file(ImageBuilder::root, "F.TXT", data);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    namespace fs = std::filesystem;
    const std::string host = out("F.TXT"), other = out("other.txt");
    const std::vector<std::uint8_t> old = pattern_bytes(5000, 29);
    switch (c.kind) {
        case Existing::longer_file: write_file(host, old); break;
        case Existing::read_only_file:
            write_file(host, old);
            fs::permissions(host, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Existing::link_to_a_file:
            write_file(other, old);
            fs::create_symlink("other.txt", host);
            break;
        case Existing::dangling_link: fs::create_symlink("nowhere.txt", host); break;
        case Existing::link_to_a_directory:
            fs::create_directory(out("elsewhere"));
            fs::create_symlink("elsewhere", host);
            break;
        case Existing::hard_link:
            write_file(other, old);
            fs::create_hard_link(other, host);
            break;
    }

    extract_file(*volume, pool, root_entry("F.TXT"), host);

    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file of its own, not a link";
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(host), data);
    if (c.kind == Existing::link_to_a_file || c.kind == Existing::hard_link) {
        EXPECT_EQ(read_file(other), old) << "the file the link reached is untouched";
    }
    EXPECT_FALSE(fs::exists(out("nowhere.txt")));
    if (c.kind == Existing::link_to_a_directory) {
        EXPECT_TRUE(fs::is_empty(out("elsewhere")));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtractOverExisting,
                         ::testing::Values(ExistingCase{"longer_file", Existing::longer_file, true},
                                           ExistingCase{"longer_file_pool", Existing::longer_file, false},
                                           ExistingCase{"read_only_file", Existing::read_only_file, true},
                                           ExistingCase{"link_to_a_file", Existing::link_to_a_file, true},
                                           ExistingCase{"link_to_a_file_pool", Existing::link_to_a_file, false},
                                           ExistingCase{"dangling_link", Existing::dangling_link, true},
                                           ExistingCase{"link_to_a_directory", Existing::link_to_a_directory, true},
                                           ExistingCase{"hard_link", Existing::hard_link, true},
                                           ExistingCase{"hard_link_pool", Existing::hard_link, false}),
                         [](const ::testing::TestParamInfo<ExistingCase>& i) { return std::string(i.param.label); });

// The messages name the file as the image names it, not by the host path.
TEST_F(ExtractPoolTest, HostFileThatCannotBeCreatedIsNamedByItsImageName) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(100));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    const EntryInfo e = root_entry("DATA.BIN");
    std::filesystem::create_directory(out("is_a_dir"));
    for (const std::string& host : {out("missing/renamed.bin"), out("is_a_dir")}) {
        bool created = true;
        const Captured c = capture([&] { created = extract_file(*volume, pool, e, host); });
        EXPECT_FALSE(created) << host;
        EXPECT_EQ(c.err, "can't create DATA.BIN\n") << host;
    }
}

TEST_F(ExtractPoolTest, FailedWriteIsNamedByItsImageNameAndClosesTheHostFile) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(100));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    const EntryInfo e = root_entry("DATA.BIN");
    // A disk that is full after 50 bytes of the file.
    const std::size_t descriptors = open_descriptor_count();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const FatalError error = fatal_error_of([&] { extract_file(*volume, pool, e, out("DATA.BIN")); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, (FatalError{1, "can't write DATA.BIN\n"}));
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the host file is left open";
}

// A pipe (or a device) under the name is neither removed nor written into:
// writing would hand the data to whatever reads there, or wait for a reader
// for ever.
TEST_F(ExtractPoolTest, PipeUnderTheNameIsLeftAloneAndCannotBeCreated) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(100));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    const EntryInfo e = root_entry("DATA.BIN");
    const std::string pipe = out("DATA.BIN");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    bool created = true;
    const Captured c = capture([&] { created = extract_file(*volume, pool, e, pipe); });
    EXPECT_FALSE(created);
    EXPECT_EQ(c.err, "can't create DATA.BIN\n");
    struct stat st {};
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

class ExtractFileFullDeathTest : public ExtractPoolTest, public ::testing::WithParamInterface<bool> {};

// A host file that may grow no further than 1000 bytes, as on a full disk:
// the write fails in both ways of copying, the host's and the pool's.
TEST_P(ExtractFileFullDeathTest, FailedWriteIsNamedByItsImageName) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(3000));
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));
    const EntryInfo e = root_entry("DATA.BIN");
    const std::string host = out("DATA.BIN");
    const bool host_copy = GetParam();
    const auto extract_into_a_full_disk = [&] {
        host_copy_limits.allow_host_copy = host_copy;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            extract_file(*volume, pool, e, host);
        } catch (const FatalError& error) {
            print_fatal(error);
            std::exit(error.exit_code);
        }
    };
    EXPECT_EXIT(extract_into_a_full_disk(), ::testing::ExitedWithCode(1), "^can't write DATA.BIN\n$");
}

INSTANTIATE_TEST_SUITE_P(Copies, ExtractFileFullDeathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "host" : "pool");
                         });

// ---- The host file's times --------------------------------------------------

DosStamp stamp_of(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

struct TimeCase {
    const char* label;
    const char* tz;
    DosStamp stamp;
    std::time_t expected;  // 0: the entry's times are not valid, the writing's time stays
};

class ExtractFileTime : public ExtractPoolTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ExtractFileTime, ModificationTimeIsTheEntrysLocalTime) {
    const TimeCase c = GetParam();
    setenv("TZ", c.tz, 1);
    tzset();
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "F.TXT", pattern_bytes(10), c.stamp);
    ASSERT_NO_FATAL_FAILURE(open_as_current_image(b, image_path()));

    const std::time_t before = std::time(nullptr);
    extract_file(*volume, pool, root_entry("F.TXT"), out("F.TXT"));
    const std::time_t after = std::time(nullptr);

    struct stat st {};
    ASSERT_EQ(stat(out("F.TXT").c_str(), &st), 0);
    if (c.expected != 0) {
        EXPECT_EQ(st.st_mtim.tv_sec, c.expected);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_GE(st.st_atim.tv_sec, before - 1) << "the access time is kept, not set from the entry";
    } else {
        // File times and time() come from clocks that may stand up to a
        // second apart; a time taken from an invalid entry would be years off.
        EXPECT_GE(st.st_mtim.tv_sec, before - 1);
        EXPECT_LE(st.st_mtim.tv_sec, after + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, ExtractFileTime,
    ::testing::Values(
        // Expected values are the UTC instants of the local wall-clock times.
        TimeCase{"utc_summer", "UTC", stamp_of(2021, 7, 15, 12, 34, 56), 1626352496},
        TimeCase{"berlin_summer", "Europe/Berlin", stamp_of(2021, 7, 15, 12, 34, 56), 1626352496 - 7200},
        TimeCase{"berlin_winter", "Europe/Berlin", stamp_of(2021, 1, 15, 12, 34, 56), 1610714096 - 3600},
        TimeCase{"new_york_summer", "America/New_York", stamp_of(2021, 7, 15, 12, 34, 56), 1626352496 + 4 * 3600},
        TimeCase{"first_dos_day", "UTC", stamp_of(1980, 1, 1, 0, 0, 0), 315532800},
        TimeCase{"leap_day", "UTC", stamp_of(2020, 2, 29, 23, 59, 58), 1583020798},
        TimeCase{"date_word_zero", "UTC", DosStamp{0, 0}, 0},
        TimeCase{"month_thirteen", "UTC", stamp_of(2021, 13, 1, 0, 0, 0), 0},
        TimeCase{"day_zero", "UTC", stamp_of(2021, 5, 0, 0, 0, 0), 0},
        TimeCase{"february_thirtieth", "UTC", stamp_of(2020, 2, 30, 0, 0, 0), 0},
        TimeCase{"leap_day_of_common_year", "UTC", stamp_of(2021, 2, 29, 0, 0, 0), 0},
        TimeCase{"april_thirty_first", "UTC", stamp_of(2021, 4, 31, 0, 0, 0), 0},
        TimeCase{"hour_twenty_four", "UTC", stamp_of(2021, 5, 5, 24, 0, 0), 0},
        TimeCase{"minute_sixty", "UTC", stamp_of(2021, 5, 5, 10, 60, 0), 0},
        TimeCase{"second_sixty", "UTC", stamp_of(2021, 5, 5, 10, 0, 60), 0}),
    [](const ::testing::TestParamInfo<TimeCase>& i) { return std::string(i.param.label); });

// ---- The host's own copy against the pool -------------------------------------

struct CopyCase {
    const char* label;
    std::uint8_t sectors_per_cluster;
    std::size_t header_bytes;  // in front of the boot sector; most put the data off any block boundary
    // Stores F.BIN in the builder: well-formed, or with a damaged chain.
    std::function<void(ImageBuilder&)> store;
    bool data_from_the_chain;  // whether any of the file's bytes come from its clusters
};

std::function<void(ImageBuilder&)> stored_whole(std::size_t size) {
    return [size](ImageBuilder& b) { b.add_file(ImageBuilder::root, "F.BIN", pattern_bytes(size, 31)); };
}

std::function<void(ImageBuilder&)> stored_in(std::vector<std::uint16_t> clusters, std::size_t size) {
    return [clusters, size](ImageBuilder& b) {
        b.add_file_at(ImageBuilder::root, "F.BIN", pattern_bytes(size, 37), clusters);
    };
}

// Clusters 10 to 209 hold data; the FAT gets the given links, the entry the size.
std::function<void(ImageBuilder&)> damaged(std::vector<std::pair<std::uint16_t, std::uint16_t>> fat,
                                           std::uint16_t first, std::uint32_t size) {
    return [fat, first, size](ImageBuilder& b) {
        b.write_clusters(run_of(10, 200), pattern_bytes(200 * b.cluster_size(), 41));
        for (const auto& [cluster, value] : fat) b.set_fat(cluster, value);
        b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("F.BIN", 0x20, first, size));
    };
}

std::vector<std::uint16_t> alternating(std::size_t count) {
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(static_cast<std::uint16_t>((i % 2 ? 1500 : 200) + i / 2));
    return v;
}

std::vector<std::uint16_t> two_pieces(std::uint16_t first, std::size_t a, std::uint16_t second, std::size_t b) {
    std::vector<std::uint16_t> v = run_of(first, a);
    for (std::uint16_t c : run_of(second, b)) v.push_back(c);
    return v;
}

struct ExtractedFile {
    std::vector<std::uint8_t> bytes;
    std::time_t mtime = 0;
    std::string err;
    unsigned long host_copies = 0;
};

class ExtractHostCopy : public ExtractPoolTest, public ::testing::WithParamInterface<CopyCase> {
protected:
    ExtractedFile extract(bool host_copy, const std::string& name) {
        host_copy_limits.allow_host_copy = host_copy;
        extract_counts = {};
        ::testing::internal::CaptureStderr();
        extract_file(*volume, pool, root_entry("F.BIN"), out(name));
        ExtractedFile f;
        f.err = ::testing::internal::GetCapturedStderr();
        f.bytes = read_file(out(name));
        struct stat st {};
        EXPECT_EQ(stat(out(name).c_str(), &st), 0);
        f.mtime = st.st_mtime;
        f.host_copies = extract_counts.host_copies;
        return f;
    }
};

// Whichever way the bytes go, the host file is the same: bytes, zeros after
// a chain that gives out, warning and time.
TEST_P(ExtractHostCopy, GivesTheSameFileAsThePool) {
    const CopyCase c = GetParam();
    setenv("TZ", "UTC", 1);
    tzset();
    ImageBuilder b(geometry_with_cluster_sectors(c.sectors_per_cluster));
    c.store(b);
    b.write(image_path(), c.header_bytes);
    ASSERT_NO_FATAL_FAILURE(open_image_file(image_path()));
    ASSERT_EQ(static_cast<FlatFileSource&>(*volume->source).header_offset(), c.header_bytes);

    const ExtractedFile copied = extract(true, "copied");
    const ExtractedFile pooled = extract(false, "pooled");

    EXPECT_TRUE(copied.bytes == pooled.bytes) << copied.bytes.size() << " bytes against " << pooled.bytes.size();
    EXPECT_EQ(copied.mtime, pooled.mtime);
    EXPECT_EQ(copied.mtime, 763740316) << "15 March 1994, 14:05:16, the builder's stamp";
    EXPECT_EQ(copied.err, pooled.err);
    EXPECT_EQ(pooled.host_copies, 0u);
#if defined(__linux__)
    // Image and host files lie in one file system, which Linux copies within.
    if (c.data_from_the_chain) {
        EXPECT_GT(copied.host_copies, 0u) << "the host copied";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExtractHostCopy,
    ::testing::Values(
        CopyCase{"empty", 1, 0, stored_whole(0), false}, CopyCase{"part_of_one_cluster", 1, 0, stored_whole(300), true},
        CopyCase{"whole_clusters", 1, 0, stored_whole(5 * 512), true},
        CopyCase{"one_piece_behind_a_1234_byte_header", 1, 1234, stored_whole(70000), true},
        CopyCase{"one_piece_behind_a_512_byte_header", 1, 512, stored_whole(70001), true},
        CopyCase{"longer_than_the_pool", 1, 0, stored_whole(2500 * 512 - 300), true},
        CopyCase{"alternating_clusters", 1, 7, stored_in(alternating(300), 300 * 512 - 100), true},
        CopyCase{"two_pieces_of_32k_clusters", 64, 0, stored_in(two_pieces(3, 3, 20, 2), 5 * 32768 - 7), true},
        CopyCase{"two_pieces_of_8k_clusters", 16, 3, stored_in(two_pieces(3, 5, 40, 4), 9 * 8192 + 1), true},
        CopyCase{"chain_longer_than_the_size", 1, 0, damaged({{10, 11}, {11, 12}, {12, 0xFFFF}}, 10, 700), true},
        CopyCase{"chain_ends_early", 1, 0,
                 damaged({{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 0xFFFF}}, 10, 3000 * 512), true},
        CopyCase{"loop_back_after_a_run", 1, 1234, damaged({{10, 11}, {11, 12}, {12, 13}, {13, 11}}, 10, 9 * 512 + 5),
                 true},
        CopyCase{"free_entry_in_chain", 1, 0, damaged({{10, 11}, {11, 0}}, 10, 2 * 512 + 1), true},
        CopyCase{"no_first_cluster", 1, 0, damaged({}, 0, 1000), false},
        CopyCase{"first_cluster_past_the_volume", 1, 0, damaged({}, 4000, 1000), false}),
    [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.label); });

class ExtractShortImage : public ExtractPoolTest, public ::testing::WithParamInterface<bool> {};

// The image file ends inside the file's last cluster, after the bytes the file
// needs: the pool reads whole clusters and stops the run there, and the
// host's copy, which could take the bytes, stops it the same way.
TEST_P(ExtractShortImage, ClusterCutShortByTheImagesEndIsAnImageError) {
    ImageBuilder b(geometry_1440k());
    b.add_file_at(ImageBuilder::root, "F.BIN", pattern_bytes(700, 43), {40, 41});
    std::vector<std::uint8_t> bytes = b.image();
    bytes.resize(b.data_offset() + 39 * 512 + 300);  // cluster 41 holds 300 of its 512 bytes
    write_file(image_path(), bytes);
    ASSERT_NO_FATAL_FAILURE(open_image_file(image_path()));
    const EntryInfo e = root_entry("F.BIN");
    const std::string host = out("F.BIN");
    const bool host_copy = GetParam();
    host_copy_limits.allow_host_copy = host_copy;
    EXPECT_EQ(fatal_error_of([&] { extract_file(*volume, pool, e, host); }), (FatalError{1, "Error in image file\n"}));
}

INSTANTIATE_TEST_SUITE_P(Copies, ExtractShortImage, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "host" : "pool");
});

// ---- Names from the image on the host ---------------------------------------

struct SafeNameCase {
    const char* image_name;
    const char* host_name;
};

class ExtractHostSafeName : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(ExtractHostSafeName, NeverLeavesItsDirectory) {
    EXPECT_EQ(host_safe_name(GetParam().image_name), GetParam().host_name);
}

INSTANTIATE_TEST_SUITE_P(Names, ExtractHostSafeName,
                         ::testing::Values(SafeNameCase{"README.TXT", "README.TXT"}, SafeNameCase{"", "_"},
                                           SafeNameCase{".", "_"}, SafeNameCase{"..", "__"}, SafeNameCase{"...", "..."},
                                           SafeNameCase{"../X.TXT", ".._X.TXT"}, SafeNameCase{"/", "_"},
                                           SafeNameCase{"A/B.C", "A_B.C"},
                                           SafeNameCase{"A\\B.C", host_name_char_forbidden('\\') ? "A_B.C" : "A\\B.C"},
                                           SafeNameCase{"\x1b[2J", "_[2J"}, SafeNameCase{"A\x7F.\x01", "A_._"},
                                           // Code page 437 to UTF-8: Θ and ╔.
                                           SafeNameCase{"\xE9T\xC9.TXT", "\xCE\x98T\xE2\x95\x94.TXT"},
                                           SafeNameCase{".TXT", ".TXT"}));

struct OutputPathCase {
    const char* argument;
    const char* stored;
};

class ExtractOutputPath : public ::testing::TestWithParam<OutputPathCase> {};

TEST_P(ExtractOutputPath, EndsInASeparator) { EXPECT_EQ(output_directory(GetParam().argument), GetParam().stored); }

INSTANTIATE_TEST_SUITE_P(Arguments, ExtractOutputPath,
                         ::testing::Values(OutputPathCase{"out/", "out/"}, OutputPathCase{"./out", "./out/"},
                                           OutputPathCase{"/", "/"}, OutputPathCase{"/tmp/a b/c", "/tmp/a b/c/"},
                                           OutputPathCase{"", ""}));

TEST(ExtractOutputPathLength, ArgumentOfAnyLengthIsKeptWhole) {
    std::string long_path = "/";
    for (int i = 0; i < 60; ++i) long_path += "level" + std::to_string(i) + "/";
    EXPECT_EQ(output_directory(long_path.substr(0, long_path.size() - 1).c_str()), long_path);
}

// The stack follows the walk at every depth and creates each level once, for
// the first file that needs it; a sibling is created in its turn.
TEST(ExtractDirStack, CreatesPendingLevelsOnceAtAnyDepth) {
    TempDir dir;
    OutputTree tree(output_directory(dir.str().c_str()));
    std::string expected = tree.output_path();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "D" + std::to_string(i);
        tree.push(name.c_str());
        expected += name + "/";
    }
    EXPECT_EQ(tree.path(), expected);
    tree.make_pending_dirs();
    EXPECT_TRUE(std::filesystem::is_directory(expected));

    // Levels already made are not made again: with level 0 taken away, only
    // the new sibling below it is attempted, and it cannot be made.
    for (int i = 0; i < 19; ++i) tree.pop();
    tree.push("SIB");
    std::filesystem::remove_all(dir.path / "D0");
    tree.make_pending_dirs();
    EXPECT_FALSE(std::filesystem::exists(dir.path / "D0"));

    tree.pop();
    tree.pop();
    tree.push("E0");
    tree.push("..");
    tree.push("A/B");
    tree.make_pending_dirs();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "E0" / "__" / "A_B"));
    EXPECT_EQ(tree.path(), tree.output_path() + "E0/__/A_B/");
}

}  // namespace
