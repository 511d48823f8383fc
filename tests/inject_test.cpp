// Injection inside the test process: the host search's records, the
// allocation of one file's chain, its directory entry and its data, and the
// per-image driver's growth of the image file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/instrumentation.h"
#include "cli/run.h"
#include "image_builder.h"
#include "inject/host_search.h"
#include "inject/inject_file.h"
#include "inject/inject_image.h"
#include "temp_dir.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

// The first byte is the low one: C8 73 reads as 0x73C8. Reading byte by byte keeps the tests free
// of the host's byte order and of alignment, as entry fields sit at arbitrary offsets in a buffer.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift, so a high byte of 0x80 or more does not run into the
// sign bit of an int. A size of 600 is stored as 58 02 00 00.
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }

// The length is given because the name field has no terminating zero. The padding blanks stay in
// the result, so expected names are written out to 11 characters.
std::string name11(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 11); }

// Eight sectors of 512 bytes make a cluster of 4096, so 16 clusters come to exactly 65536 bytes,
// which the allocation cases use to test the limit of one run.
TestGeometry geometry_4k_clusters() {
    TestGeometry g = geometry_1440k();
    g.sectors_per_cluster = 8;
    return g;
}

// Sixteen entries of 32 bytes fill one 512-byte sector. So small a root can be filled completely
// by a case, and its last entry has no neighbour behind it.
TestGeometry geometry_root16() {
    TestGeometry g = geometry_1440k();
    g.root_entries = 16;
    return g;
}

// The first match of a host search, as the driver hands it on.
FindRecord found(const std::string& pattern) {
    // With no match the expectation is recorded as failed, but the function still returns the
    // record and the caller goes on with it, so a second failure after this message is usually a
    // consequence of it.
    FindRecord r;
    EXPECT_TRUE(find_first_host(pattern, false, r)) << "nothing matches " << pattern;
    return r;
}

std::vector<FindRecord> all_found(const std::string& pattern) {
    std::vector<FindRecord> out;
    FindRecord r;
    // The record is both the result and the position of the search: find_next_host continues from
    // r, so each match is copied out before r is advanced. The false argument leaves directories
    // out.
    for (bool found = find_first_host(pattern, false, r); found; found = find_next_host(r)) out.push_back(r);
    return out;
}

// An image built in memory, opened for update as the current image, and a
// host directory next to it for the files to inject.
class Injecting : public testing::Test {
protected:
    // Everything a test wants in the image has to be put into the builder before this call. A
    // second call replaces the previous image, which the tests with a loop over cases use, and
    // pointers from entry() into the old volume are invalid after it. The update mode is needed
    // because injection writes clusters to the file.
    void open(const ImageBuilder& b) {
        image_ = std::make_unique<UnitImage>(b);
        image_->load("r+b");
    }
    std::string host(const std::string& name) const { return host_dir_ / name; }
    // The trailing slash belongs to the value: inject_file gets this folder as a prefix, and the
    // expected messages join it directly to the host name.
    std::string host_folder() const { return host_dir_.str() + "/"; }
    // The content depends on the seed, so files written with different seeds can be told apart
    // when their clusters are read back. The returned bytes are what the image must hold later.
    std::vector<std::uint8_t> put(const std::string& name, std::size_t bytes, unsigned seed = 7) {
        std::vector<std::uint8_t> data = pattern_bytes(bytes, seed);
        write_file(host(name), data);
        return data;
    }
    // inject_file on the host file `name`, with what it printed.
    InjectResult inject(const std::string& name, Captured* printed = nullptr) {
        // The record comes from a real search, so its size, stamps and short name are those of the
        // host file at this moment. Tests that need a record that disagrees with the file call the
        // other overload.
        return inject(found(host(name)), printed);
    }
    InjectResult inject(const FindRecord& r, Captured* printed = nullptr) {
        // The start value is a failure, so a success seen by a test has to come from inject_file
        // itself.
        InjectResult result = InjectResult::image_failed;
        const Captured c =
            capture([&] { result = inject_file(image_->volume(), run_buffer_, r, host_folder(), false); });
        if (printed) *printed = c;
        return result;
    }
    // This points into the root directory held in memory, not into the image file. Changes by
    // inject_file are seen here without the directory having been stored, and tests that compare
    // need a copy taken beforehand.
    std::uint8_t* entry(std::size_t i) { return &image_->volume().root.bytes[i * 32]; }
    std::vector<std::uint16_t> chain_from(std::uint16_t c) const {
        std::vector<std::uint16_t> out;
        // Clusters count from 2, and values from 0xFFF0 up are marks, not links. The bound of 5000
        // is above the 2847 data clusters of the 1440K volume, so a chain that loops ends there
        // and then fails the check for the end mark. A start cluster of 0 gives an empty chain and
        // fails the same check.
        while (c >= 2 && c < 0xFFF0 && out.size() < 5000) {
            out.push_back(c);
            c = image_->volume().fat.entries[c];
        }
        EXPECT_EQ(c, 0xFFFF) << "a new chain ends with 0xFFFF";
        return out;
    }
    // The bytes of the given clusters as the image file holds them now.
    std::vector<std::uint8_t> clusters_on_disk(const std::vector<std::uint16_t>& clusters) const {
        // The file is read afresh for each call, so this shows what has reached the disk, unlike
        // entry() and chain_from(), which look at the volume in memory.
        const std::vector<std::uint8_t> file = image_->file_bytes();
        std::vector<std::uint8_t> out;
        for (std::uint16_t c : clusters) {
            const VolumeGeometry& g = image_->volume().geometry;
            // Cluster 2 is the first one of the data area, hence the subtraction. On a 1440K
            // volume the data begins at byte 16896, so cluster 10 lies at 16896 + 8 * 512 = 20992,
            // after any header in front of the volume.
            const std::size_t at =
                image_->file().header_offset() + g.data_offset + (c - 2u) * static_cast<std::size_t>(g.cluster_size);
            out.insert(out.end(), file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(at + g.cluster_size));
        }
        return out;
    }
    // The number of free bytes is the one after the injection, so callers pass the free space that
    // is left once the file's clusters are taken.
    std::string message(const std::string& name, std::uint32_t free) const {
        return "inject file " + host_folder() + name + " inject, " + std::to_string(free) + " free on image\n";
    }
    // The line on standard error for a file that is passed over.
    std::string refusal(const std::string& name, const std::string& reason) const {
        return "can't inject " + host_folder() + name + ": " + reason + "\n";
    }

    TempDir host_dir_;
    std::unique_ptr<UnitImage> image_;
    // One vector is handed to every inject_file call of a test, so several injections in a row run
    // with the same buffer, as opposed to a fresh one each time.
    std::vector<std::uint8_t> run_buffer_;
};

// GoogleTest builds the test's name from this string, so each `what` must be unique within its
// suite and consist of letters, digits and underscores.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.what;
}

// Short names in test listings instead of the bytes of each case.
template <class Case>
void print_case(const Case& c, std::ostream* os) {
    *os << c.what;
}

// ---- The allocator: runs and chains -------------------------------------------

struct AllocationCase {
    const char* what;
    TestGeometry geometry;
    std::vector<std::uint16_t> in_use;  // clusters taken before the file comes
    std::size_t size;
    std::vector<std::uint16_t> chain;  // expected, in order
    // A run is a stretch of neighbouring clusters written with one request. It ends at a gap in
    // the free clusters or at the size limit of a request, whichever comes first.
    unsigned runs;                     // one image write per run
};

// Both ends are included: range(2, 4) is 2, 3, 4. The counter is wider than the cluster number,
// because a 16-bit one would wrap to 0 after 65535 and the loop would not end for that last value.
std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> v;
    for (std::uint32_t c = first; c <= last; ++c) v.push_back(static_cast<std::uint16_t>(c));
    return v;
}

std::vector<std::uint16_t> join(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GoogleTest finds this overload by the argument's type and uses it to print the parameter. One
// such function is needed for each case type, since the template print_case is not looked up by
// itself.
void PrintTo(const AllocationCase& c, std::ostream* os) { print_case(c, os); }

class Allocation : public Injecting, public testing::WithParamInterface<AllocationCase> {};

TEST_P(Allocation, ChainRunsAndData) {
    const AllocationCase& c = GetParam();
    ImageBuilder b(c.geometry);
    // Any nonzero FAT entry makes a cluster unavailable. 0xFFF7 is the mark of a bad cluster, so
    // it belongs to no chain and needs no directory entry to go with it.
    for (std::uint16_t u : c.in_use) b.set_fat(u, 0xFFF7);
    open(b);
    const std::vector<std::uint16_t> before = image_->volume().fat.entries;
    const std::vector<std::uint8_t> data = put("file.bin", c.size);

    // The counters are shared by the whole process and keep counting, so the test takes a copy and
    // compares differences. It is taken after open() and put(), which leaves the reads of loading
    // the image out of the result.
    const ImageIoCounts io = image_io_counts;
    Captured printed;
    ASSERT_EQ(inject("file.bin", &printed), InjectResult::injected);
    EXPECT_EQ(image_io_counts.writes - io.writes, c.runs) << "one write request per run";
    EXPECT_EQ(image_io_counts.reads - io.reads, 0u) << "injection reads nothing of the image";

    EXPECT_EQ(name11(entry(0)), "FILE    BIN");
    EXPECT_EQ(le32(entry(0) + 28), c.size);
    EXPECT_EQ(le16(entry(0) + 26), c.chain.front());
    EXPECT_EQ(chain_from(c.chain.front()), c.chain);
    for (std::size_t k = 0; k < before.size(); ++k)
        if (std::find(c.chain.begin(), c.chain.end(), k) == c.chain.end()) {
            // The entries outside the new chain must keep their values, the 0xFFF7 marks among
            // them. ASSERT stops at the first difference instead of reporting thousands of
            // entries.
            ASSERT_EQ(image_->volume().fat.entries[k], before[k]) << "FAT entry " << k << " is not the file's";
        }

    std::vector<std::uint8_t> on_disk = clusters_on_disk(c.chain);
    ASSERT_EQ(on_disk.size(), c.chain.size() * image_->volume().geometry.cluster_size);
    // The clusters are longer than the file unless its size is a multiple of the cluster size. The
    // tail is cut off before the comparison; its content is checked by the test on bytes past the
    // host data.
    on_disk.resize(c.size);
    EXPECT_TRUE(on_disk == data) << "the file's bytes in its clusters";
    EXPECT_EQ(printed.out, message("file.bin", free_bytes(image_->volume())));
}

// The sizes pin the limit of one write: 127 * 512 = 65024 bytes go out in one request, while 65536
// bytes in 4K clusters need two. 70000 bytes take 137 clusters, 2 to 138, and so a second run.
// With clusters 2, 4 and 6 taken, 1536 bytes land in 3, 5 and 7, and no two of them are
// neighbours, which makes three runs.
const AllocationCase allocation_cases[] = {
    {"AfterClustersInUse", geometry_1440k(), range(2, 9), 3000, range(10, 15), 1},
    {"TwoRunsOnAnEmptyVolume", geometry_1440k(), {}, 70000, range(2, 138), 2},
    {"ExactlyOneFullRun", geometry_1440k(), {}, 127 * 512, range(2, 128), 1},
    {"OneClusterPastAFullRun", geometry_1440k(), {}, 127 * 512 + 1, range(2, 129), 2},
    {"AroundTakenClusters", geometry_360k(), join(range(2, 4), range(7, 19)), 4000, {5, 6, 20, 21}, 2},
    {"SixtyFiveClustersOf1K", geometry_360k(), {}, 65 * 1024, range(2, 66), 2},
    {"SixteenClustersOf4K", geometry_4k_clusters(), {}, 16 * 4096, range(2, 17), 2},
    {"GapOfOneBetweenRuns", geometry_1440k(), {2, 4, 6}, 1536, {3, 5, 7}, 3},
};

INSTANTIATE_TEST_SUITE_P(Runs, Allocation, testing::ValuesIn(allocation_cases), case_name<AllocationCase>);

// ---- Slots and end marks --------------------------------------------------------

std::vector<std::uint8_t> file_entry(int i) {
    // The number in the name keeps the entries distinct, and start cluster and size are 0, so a
    // root can be filled with them without touching the FAT.
    return ImageBuilder::make_entry("F" + std::to_string(i) + ".TXT", 0x20, 0, 0);
}

// An entry behind the end mark that still holds an old file's bytes.
std::vector<std::uint8_t> leftover_entry() {
    std::vector<std::uint8_t> e = ImageBuilder::make_entry("LEFTOVER.TXT", 0x20, 77, 12345);
    // Bytes 12 to 21 lie between the attribute and the time stamp. Values from 0xCC to 0xD5 make
    // it visible whether these bytes were cleared in a slot that is taken, or left alone in one
    // that is not.
    for (int k = 12; k < 22; ++k) e[k] = static_cast<std::uint8_t>(0xC0 + k);
    return e;
}

std::vector<std::uint8_t> deleted(std::vector<std::uint8_t> e) {
    // 0xE5 in the first byte marks an entry as deleted; the other 31 bytes stay as they were, as
    // on a real disk, so a slot being reused still carries old data.
    e[0] = 0xE5;
    return e;
}

struct SlotCase {
    const char* what;
    TestGeometry geometry;
    std::vector<std::vector<std::uint8_t>> entries;  // from entry 0 on; an empty one is all zeros
    int slot;                                        // -1: no slot, nothing injected
    // True when the file takes the slot that held the end mark and another entry follows. The next
    // entry then has to become the new end.
    bool end_mark_moves;
};

std::vector<std::vector<std::uint8_t>> used(int n) {
    std::vector<std::vector<std::uint8_t>> v;
    for (int i = 0; i < n; ++i) v.push_back(file_entry(i));
    return v;
}

// The vector is taken by value and returned, so calls can be nested in the case table. An empty
// element, written {}, becomes 32 zero bytes in the test, which is an end mark.
std::vector<std::vector<std::uint8_t>> with(std::vector<std::vector<std::uint8_t>> v,
                                            std::initializer_list<std::vector<std::uint8_t>> more) {
    v.insert(v.end(), more);
    return v;
}

std::vector<std::vector<std::uint8_t>> replace(std::vector<std::vector<std::uint8_t>> v, std::size_t i,
                                               std::vector<std::uint8_t> e) {
    // The index must lie within the vector, as nothing is checked here: used(10) allows 0 to 9.
    v[i] = std::move(e);
    return v;
}

void PrintTo(const SlotCase& c, std::ostream* os) { print_case(c, os); }

class Slots : public Injecting, public testing::WithParamInterface<SlotCase> {};

TEST_P(Slots, EntryTakenAndEndMark) {
    const SlotCase& c = GetParam();
    ImageBuilder b(c.geometry);
    for (const auto& e : c.entries) b.add_entry(ImageBuilder::root, e.empty() ? std::vector<std::uint8_t>(32, 0) : e);
    open(b);
    // These are copies, because entry() shows the live directory and the injection changes it in
    // place.
    const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
    const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
    put("new.txt", 100);

    Captured printed;
    const InjectResult result = inject("new.txt", &printed);
    // With no slot to take, the file is refused as a whole: the reason goes to standard error,
    // standard output stays empty, and neither an entry nor a cluster is left behind.
    if (c.slot < 0) {
        EXPECT_EQ(result, InjectResult::not_stored);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, refusal("new.txt", "root directory full"));
        EXPECT_TRUE(image_->volume().root.bytes == root_before);
        EXPECT_TRUE(image_->volume().fat.entries == fat_before);
        return;
    }
    ASSERT_EQ(result, InjectResult::injected);
    const std::size_t slot = static_cast<std::size_t>(c.slot);
    EXPECT_EQ(name11(entry(slot)), "NEW     TXT");
    const std::size_t count = image_->volume().root.bytes.size() / 32;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == slot) continue;
        const std::uint8_t* now = entry(i);
        const std::uint8_t* was = &root_before[i * 32];
        // Directory readers stop at the first entry that begins with 0. When the file replaces
        // that entry, the one behind it must begin with 0, or LEFTOVER.TXT would come back to life
        // as a file with start cluster 77. Its other 31 bytes are expected to stay.
        if (i == slot + 1 && c.end_mark_moves) {
            EXPECT_EQ(now[0], 0) << "the end mark moves to entry " << i;
            EXPECT_TRUE(std::equal(now + 1, now + 32, was + 1)) << "only the first byte of the next entry changes";
        } else {
            EXPECT_TRUE(std::equal(now, now + 32, was)) << "entry " << i << " is not touched";
        }
    }
}

// In the first case entries 0 to 9 are used and 10 is the end mark, so the file goes to 10 and 11
// becomes the end. A deleted entry at 3 is taken before the end mark at 10, which then stays in
// place. In a root of 16, entry 15 has nothing behind it, so there is no mark to write, and a
// write there would fall outside the directory.
const SlotCase slot_cases[] = {
    {"TenUsedOf224", geometry_1440k(), with(used(10), {{}, leftover_entry()}), 10, true},
    {"FirstEntryOfAnEmptyRoot", geometry_1440k(), {{}, leftover_entry()}, 0, true},
    {"DeletedEntryAheadOfTheEndMark", geometry_1440k(),
     with(replace(used(10), 3, deleted(leftover_entry())), {{}, leftover_entry()}), 3, false},
    {"LastEntryNothingToMark", geometry_root16(), with(used(15), {{}}), 15, false},
    {"LastEntryDeleted", geometry_root16(), with(used(15), {deleted(file_entry(15))}), 15, false},
    {"RootFull", geometry_root16(), used(16), -1, false},
};

INSTANTIATE_TEST_SUITE_P(RootDirectory, Slots, testing::ValuesIn(slot_cases), case_name<SlotCase>);

TEST_F(Injecting, EntryFieldsComeFromTheRecordAndTheRestOfTheSlotIsBlank) {
    ImageBuilder b(geometry_1440k());
    std::vector<std::uint8_t> old = deleted(ImageBuilder::make_entry("OLDFILE.DAT", 0x27, 9, 999));
    // The old entry is filled with nonzero values in each field the injection has to set or clear,
    // so anything that survives from it shows up in the checks below.
    for (int k = 12; k < 22; ++k) old[k] = static_cast<std::uint8_t>(k);
    b.add_entry(ImageBuilder::root, old);
    open(b);
    put("data.txt", 600);
    ASSERT_EQ(chmod(host("data.txt").c_str(), 0444), 0);  // read-only on the host, no attribute in the image
    FindRecord r = found(host("data.txt"));
    // Fixed stamps make the expected bytes independent of the clock. 0x1C26 is 14 << 9 | 1 << 5 |
    // 6, the 6th of January 1994, and 0x73C8 is 14 << 11 | 30 << 5 | 8, 14:30:16, as seconds are
    // stored in steps of two.
    r.date = 0x1C26;
    r.time = 0x73C8;
    ASSERT_EQ(inject(r), InjectResult::injected);
    const std::uint8_t* e = entry(0);
    EXPECT_EQ(name11(e), "DATA    TXT");
    EXPECT_EQ(e[11], 0) << "no attribute bit is set";
    for (int k = 12; k < 22; ++k) EXPECT_EQ(e[k], 0) << "byte " << k << " keeps nothing of the deleted entry";
    EXPECT_EQ(le16(e + 22), 0x73C8);
    EXPECT_EQ(le16(e + 24), 0x1C26);
    EXPECT_EQ(le16(e + 26), 2);
    EXPECT_EQ(le32(e + 28), 600u);
}

TEST_F(Injecting, ZeroByteFileTakesASlotAndNoCluster) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "KEEP.BIN", pattern_bytes(3000));
    // KEEP.BIN takes entry 0, so the deleted entry is number 1 and the slot the empty file gets.
    // Its start cluster 5 and size 4000 must both be replaced by 0, or the empty file would point
    // at a cluster that belongs to KEEP.BIN.
    b.add_entry(ImageBuilder::root, deleted(ImageBuilder::make_entry("GONE.BIN", 0x20, 5, 4000)));
    open(b);
    const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
    const std::uint32_t free_before = free_bytes(image_->volume());
    put("empty", 0);
    Captured printed;
    ASSERT_EQ(inject("empty", &printed), InjectResult::injected);
    EXPECT_EQ(name11(entry(1)), "EMPTY      ");
    EXPECT_EQ(le16(entry(1) + 26), 0) << "the deleted entry's start cluster does not survive";
    EXPECT_EQ(le32(entry(1) + 28), 0u);
    EXPECT_TRUE(image_->volume().fat.entries == fat_before);
    EXPECT_EQ(printed.out, message("empty", free_before));
}

// The space test counts bytes: equality passes, one byte more does not, and
// an empty file needs no space at all.
TEST_F(Injecting, SpaceTestAtEquality) {
    struct Case {
        std::size_t size;
        bool fits;
        std::vector<std::uint16_t> chain;
    };
    // Three free clusters hold 1536 bytes. A size of 1536 just fits and 1537 does not; 1025 bytes
    // need two full clusters and one byte of a third, so they use up the space as well.
    const Case cases[] = {{3 * 512, true, {2846, 2847, 2848}},
                          {3 * 512 + 1, false, {}},
                          {2 * 512 + 1, true, {2846, 2847, 2848}},
                          {0, true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        ImageBuilder b(geometry_1440k());
        // The loop stops before 2846, which leaves 2846, 2847 and 2848. The check that follows
        // ties these numbers to the geometry: 2847 data clusters counted from 2 end at 2848.
        for (std::uint16_t u = 2; u < 2846; ++u) b.set_fat(u, 0xFFF7);  // the last three clusters are free
        ASSERT_EQ(b.data_clusters() + 1, 2848);
        open(b);
        const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
        const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
        put("fill.bin", c.size);
        Captured printed;
        const InjectResult result = inject("fill.bin", &printed);
        if (!c.fits) {
            EXPECT_EQ(result, InjectResult::not_stored);
            EXPECT_EQ(printed.out, "");
            EXPECT_EQ(printed.err, refusal("fill.bin", "not enough free space on image"));
            EXPECT_TRUE(image_->volume().root.bytes == root_before);
            EXPECT_TRUE(image_->volume().fat.entries == fat_before);
            continue;
        }
        ASSERT_EQ(result, InjectResult::injected);
        if (!c.chain.empty()) {
            EXPECT_EQ(chain_from(le16(entry(0) + 26)), c.chain);
        }
        // The free space falls by whole clusters, so 1025 bytes leave 0, not 511. The empty file
        // leaves all 1536.
        const std::uint32_t left = c.size == 0 ? 1536 : 0;
        EXPECT_EQ(printed.out, message("fill.bin", left));
    }
}

// ---- Names and duplicates --------------------------------------------------------

TEST(FatName, ElevenBytesFromTheShortName) {
    struct Case {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"README.TXT", "README  TXT"},
        {"A", "A          "},
        {"ABCDEFGH.I", "ABCDEFGHI  "},
        {"readme.txt", "readme  txt"},
        {"X.Y", "X       Y  "},
        {"ABCDEFGH", "ABCDEFGH   "},
        {"LONGFI~1.TEX", "LONGFI~1TEX"},
        {"ABCDEFGHIJ", "ABCDEFGHJ  "},
        // A name that begins with the byte 0xE5 is stored with 0x05 there, so
        // that it does not read as a deleted entry.
        {"\xE5TUDE.TXT", "\x05TUDE   TXT"},
        {"A\xE5.\xE5", "A\xE5      \xE5  "},
    };
    // The conversion keeps the case of letters; upper-casing belongs to the host search, so
    // readme.txt stays in lower case here. ABCDEFGHIJ has no dot: eight characters fill the name,
    // the ninth falls where a dot would stand and is dropped, and J goes into the extension. The
    // byte 0xE5 is replaced at the first position and kept elsewhere.
    for (const Case& c : cases) {
        FindRecord r;
        std::snprintf(r.name, sizeof r.name, "%s", c.name);
        // The twelfth byte stays 0 as a guard against writing past the field. The first eleven are
        // preset to 0x55, so a missing padding blank is noticed.
        std::uint8_t out[12] = {};
        std::fill_n(out, 11, 0x55);
        make_fat_name(out, r);
        EXPECT_EQ(name11(out), c.bytes) << c.name;
        EXPECT_EQ(out[11], 0) << "only 11 bytes are written";
    }
}

// The names that reach the directory come from the host search: a valid
// short name upper-cased, anything else a Windows-style alias; the file is
// still opened under its own name.
TEST_F(Injecting, HostNamesBecomeShortNamesInTheEntries) {
    open(ImageBuilder(geometry_1440k()));
    const char* host_names[] = {"readme.txt", "Long File Name.text", "Long File Name2.text", ".profile", "MiXeD.c",
                                "a+b.txt"};
    std::vector<std::vector<std::uint8_t>> contents;
    // Each file gets its own length and seed, so data stored under the wrong entry would not
    // compare equal.
    for (unsigned i = 0; i < std::size(host_names); ++i) contents.push_back(put(host_names[i], 700 + i, i + 1));
    std::filesystem::create_directory(host("subdir"));

    const std::vector<FindRecord> records = all_found(host("*"));
    ASSERT_EQ(records.size(), std::size(host_names)) << "directories are not matched";
    for (const FindRecord& r : records) EXPECT_EQ(inject(r), InjectResult::injected) << r.host_name;

    // The rows are in the order of the search, which ignores case: a+b.txt comes before Long File
    // Name.text, though the byte for L is smaller than the one for a. As the root was empty and
    // the files are injected in that order, row i is also directory entry i. The two long names
    // share their first six letters, and so get ~1 and ~2.
    struct Expected {
        const char* host;
        const char* entry;
    } expected[] = {
        {".profile", "PROFIL~1   "},
        {"a+b.txt", "A_B~1   TXT"},
        {"Long File Name.text", "LONGFI~1TEX"},
        {"Long File Name2.text", "LONGFI~2TEX"},
        {"MiXeD.c", "MIXED   C  "},
        {"readme.txt", "README  TXT"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].host);
        EXPECT_EQ(records[i].host_name, expected[i].host) << "search order";
        EXPECT_EQ(name11(entry(i)), expected[i].entry);
        // The contents were collected in the order of host_names, not in that of the search. The
        // position is looked up by name: readme.txt is row 5 here but content 0.
        const std::size_t n = std::find(std::begin(host_names), std::end(host_names), std::string(expected[i].host)) -
                              std::begin(host_names);
        std::vector<std::uint8_t> on_disk = clusters_on_disk(chain_from(le16(entry(i) + 26)));
        // A file of 700 bytes takes two clusters, 1024 bytes, so the tail is cut before the
        // comparison.
        on_disk.resize(contents[n].size());
        EXPECT_TRUE(on_disk == contents[n]) << "the data is read from the host name";
    }
}

struct DuplicateCase {
    const char* what;
    // The function puts the existing entry into the builder before the image is opened, so a case
    // can add files, labels or raw entries in any combination.
    std::function<void(ImageBuilder&)> setup;
    bool blocked;
};

void PrintTo(const DuplicateCase& c, std::ostream* os) { print_case(c, os); }

class Duplicates : public Injecting, public testing::WithParamInterface<DuplicateCase> {};

TEST_P(Duplicates, SameElevenByteName) {
    ImageBuilder b(geometry_1440k());
    GetParam().setup(b);
    open(b);
    const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
    const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
    put("readme.txt", 2000);
    Captured printed;
    const InjectResult result = inject("readme.txt", &printed);
    if (GetParam().blocked) {
        // A name that is already there gives passed_over, while a full root, a full volume or an
        // unreadable host file gives not_stored. Callers can tell the two apart.
        EXPECT_EQ(result, InjectResult::passed_over);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, refusal("readme.txt", "name README.TXT already in root directory"));
        EXPECT_TRUE(image_->volume().root.bytes == root_before);
        EXPECT_TRUE(image_->volume().fat.entries == fat_before);
    } else {
        EXPECT_EQ(result, InjectResult::injected);
    }
}

// The comparison is on the 11 stored bytes and covers every live entry, whatever its kind: a
// volume label or a subdirectory blocks the name as a file does. An entry behind the end mark does
// not count, nor does a deleted one, whose first byte is 0xE5. A name stored in lower case is
// different bytes, so it does not block README.TXT.
const DuplicateCase duplicate_cases[] = {
    {"File", [](ImageBuilder& b) { b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(10)); }, true},
    {"Subdirectory", [](ImageBuilder& b) { b.add_dir(ImageBuilder::root, "README.TXT"); }, true},
    {"VolumeLabel", [](ImageBuilder& b) { b.set_label("README  TXT"); }, true},
    {"EmptyFileAfterOthers",
     [](ImageBuilder& b) {
         b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(10));
         b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("README.TXT", 0x20, 0, 0));
     },
     true},
    {"BehindTheEndMark",
     [](ImageBuilder& b) {
         b.add_entry(ImageBuilder::root, file_entry(0));
         b.add_entry(ImageBuilder::root, std::vector<std::uint8_t>(32, 0));
         b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("README.TXT", 0x20, 0, 0));
     },
     false},
    {"DeletedEntry",
     [](ImageBuilder& b) {
         b.add_entry(ImageBuilder::root, deleted(ImageBuilder::make_entry("README.TXT", 0x20, 0, 0)));
     },
     false},
    {"LowerCaseName",
     [](ImageBuilder& b) { b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("readme.txt", 0x20, 0, 0)); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Names, Duplicates, testing::ValuesIn(duplicate_cases), case_name<DuplicateCase>);

TEST_F(Injecting, SecondInjectionOfTheSameFileIsSkippedWithItsReason) {
    open(ImageBuilder(geometry_1440k()));
    // The 5000 bytes would take another ten clusters, so the comparison of the FAT below would
    // show any space set aside before the duplicate was noticed.
    put("twice.dat", 5000);
    ASSERT_EQ(inject("twice.dat"), InjectResult::injected);
    const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
    const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
    Captured printed;
    EXPECT_EQ(inject("twice.dat", &printed), InjectResult::passed_over);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, refusal("twice.dat", "name TWICE.DAT already in root directory"));
    EXPECT_TRUE(image_->volume().root.bytes == root_before);
    EXPECT_TRUE(image_->volume().fat.entries == fat_before);
}

// ---- Host files that changed since the search -------------------------------------

TEST_F(Injecting, FileThatCannotBeOpenedLeavesTheImageAsItWas) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "FIRST.TXT", pattern_bytes(100));
    b.add_entry(ImageBuilder::root, std::vector<std::uint8_t>(32, 0));
    b.add_entry(ImageBuilder::root, leftover_entry());
    open(b);
    const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
    const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;

    // The record is made by hand and no such host file exists, which is the state after a file was
    // removed between search and injection. The size of 5000 passes the space test, so it is the
    // opening of the file that fails.
    FindRecord gone;
    std::snprintf(gone.name, sizeof gone.name, "GONE.TXT");
    gone.host_name = "gone.txt";
    gone.size = 5000;
    Captured printed;
    EXPECT_EQ(inject(gone, &printed), InjectResult::not_stored);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "can't read " + host_folder() + "gone.txt\n");
    EXPECT_TRUE(image_->volume().root.bytes == root_before) << "slot and end mark as before";
    EXPECT_TRUE(image_->volume().fat.entries == fat_before) << "no cluster allocated";

    put("next.txt", 700);
    ASSERT_EQ(inject("next.txt"), InjectResult::injected) << "the run goes on";
    EXPECT_EQ(name11(entry(1)), "NEXT    TXT");
    // FIRST.TXT holds cluster 2, so 3 is the first free one. The new file getting it, and entry 1,
    // shows that the failed attempt kept neither a cluster nor the slot.
    EXPECT_EQ(le16(entry(1) + 26), 3);
    EXPECT_EQ(entry(2)[0], 0);
}

// The rest of the last cluster is zeros even where the image held other
// bytes before. A host file that holds fewer or more bytes than its record
// says (it changed after the search) is not stored: the FAT, the root
// directory and the image file's length are as they were.
TEST_F(Injecting, BytesPastTheHostDataAreZerosAndAChangedFileIsGivenBack) {
    // The pairs where the two numbers differ cover a host file that shrank or grew. With 70000
    // recorded and 65100 present, the first run of 65024 bytes is complete and the data ends 76
    // bytes into the second, so clusters already written must be given back too. With 1024 and
    // 1025 the recorded bytes fill two clusters exactly, and the one extra byte still has to be
    // noticed, as it does for a record of 0.
    struct Case {
        TestGeometry geometry;
        std::uint32_t recorded;
        std::size_t on_host;
    } cases[] = {
        {geometry_1440k(), 1000, 1000},   {geometry_1440k(), 70000, 70000}, {geometry_1440k(), 3000, 1000},
        {geometry_1440k(), 70000, 65100}, {geometry_1440k(), 1000, 5000},   {geometry_1440k(), 1024, 1025},
        {geometry_1440k(), 0, 1},         {geometry_360k(), 66000, 66000},  {geometry_360k(), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("recorded " + std::to_string(c.recorded) + ", on the host " + std::to_string(c.on_host));
        ImageBuilder b(c.geometry);
        // The data area is filled with 0xAA, so that zeros after the file's last byte have to come
        // from the injection and not from a blank image.
        std::fill(b.bytes().begin() + b.data_offset(), b.bytes().end(), 0xAA);
        open(b);
        const std::vector<std::uint8_t> data = put("changed.bin", c.on_host);
        FindRecord r = found(host("changed.bin"));
        // Changing the recorded size stands in for a change of the file after the search, without
        // any timing in the test.
        r.size = c.recorded;
        const std::vector<std::uint8_t> root_before = image_->volume().root.bytes;
        const std::vector<std::uint16_t> fat_before = image_->volume().fat.entries;
        const std::size_t length_before = image_->file_bytes().size();
        Captured printed;
        const InjectResult result = inject(r, &printed);
        if (c.recorded != c.on_host) {
            EXPECT_EQ(result, InjectResult::not_stored);
            EXPECT_EQ(printed.out, "");
            EXPECT_EQ(printed.err, host("changed.bin") + " changed while it was read\n");
            EXPECT_TRUE(image_->volume().root.bytes == root_before);
            EXPECT_TRUE(image_->volume().fat.entries == fat_before);
            EXPECT_EQ(image_->file_bytes().size(), length_before);
            continue;
        }
        ASSERT_EQ(result, InjectResult::injected);
        EXPECT_EQ(le32(entry(0) + 28), c.recorded);
        const std::vector<std::uint16_t> chain = chain_from(le16(entry(0) + 26));
        const std::size_t cluster = image_->volume().geometry.cluster_size;
        // This rounds up to whole clusters: 1000 bytes give (1000 + 511) / 512 = 2, and 66000
        // bytes in clusters of 1K give 65.
        ASSERT_EQ(chain.size(), (c.recorded + cluster - 1) / cluster);
        const std::vector<std::uint8_t> on_disk = clusters_on_disk(chain);
        // The expected clusters start out as zeros and get the host data on top. For 1000 bytes in
        // two clusters the last 24 bytes must therefore be 0 on disk.
        std::vector<std::uint8_t> expected(on_disk.size(), 0);
        std::copy_n(data.begin(), c.on_host, expected.begin());
        EXPECT_TRUE(on_disk == expected);
    }
}

// ---- Host search records ---------------------------------------------------------

// DOS stamps in local time, with the daylight-saving rule of the instant and
// the range of the format.
TEST(HostSearch, ModificationTimeInLocalTimeAsDosStamp) {
    // The date is (year - 1980) << 9 | month << 5 | day, the time is hour << 11 | minute << 5 |
    // second / 2. So 0xFF9F is 127, 12, 31 and 0xBF7D is 23, 59, 29. Times outside 1980 to 2107
    // become the nearest end of the range. The last two rows show that local time decides: an
    // instant still in 1979 in UTC gives 00:30 on the first day of 1980.
    struct Case {
        const char* tz;
        std::time_t mtime;
        std::uint16_t date, time;
    } cases[] = {
        {"UTC0", 757866617, 0x1C26, 0x73C8},                        // 1994-01-06 14:30:17
        {"CET-1CEST,M3.5.0,M10.5.0/3", 757863017, 0x1C26, 0x73C8},  // 13:30:17 UTC, winter
        {"CET-1CEST,M3.5.0,M10.5.0/3", 773497817, 0x1CE6, 0x73C8},  // 1994-07-06 12:30:17 UTC, summer
        {"UTC0", 315532800, 0x0021, 0x0000},                        // 1980-01-01 00:00:00
        {"UTC0", 315532799, 0x0021, 0x0000},                        // 1979: the first DOS instant
        {"UTC0", 0, 0x0021, 0x0000},
        {"UTC0", -86400 * 365, 0x0021, 0x0000},
        {"UTC0", 4354819199, 0xFF9F, 0xBF7D},                       // 2107-12-31 23:59:59 → 23:59:58
        {"UTC0", 4354819200, 0xFF9F, 0xBF7D},                       // 2108: the last DOS instant
        {"UTC0", 7258118400, 0xFF9F, 0xBF7D},                       // 2200-01-01
        {"CET-1CEST,M3.5.0,M10.5.0/3", 315531000, 0x0021, 0x03C0},  // 1979 in UTC, 1980-01-01 00:30 local
        {"EST5", 4354826400, 0xFF9F, 0xA800},                       // 2108 in UTC, 2107-12-31 21:00 local
    };
    TempDir dir;
    const std::string path = dir / "stamped.txt";
    write_file(path, pattern_bytes(10));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.mtime));
        setenv("TZ", c.tz, 1);
        // This makes the C library take over the zone just set, so each row is converted by its
        // own rule and not by that of the row before.
        tzset();
        timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const FindRecord r = found(path);
        EXPECT_EQ(r.date, c.date) << std::hex << r.date;
        EXPECT_EQ(r.time, c.time) << std::hex << r.time;
    }
}

TEST(HostSearch, RecordFields) {
    TempDir dir;
    write_file(dir / "Data.Bin", pattern_bytes(12345));
    std::filesystem::create_directory(dir / "data.dir");
    std::filesystem::create_symlink("Data.Bin", dir / "link.bin");
    std::filesystem::create_symlink("nowhere", dir / "dangling.bin");

    // The pattern is in upper case while the host names are in mixed and lower case, so this also
    // shows that matching ignores case.
    const std::vector<FindRecord> records = all_found(dir / "*.BIN");
    ASSERT_EQ(records.size(), 2u) << "a dangling link is no match";
    EXPECT_EQ(std::string(records[0].name), "DATA.BIN");
    EXPECT_EQ(records[0].host_name, "Data.Bin");
    EXPECT_EQ(records[0].size, 12345u);
    EXPECT_EQ(records[0].attrib, 0);
    EXPECT_EQ(records[1].host_name, "link.bin");
    EXPECT_EQ(records[1].size, 12345u) << "links are followed";

    FindRecord r;
    EXPECT_FALSE(find_first_host(dir / "*.dir", false, r)) << "directories are skipped";
    // With the second argument true the same pattern finds the directory, and its record carries
    // 0x10, the directory attribute of a FAT entry. A plain file has 0 there.
    EXPECT_TRUE(find_first_host(dir / "*.dir", true, r));
    EXPECT_EQ(r.attrib, 0x10);
    EXPECT_FALSE(find_first_host(dir / "none*", false, r));
    // A folder that does not exist gives the same answer as a pattern without a match: false, and
    // no error that ends the program.
    EXPECT_FALSE(find_first_host(dir / "missing/*", false, r));
}

// ---- The per-image driver: growth of the image file ----------------------------------

struct GrowthCase {
    const char* what;
    std::size_t header;
    std::size_t present;  // volume bytes in the file before the run
    bool truncate;
    std::size_t inject;     // bytes of one host file to inject, 0 for none
    std::size_t expected;   // volume bytes in the file afterwards
    std::size_t fill_from;  // where the 0xF6 filler starts, in volume bytes
};

void PrintTo(const GrowthCase& c, std::ostream* os) { print_case(c, os); }

class Growth : public testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, ImageFileLength) {
    const GrowthCase& c = GetParam();
    ImageBuilder b(geometry_1440k());
    std::vector<std::uint8_t> bytes = b.image(c.header);
    // This cuts the image down to a short file or makes it longer than the volume, depending on
    // the case. The value 0x3C differs from the filler 0xF6, so bytes that were there before can
    // be told from those added.
    bytes.resize(c.header + c.present, 0x3C);  // past the volume: someone else's bytes
    UnitImage image(bytes);
    TempDir host;
    InjectOptions options;
    options.truncate_image = c.truncate;
    if (c.inject) {
        write_file(host / "payload.bin", pattern_bytes(c.inject));
        options.file_names.push_back(host / "payload.bin");
    }
    ImageInjection result = ImageInjection::incomplete;
    const Captured printed = capture([&] { result = inject_into_image(options, image.path()); });
    EXPECT_EQ(result, ImageInjection::done);
    EXPECT_EQ(printed.err, "");
    const std::vector<std::uint8_t> after = image.file_bytes();
    ASSERT_EQ(after.size(), c.header + c.expected);
    for (std::size_t i = c.header + c.fill_from; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0xF6) << "filler at volume byte " << i - c.header;
    const std::size_t kept_until = std::min(c.present, c.expected);
    // The loop has work just where the file was longer than the volume of 1474560 bytes. In the
    // other cases its start is at or behind its end and nothing is compared.
    for (std::size_t i = c.header + 1474560; i < c.header + kept_until; ++i) {
        ASSERT_EQ(after[i], 0x3C) << "nothing is cut or overwritten";
    }
}

// A cylinder has 2 * 18 * 512 = 18432 bytes, so a file of 18944 bytes is one sector into the
// second and grows to 36864. The data begins at 16896, and 10000 bytes take 20 clusters, so the
// file ends at 16896 + 10240 = 27136, where the filler starts. A header of 300 bytes is added to
// the file length but has no part in the rounding.
const GrowthCase growth_cases[] = {
    {"BlankToFullVolume", 0, 18944, false, 0, 1474560, 18944},
    {"BlankToTwoCylinders", 0, 18944, true, 0, 36864, 18944},
    {"FileEndsInTheSecondCylinder", 0, 18944, true, 10000, 36864, 27136},
    {"FileEndsInTheSecondCylinderFull", 0, 18944, false, 10000, 1474560, 27136},
    {"AlreadyOnACylinderBoundary", 0, 36864, true, 0, 36864, 36864},
    {"OddLengthToTheNextCylinder", 0, 20001, true, 0, 36864, 20001},
    {"FullVolumeStays", 0, 1474560, false, 0, 1474560, 1474560},
    {"LongerFileIsNotCut", 0, 1474560 + 777, true, 0, 1474560 + 777, 1474560 + 777},
    {"HeaderNotCounted", 300, 18944, true, 0, 36864, 18944},
    {"HeaderNotCountedFull", 300, 18944, false, 10000, 1474560, 27136},
};

INSTANTIATE_TEST_SUITE_P(Driver, Growth, testing::ValuesIn(growth_cases), case_name<GrowthCase>);

// A disk that fills up while a file's clusters are written ends the run with
// an image error, the host file and the image closed.
TEST(Driver, FullDiskEndsTheRunWithEverythingClosed) {
    ImageBuilder b(geometry_1440k());
    const std::vector<std::uint8_t> bytes = b.image();
    UnitImage image(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 18944));
    TempDir host;
    write_file(host / "payload.bin", pattern_bytes(5000));
    InjectOptions options;
    options.file_names = {host / "payload.bin"};
    // The count is taken after the image and the host file have been created and before the run,
    // so it can be compared with the count after the error.
    const std::size_t descriptors = open_descriptor_count();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With
    // the signal ignored the write fails with an error, as it does on a full disk.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    // The limit is the image's present length. The ten clusters of the payload run from byte 16896
    // to 22016, so they cross it. Just the soft limit is lowered, which lets the test raise it
    // again.
    full.rlim_cur = 18944;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const FatalError error = fatal_error_of([&] { capture([&] { inject_into_image(options, image.path()); }); });
    // Limit and signal handler are put back before anything is checked, since they apply to the
    // whole process and would affect later tests and any report written to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(error, (FatalError{1, "Error in image file\n"}));
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a file is left open";
}

// A directory cluster that cannot be written when the run stores what it
// changed: every file reported stored in the image is named before the run
// ends, and the FAT went first, so the image holds clusters taken that
// nothing points at, never an entry on a free cluster.
TEST(Driver, DirectoryStoreThatFailsNamesTheFilesReportedStored) {
    ImageBuilder b(geometry_1440k());
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    const std::vector<std::uint8_t> before = b.image();
    UnitImage image(b);
    TempDir host;
    write_file(host / "a.txt", pattern_bytes(100, 1));
    write_file(host / "b.txt", pattern_bytes(100, 2));
    InjectOptions options;
    options.file_names = {host / "a.txt", host / "b.txt"};
    options.to_path = "SUB";
    // The two files' data go through; SUB's cluster, stored at the end, does not.
    cluster_write_limits = {2, 0};
    FatalError error;
    // The capture is outside and the catching of the error inside, so the run's output is still
    // delivered when the run ends with an error.
    const Captured printed =
        capture([&] { error = fatal_error_of([&] { inject_into_image(options, image.path()); }); });
    // The limits are global, so they are cleared at once; otherwise cluster writes of later tests
    // in this process would fail.
    cluster_write_limits = {};
    EXPECT_EQ(error, (FatalError{1, "Error in image file\n"}));
    for (const char* name : {"/a.txt inject, ", "/b.txt inject, "})
        EXPECT_NE(printed.out.find(host.str() + name), std::string::npos) << printed.out;
    EXPECT_EQ(printed.err, "can't inject " + host.str() + "/a.txt: the image's directories could not be written\n" +
                               "can't inject " + host.str() + "/b.txt: the image's directories could not be written\n");

    const std::vector<std::uint8_t> after = image.file_bytes();
    ASSERT_EQ(after.size(), before.size());
    // The sum follows the volume's layout: the boot sector, two FATs of nine sectors, which puts
    // the root at 9728, then 224 entries of 32 bytes, which puts the data at 16896. The
    // directory's cluster is counted from 2.
    const std::size_t root = 512 + 2 * 9 * 512, data = root + 7168, sub_at = data + (sub - 2u) * 512u;
    EXPECT_TRUE(std::equal(after.begin() + root, after.begin() + data, before.begin() + root)) << "root as before";
    EXPECT_TRUE(std::equal(after.begin() + sub_at, after.begin() + sub_at + 512, before.begin() + sub_at))
        << "SUB as before";
    // The bytes from the disk are loaded as a new volume, so the free space is that of the stored
    // FAT and not of the tables the failed run had in memory. Each file of 100 bytes takes one
    // cluster, which makes the difference of 1024 bytes.
    UnitImage stored(after);
    stored.load();
    UnitImage original(before);
    original.load();
    EXPECT_EQ(free_bytes(stored.volume()) + 2 * 512, free_bytes(original.volume())) << "the files' clusters taken";
}

// The lines of one image: header and label on one line, the free space and
// two empty lines, then one line per injected file. A file pattern that
// matches nothing is named on standard error and fails the image's run;
// directories add nothing; a second match of the same file is named too.
TEST(Driver, OutputOfOneImage) {
    ImageBuilder b(geometry_1440k());
    b.set_label("KELVANEDISK");
    b.add_file(ImageBuilder::root, "OLD.TXT", pattern_bytes(1000));
    UnitImage image(b);
    TempDir host;
    write_file(host / "a.txt", pattern_bytes(1500));
    write_file(host / "b.txt", pattern_bytes(0));
    std::filesystem::create_directory(host / "c.txt");
    InjectOptions options;
    // The last pattern matches a.txt a second time, and b.txt for the first time, as the middle
    // one matches nothing. The run has to go on after the failed pattern for b.txt to be stored at
    // all.
    options.file_names = {host / "a.txt", host / "nothing*", host / "*.TXT"};
    ImageInjection result = ImageInjection::done;
    const Captured printed = capture([&] { result = inject_into_image(options, image.path()); });
    EXPECT_EQ(result, ImageInjection::incomplete);
    // The header line shows the resolved path, which can differ from the one passed in when the
    // temporary folder lies behind a symbolic link.
    const std::string full = std::filesystem::canonical(image.path()).string();
    // OLD.TXT has 1000 bytes and takes two of the 2847 clusters. From what is left a.txt with 1500
    // bytes takes three, 1536 bytes, and the empty b.txt none, so both file lines show the same
    // number.
    const std::uint32_t free0 = (2847 - 2) * 512;
    EXPECT_EQ(printed.out, "image file : " + full + "  label : KELVANEDISK\n" + std::to_string(free0) +
                               " bytes free\n\n\n" + "inject file " + host.str() + "/a.txt inject, " +
                               std::to_string(free0 - 1536) + " free on image\n" + "inject file " + host.str() +
                               "/b.txt inject, " + std::to_string(free0 - 1536) + " free on image\n");
    EXPECT_EQ(printed.err, "can't read " + host.str() + "/nothing*\n" + "can't inject " + host.str() +
                               "/a.txt: name A.TXT already in root directory\n");

    // Stored: both FAT copies and the root directory hold the new files.
    const std::vector<std::uint8_t> after = image.file_bytes();
    EXPECT_TRUE(std::equal(after.begin() + 512, after.begin() + 512 + 9 * 512, after.begin() + 512 + 9 * 512))
        << "both FAT copies are written";
    // Entry 0 is the label and entry 1 OLD.TXT, so the new files are at 2 * 32 = 64 and 3 * 32 =
    // 96. The entry at 128 must begin with 0, the end of the directory.
    const std::size_t root = 512 + 18 * 512;
    EXPECT_EQ(name11(&after[root + 64]), "A       TXT");
    EXPECT_EQ(name11(&after[root + 96]), "B       TXT");
    EXPECT_EQ(after[root + 128], 0);
}

}  // namespace

namespace {

int run_main(std::vector<std::string> args, Captured* printed) {
    args.insert(args.begin(), "kelvane");
    std::vector<char*> argv;
    // The pointers are collected after the program name has been inserted, because the insertion
    // can move the strings. They point into args, which is a copy owned by this function and lives
    // until the call is over.
    for (std::string& a : args) argv.push_back(a.data());
    // The array ends with a null pointer, as the C++ standard promises for main's arguments; the
    // count passed to kelvane_main does not include it.
    argv.push_back(nullptr);
    int result = -1;
    *printed = capture([&] { result = kelvane_main(static_cast<int>(args.size()), argv.data()); });
    return result;
}

}  // namespace

// Named host files, as a shell expands a wildcard, read their folder once in
// the run, not once each; what goes into the image is what the wildcard puts
// there: the same names, aliases among them.
TEST(InjectHostFolders, EachFolderIsReadOncePerRun) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "src");
    std::filesystem::create_directories(dir.path / "other");
    std::vector<std::string> named;
    for (int i = 0; i < 200; ++i) {
        // Every third name, 67 of the 200, is too long for 8.3 and has blanks, so it needs an
        // alias. Aliases are numbered within a folder, which is why a file named singly must still
        // be seen together with its neighbours.
        const std::string name = (i % 3 == 0 ? "a long name " : "F") + std::to_string(i) + ".txt";
        write_file(dir / ("src/" + name), pattern_bytes(100 + i, static_cast<unsigned>(i)));
        named.push_back(dir / ("src/" + name));
    }
    write_file(dir / "other/lone.bin", pattern_bytes(700, 3));
    named.push_back(dir / "other/lone.bin");

    std::vector<std::string> by_name = {"-i", dir / "named.img", "-F288"};
    by_name.insert(by_name.end(), named.begin(), named.end());
    Captured printed;
    ASSERT_EQ(run_main(by_name, &printed), 0) << printed.out << printed.err;
    EXPECT_EQ(host_search_counts.folder_reads, 2u);
    EXPECT_EQ(printed.err, "");

    // The counters go on from run to run in one process.
    const unsigned long reads_before = host_search_counts.folder_reads;
    ASSERT_EQ(run_main({"-i", dir / "wild.img", "-F288", dir / "src/*", dir / "other/*"}, &printed), 0)
        << printed.out << printed.err;
    EXPECT_EQ(host_search_counts.folder_reads - reads_before, 2u);

    Captured named_list, wild_list;
    ASSERT_EQ(run_main({"-l", dir / "named.img"}, &named_list), 0);
    ASSERT_EQ(run_main({"-l", dir / "wild.img"}, &wild_list), 0);
    // The lines of the files are kept, and the rest is dropped, such as a header that would show a
    // different image name. Sorting is needed because the named files go in by number and the
    // wildcard's in the order of the search, so the entries stand in different places.
    const auto entries = [](const std::string& listing) {
        std::vector<std::string> lines;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);)
            if (line.find(".TXT") != std::string::npos || line.find(".BIN") != std::string::npos) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // The 200 files and lone.bin make 201. Without this check two listings that both lost their
    // files would compare as equal.
    EXPECT_EQ(entries(named_list.out).size(), 201u) << named_list.out;
    EXPECT_EQ(entries(named_list.out), entries(wild_list.out));
}
