// The depth-first walk of an image's tree in list mode: what it prints, what
// it counts, and how it copes with damaged directories.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "extract/walk.h"
#include "image_builder.h"
#include "temp_dir.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

// Builds a 32-byte directory entry whose name field holds exactly the bytes given, for stored
// names that are deleted, contain control bytes or are otherwise odd. make_entry fills in the
// remaining fields under the placeholder name "X", then the 11 name bytes are overwritten, with
// spaces after a short name.
std::vector<std::uint8_t> raw_entry(const std::string& name11, std::uint8_t attributes, std::uint16_t cluster = 0,
                                    std::uint32_t size = 0) {
    // A longer name fails the test but does not stop it; the loop below ignores the bytes past the
    // eleventh.
    EXPECT_LE(name11.size(), 11u);
    std::vector<std::uint8_t> e = ImageBuilder::make_entry("X", attributes, cluster, size);
    for (std::size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    return e;
}

// The stored entry whose name field is `name11`, in any directory.
std::uint8_t* entry_named(ImageBuilder& b, const std::string& name11) {
    // One boot sector and two 9-sector FATs come first, so the root directory starts at byte 9728.
    // Images with another layout can't be searched with this helper.
    const std::size_t root = 512 + 2 * 9 * 512;  // 1.44 MB layout
    // The scan takes 32-byte steps through the root and on through the data area, so subdirectory
    // entries are found too. The first match in disk order wins, and name11 must supply all 11
    // bytes, padding included, because memcmp reads that many.
    for (std::size_t at = root; at + 32 <= b.bytes().size(); at += 32)
        if (std::memcmp(b.bytes().data() + at, name11.data(), 11) == 0) return b.bytes().data() + at;
    ADD_FAILURE() << "no entry " << name11;
    // Callers write through the returned pointer, so a failed search hands them a harmless 32-byte
    // buffer and the test carries on to report its failure.
    static std::uint8_t scratch[32];
    return scratch;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// One image and what walking it must give. The listing is compared whole; files and bytes cover
// the listed files, not the directories, and bytes adds up the sizes stored in their entries.
struct WalkCase {
    const char* name;
    std::function<void(ImageBuilder&)> build;
    std::vector<std::string> patterns;
    std::string listing;
    std::uint32_t files, bytes;
    std::vector<std::string> warnings;  // each a part of one line on standard error
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of dumping the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, ListsTheTree) {
    const WalkCase& c = GetParam();
    ImageBuilder b(geometry_1440k());
    c.build(b);
    const WalkListing out = walk_listing(b, c.patterns);
    EXPECT_EQ(out.out, c.listing);
    EXPECT_EQ(out.files, c.files);
    EXPECT_EQ(out.bytes, c.bytes);
    // Counting the lines on standard error catches a warning that no case expects, which the
    // substring checks below would miss. A case with no warnings therefore demands an empty
    // standard error, apart from text without a newline.
    std::size_t lines = 0;
    for (char ch : out.err) lines += ch == '\n';
    EXPECT_EQ(lines, c.warnings.size()) << out.err;
    for (const std::string& w : c.warnings) EXPECT_NE(out.err.find(w), std::string::npos) << out.err;
}

// The listing lines for the files that add_empty_files makes: F01 up to F<last>, each of size 0.
// Both functions must keep the same name format, and prefix must bring its own trailing backslash.
std::string f01_to(int last, const std::string& prefix) {
    std::string s;
    for (int i = 1; i <= last; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%02d", i);
        s += file_line(prefix + name, 0);
    }
    return s;
}

void add_empty_files(ImageBuilder& b, std::uint16_t dir, int count) {
    for (int i = 1; i <= count; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%02d", i);
        b.add_file(dir, name, {});
    }
}

// An empty pattern list selects every file. Each case starts from a fresh 1.44 MB image, so the
// cluster limits used below are those of that layout: 512-byte clusters, 16 entries in each, data
// clusters 2 to 2848.
INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{"empty_root", [](ImageBuilder&) {}, {}, "", 0, 0, {}},
        WalkCase{"files_in_stored_order",
                 [](ImageBuilder& b) {
                     b.add_file(ImageBuilder::root, "B.TXT", pattern_bytes(5));
                     b.add_file(ImageBuilder::root, "A.DOC", {});
                     b.add_file(ImageBuilder::root, "C", pattern_bytes(1234));
                 },
                 {},
                 file_line("B.TXT", 5) + file_line("A.DOC", 0) + file_line("C", 1234),
                 3,
                 1239,
                 {}},
        WalkCase{"nothing_after_the_end_mark",
                 [](ImageBuilder& b) {
                     b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(5));
                     // An entry of 32 zero bytes has 0 as its first name byte, which ends the
                     // directory. The file and the directory stored after it must be neither
                     // listed nor counted.
                     b.add_entry(ImageBuilder::root, std::vector<std::uint8_t>(32, 0));
                     b.add_file(ImageBuilder::root, "B.TXT", pattern_bytes(7));
                     b.add_dir(ImageBuilder::root, "SUB");
                 },
                 {},
                 file_line("A.TXT", 5),
                 1,
                 5,
                 {}},
        WalkCase{"deleted_label_and_long_name_entries_passed_over",
                 [](ImageBuilder& b) {
                     // The literal is split after \xE5 because a hex escape takes in every hex
                     // digit that follows, and the next letter, E, is one. The byte 0xE5 in first
                     // place marks a deleted entry.
                     b.add_entry(ImageBuilder::root, raw_entry("\xE5" "ELETED TXT", 0x20, 0, 10));
                     b.add_entry(ImageBuilder::root, raw_entry("MYLABEL    ", 0x08));
                     // The length is passed explicitly because the name holds zero bytes, at which
                     // a string built from the bare literal would end. Attribute 0x0F marks a
                     // piece of a long name; it includes the label bit 0x08 but not the directory
                     // bit 0x10.
                     b.add_entry(ImageBuilder::root, raw_entry(std::string("Bl\0o\0n\0g\0\0\0", 11), 0x0F));
                     b.add_entry(ImageBuilder::root, raw_entry("\xE5" "ELDIR     ", 0x10, 40));
                     b.add_file(ImageBuilder::root, "C.TXT", pattern_bytes(3));
                 },
                 {},
                 file_line("C.TXT", 3),
                 1,
                 3,
                 {}},
        WalkCase{"label_and_directory_bits_make_a_directory",
                 [](ImageBuilder& b) {
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "ODD");
                     b.add_file(d, "INNER.TXT", pattern_bytes(9));
                     // Byte 11 of an entry is its attribute. 0x18 sets both the label bit 0x08 and
                     // the directory bit 0x10, and the directory bit has to win: a walk that
                     // tested for labels first would lose ODD and INNER.TXT.
                     entry_named(b, "ODD        ")[11] = 0x18;
                 },
                 {},
                 dir_line("ODD") + file_line("ODD\\INNER.TXT", 9),
                 1,
                 9,
                 {}},
        WalkCase{"any_other_attribute_is_a_file",
                 [](ImageBuilder& b) {
                     b.add_file(ImageBuilder::root, "RO", {}, {}, 0x01);
                     b.add_file(ImageBuilder::root, "HIDDEN", {}, {}, 0x02);
                     b.add_file(ImageBuilder::root, "SYSTEM", {}, {}, 0x04);
                     // 0xE7 sets each bit except 0x08 and 0x10, so neither the label nor the
                     // directory rule applies and the entry counts as a file.
                     b.add_file(ImageBuilder::root, "ALL", {}, {}, 0xE7);
                 },
                 {},
                 file_line("RO", 0) + file_line("HIDDEN", 0) + file_line("SYSTEM", 0) + file_line("ALL", 0),
                 4,
                 0,
                 {}},
        WalkCase{"directories_named_with_a_dot_passed_over",
                 [](ImageBuilder& b) {
                     // A leading dot hides any directory, not just "." and "..", so this one gets
                     // no line and cluster 40 is not visited. The rule stops at directories:
                     // .PROFILE below is a file and is listed with its 4 bytes.
                     b.add_entry(ImageBuilder::root, raw_entry(".HIDDEN    ", 0x10, 40));
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
                     b.add_file(d, "A", {});
                     b.add_entry(ImageBuilder::root, raw_entry(".PROFILE   ", 0x20, 0, 4));
                 },
                 {},
                 dir_line("SUB") + file_line("SUB\\A", 0) + file_line(".PROFILE", 4),
                 2,
                 4,
                 {}},
        WalkCase{"depth_first_in_stored_order",
                 [](ImageBuilder& b) {
                     b.add_file(ImageBuilder::root, "X.TXT", pattern_bytes(1));
                     const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
                     b.add_file(sub, "Y.TXT", pattern_bytes(2));
                     // DEEP is stored between Y.TXT and V.TXT, so its whole content must appear
                     // between them. This shows that the walk resumes the parent at the right
                     // entry after coming back from a subdirectory.
                     const std::uint16_t deep = b.add_dir(sub, "DEEP");
                     b.add_file(deep, "Z.TXT", pattern_bytes(600));
                     b.add_file(sub, "V.TXT", pattern_bytes(4));
                     b.add_file(ImageBuilder::root, "W.TXT", pattern_bytes(3));
                 },
                 {},
                 file_line("X.TXT", 1) + dir_line("SUB") + file_line("SUB\\Y.TXT", 2) + dir_line("SUB\\DEEP") +
                     file_line("SUB\\DEEP\\Z.TXT", 600) + file_line("SUB\\V.TXT", 4) + file_line("W.TXT", 3),
                 5,
                 610,
                 {}},
        WalkCase{"long_display_name_printed_whole",
                 [](ImageBuilder& b) {
                     const std::uint16_t a = b.add_dir(ImageBuilder::root, "LONGNAME.DIR");
                     const std::uint16_t s = b.add_dir(a, "SUBDIRNM.EXT");
                     // The file claims 12345678 bytes, more than the disk holds, and has no
                     // cluster. Listing takes the size from the entry without reading any data, so
                     // this raises no error.
                     b.add_entry(s, ImageBuilder::make_entry("FILENAME.TXT", 0x20, 0, 12345678));
                 },
                 {},
                 dir_line("LONGNAME.DIR") + dir_line("LONGNAME.DIR\\SUBDIRNM.EXT") +
                     "LONGNAME.DIR\\SUBDIRNM.EXT\\FILENAME.TXT 12345678  03.15.94  14:05 \n",
                 1,
                 12345678,
                 {}},
        WalkCase{"directory_with_an_extension",
                 [](ImageBuilder& b) {
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "DATA.OLD");
                     b.add_file(d, "FILE.TXT", pattern_bytes(10));
                 },
                 {},
                 dir_line("DATA.OLD") + file_line("DATA.OLD\\FILE.TXT", 10),
                 1,
                 10,
                 {}},
        WalkCase{"pattern_limits_files_not_directories",
                 [](ImageBuilder& b) {
                     b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(1));
                     b.add_file(ImageBuilder::root, "B.DOC", pattern_bytes(2));
                     // SUB.DOC does not match *.TXT, yet it is listed and walked, and so is DEEP,
                     // which holds no matching file. Just A.TXT and C.TXT count, giving 1 + 4 = 5
                     // bytes.
                     const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB.DOC");
                     b.add_file(sub, "C.TXT", pattern_bytes(4));
                     b.add_file(sub, "D.DOC", pattern_bytes(8));
                     const std::uint16_t deep = b.add_dir(sub, "DEEP");
                     b.add_file(deep, "E.DOC", pattern_bytes(16));
                 },
                 {"*.TXT"},
                 file_line("A.TXT", 1) + dir_line("SUB.DOC") + file_line("SUB.DOC\\C.TXT", 4) +
                     dir_line("SUB.DOC\\DEEP"),
                 2,
                 5,
                 {}},
        WalkCase{"several_patterns",
                 [](ImageBuilder& b) {
                     // The patterns are given in another order than the files. The listing keeps
                     // the stored order, and a file needs to match just one pattern.
                     for (const char* n : {"A.TXT", "B.DOC", "C.BAT", "README"}) b.add_file(ImageBuilder::root, n, {});
                 },
                 {"*.BAT", "README", "A.*"},
                 file_line("A.TXT", 0) + file_line("C.BAT", 0) + file_line("README", 0),
                 3,
                 0,
                 {}},
        WalkCase{"control_bytes_print_as_question_marks",
                 [](ImageBuilder& b) {
                     // The bytes 0x01, 0x1B and 0x7F each become "?", which keeps an escape
                     // sequence in a name from reaching the terminal. The padding space before the
                     // extension is dropped: the 8 + 3 stored bytes show as "A?B?[2J.T?T".
                     b.add_entry(ImageBuilder::root, raw_entry("A\x01" "B\x1B" "[2J " "T\x7F" "T", 0x20, 0, 1));
                     // 0x82 lies above the ASCII range and is no control byte here, so it is
                     // printed unchanged.
                     b.add_entry(ImageBuilder::root, raw_entry("CAF\x82    TXT", 0x20, 0, 2));
                 },
                 {},
                 file_line("A?B?[2J.T?T", 1) + file_line("CAF\x82.TXT", 2),
                 2,
                 3,
                 {}},
        WalkCase{"first_byte_05_shown_as_E5",
                 [](ImageBuilder& b) {
                     // FAT stores a name that really begins with 0xE5 as 0x05, since 0xE5 would
                     // mark it deleted. The walk must turn it back for display, both in files and
                     // in the directory part of a path.
                     b.add_entry(ImageBuilder::root, raw_entry("\x05" "BC     TXT", 0x20, 0, 4));
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "DIR");
                     // The directory is made under a plain name and then patched in place, so the
                     // lookup has to use the old name. The three copied bytes replace "DIR" and
                     // leave the padding as it is.
                     std::copy_n("\x05" "IR", 3, entry_named(b, "DIR        "));
                     b.add_entry(d, raw_entry("\x05" "NNER   TXT", 0x20, 0, 5));
                 },
                 {},
                 file_line("\xE5" "BC.TXT", 4) + dir_line("\xE5" "IR") + file_line("\xE5" "IR\\\xE5" "NNER.TXT", 5),
                 2,
                 9,
                 {}},
        WalkCase{"directory_without_clusters_is_empty",
                 [](ImageBuilder& b) {
                     // Data clusters run from 2 to 2848, so 0, 1, 2849 and 0xFFF8 all fail to name
                     // one. Such a directory gets its line and is treated as empty, without a
                     // warning, and the walk goes on to AFTER.
                     b.add_entry(ImageBuilder::root, raw_entry("ZERO       ", 0x10, 0));
                     b.add_entry(ImageBuilder::root, raw_entry("ONE        ", 0x10, 1));
                     b.add_entry(ImageBuilder::root, raw_entry("PAST       ", 0x10, 2849));
                     b.add_entry(ImageBuilder::root, raw_entry("END        ", 0x10, 0xFFF8));
                     b.add_file(ImageBuilder::root, "AFTER", {});
                 },
                 {},
                 dir_line("ZERO") + dir_line("ONE") + dir_line("PAST") + dir_line("END") + file_line("AFTER", 0),
                 1,
                 0,
                 {}},
        // Damaged images: each walk must end, and say why it cut a directory short.
        WalkCase{"looping_directory_chain",
                 [](ImageBuilder& b) {
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "LOOP", 2);
                     add_empty_files(b, d, 15);  // ".", ".." and 14 in the first cluster, 1 in the second
                     // get_fat(d) is the second cluster, and its link now leads back to the first.
                     // Each cluster must be read once: F01 to F15 appear a single time, then the
                     // warning is given and AFTER is still listed, making 16 files.
                     b.set_fat(b.get_fat(d), d);
                     b.add_file(ImageBuilder::root, "AFTER", {});
                 },
                 {},
                 dir_line("LOOP") + f01_to(15, "LOOP\\") + file_line("AFTER", 0),
                 16,
                 0,
                 {"LOOP: directory's cluster chain loops"}},
        WalkCase{"directory_pointing_at_its_ancestors",
                 [](ImageBuilder& b) {
                     const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
                     const std::uint16_t deep = b.add_dir(sub, "DEEP");
                     // UP leads to the parent directory and SELF to the directory that contains
                     // it, both still being walked. Each gets its line and a warning but is not
                     // entered, and F.TXT after them is still reached.
                     b.add_entry(deep, raw_entry("UP         ", 0x10, sub));
                     b.add_entry(deep, raw_entry("SELF       ", 0x10, deep));
                     b.add_file(deep, "F.TXT", {});
                 },
                 {},
                 dir_line("SUB") + dir_line("SUB\\DEEP") + dir_line("SUB\\DEEP\\UP") + dir_line("SUB\\DEEP\\SELF") +
                     file_line("SUB\\DEEP\\F.TXT", 0),
                 1,
                 0,
                 {"SUB\\DEEP\\UP: directory loops back", "SUB\\DEEP\\SELF: directory loops back"}},
        WalkCase{"two_entries_sharing_one_directory",
                 [](ImageBuilder& b) {
                     const std::uint16_t a = b.add_dir(ImageBuilder::root, "A");
                     b.add_file(a, "F.TXT", pattern_bytes(5));
                     // A has been walked to its end by the time B is met, so this is no loop and
                     // has its own warning. Not entering B keeps F.TXT from being listed and
                     // counted twice.
                     b.add_entry(ImageBuilder::root, raw_entry("B          ", 0x10, a));
                 },
                 {},
                 dir_line("A") + file_line("A\\F.TXT", 5) + dir_line("B"),
                 1,
                 5,
                 {"B: directory shares its clusters with another one"}},
        WalkCase{"chain_leaving_the_volume_ends",
                 [](ImageBuilder& b) {
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "CUT", 2);
                     add_empty_files(b, d, 15);
                     // The link skips the second cluster, which holds F15, so 14 files remain.
                     // Leaving the volume counts as the end of the chain and gives no warning.
                     b.set_fat(d, 2849);  // one past the last data cluster
                 },
                 {},
                 dir_line("CUT") + f01_to(14, "CUT\\"),
                 14,
                 0,
                 {}},
        WalkCase{"chain_into_a_reserved_value_ends",
                 [](ImageBuilder& b) {
                     const std::uint16_t d = b.add_dir(ImageBuilder::root, "CUT", 2);
                     add_empty_files(b, d, 15);
                     // 0xFF0 is above the last data cluster but below the usual end marks from
                     // 0xFF8 up. It ends the chain just as silently.
                     b.set_fat(d, 0xFF0);
                 },
                 {},
                 dir_line("CUT") + f01_to(14, "CUT\\"),
                 14,
                 0,
                 {}}),
    CaseName());

// The clusters of a directory are read in the order of its chain, wherever
// they lie on the disk.
TEST(WalkChain, ThreeClusterDirectoryReadInChainOrder) {
    ImageBuilder b(geometry_1440k());
    // The order is neither rising nor falling, so a walk that read clusters by position on disk
    // would list the files in the wrong order.
    const std::vector<std::uint16_t> clusters = {40, 10, 25};
    b.chain(clusters);
    for (std::uint16_t c : clusters) std::fill_n(b.cluster_bytes(c), 512, 0);
    b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("BIG", 0x10, 40, 0));
    std::vector<std::vector<std::uint8_t>> entries = {ImageBuilder::make_entry(".", 0x10, 40, 0),
                                                      ImageBuilder::make_entry("..", 0x10, 0, 0)};
    std::string expected = dir_line("BIG");
    // With the two dot entries, 46 files make 48 entries, which fill the three clusters exactly.
    // No end mark follows, so the directory has to end with its chain. Each file has its own
    // number as its size, which ties every line to one entry.
    for (int i = 1; i <= 46; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%02d", i);
        entries.push_back(ImageBuilder::make_entry(name, 0x20, 0, static_cast<std::uint32_t>(i)));
        expected += file_line(std::string("BIG\\") + name, static_cast<unsigned long>(i));
    }
    // Entry i goes to slot i % 16 of the cluster at position i / 16 in the chain. For example, i =
    // 20 is F19 and lands in cluster 10 at offset 4 * 32 = 128.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::memcpy(b.cluster_bytes(clusters[i / 16]) + 32 * (i % 16), entries[i].data(), 32);

    const WalkListing out = walk_listing(b);
    EXPECT_EQ(out.out, expected);
    EXPECT_EQ(out.files, 46u);
    // The sizes 1 to 46 add up to 46 * 47 / 2 = 1081.
    EXPECT_EQ(out.bytes, 46u * 47 / 2);
}

TEST(WalkChain, NestingDeeperThanTheLimitIsCutWithOneWarning) {
    ImageBuilder b(geometry_1440k());
    std::uint16_t parent = ImageBuilder::root;
    std::string shown, expected;
    for (int level = 1; level <= 80; ++level) {
        parent = b.add_dir(parent, "D");
        shown += (level > 1 ? "\\D" : "D");
        // A directory one level past the limit still gets its line, because its parent is walked;
        // its own content is not. Lines therefore stop at level max_walk_depth + 1, although the
        // tree has 80 levels.
        if (level <= max_walk_depth + 1) expected += dir_line(shown);
    }
    b.add_file(parent, "BOTTOM.TXT", pattern_bytes(3));
    const WalkListing out = walk_listing(b);
    EXPECT_EQ(out.out, expected);
    // BOTTOM.TXT lies at the end of the tree, below the cut, so it is not counted.
    EXPECT_EQ(out.files, 0u);
    std::string deepest;
    for (int level = 1; level <= max_walk_depth + 1; ++level) deepest += (level > 1 ? "\\D" : "D");
    // Comparing the whole of standard error proves there is a single warning. The limit is spelled
    // out as 64 in this text, so a change to max_walk_depth means changing the string as well.
    EXPECT_EQ(out.err, "warning: " + deepest + ": directory nested deeper than 64 levels, not walked\n");
}

// A directory is as long as its chain, which the walk has already cut at a
// loop: 64 KB and more are read like any other length.
TEST(WalkChain, DirectoriesOf64KBAndMoreAreRead) {
    struct Case {
        TestGeometry geometry;
        int files;  // besides the dot entries
        std::size_t clusters;
    };
    TestGeometry big_clusters = geometry_1440k();
    big_clusters.sectors_per_cluster = 64;  // 32 KB clusters
    // The sizes start at exactly 64 KB. With the dot entries, 2046 files make 2048 entries of 32
    // bytes, or 65536 bytes: 128 clusters of 512 bytes or 2 of 32 KB. 2100 files need 2102 / 16,
    // rounded up to 132 clusters, and 3000 files need 3002 / 1024, rounded up to 3.
    for (const Case& c : {Case{geometry_1440k(), 2046, 128}, Case{geometry_1440k(), 2100, 132},
                          Case{big_clusters, 2046, 2}, Case{big_clusters, 3000, 3}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files in clusters of " +
                     std::to_string(c.geometry.sectors_per_cluster * 512));
        ImageBuilder b(c.geometry);
        const std::uint16_t d = b.add_dir(ImageBuilder::root, "BIG");
        std::string expected = dir_line("BIG");
        for (int i = 1; i <= c.files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04d.TXT", i);
            b.add_file(d, name, {});
            expected += file_line(std::string("BIG\\") + name, 0);
        }
        std::size_t clusters = 0;
        // Follows the chain until a value from 0xFF0 up, which is no data cluster in a 12-bit FAT.
        // The assertion after it makes sure the builder produced a directory of the intended
        // length before the walk is judged.
        for (std::uint16_t k = d; k < 0xFF0; k = b.get_fat(k)) ++clusters;
        ASSERT_EQ(clusters, c.clusters);
        b.add_file(ImageBuilder::root, "AFTER.TXT", pattern_bytes(3));
        const WalkListing out = walk_listing(b);
        // Comparing inside EXPECT_TRUE means a mismatch reports just the size, not thousands of
        // lines. AFTER.TXT shows that the walk returned to the root, and it is the extra file in
        // the count below.
        EXPECT_TRUE(out.out == expected + file_line("AFTER.TXT", 3)) << out.out.size() << " bytes listed";
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(out.files, static_cast<std::uint32_t>(c.files) + 1);
    }
}

TEST(WalkChain, DirectoryOf127ClustersIsRead) {
    ImageBuilder b(geometry_1440k());
    // 127 clusters of 512 bytes are 65024 bytes, one cluster short of 64 KB.
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "BIG", 127);
    b.add_file(d, "A", {});
    const WalkListing out = walk_listing(b);
    EXPECT_EQ(out.out, dir_line("BIG") + file_line("BIG\\A", 0));
}

using WalkDeathTest = ::testing::Test;

// The address sanitizer reserves its memory up front and ends the process
// itself when an allocation fails, so under it no allocation can be made to fail.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool allocation_can_fail = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature. The feature
// test sits in its own nested #if because a preprocessor without __has_feature could not parse it
// as part of a combined condition.
constexpr bool allocation_can_fail = false;
#else
constexpr bool allocation_can_fail = true;
#endif
#else
constexpr bool allocation_can_fail = true;
#endif

// Lets the process take `more` bytes of address space beyond what it holds now.
void limit_address_space(std::size_t more) {
    // The first number in /proc/self/statm is the whole virtual size of the process in pages, the
    // same quantity that RLIMIT_AS limits. The file is specific to Linux.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    // Aborting ends the process by a signal, so a failed setup can't be mistaken for the exit code
    // that the death test expects.
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
    // The hard limit is lowered together with the soft one, and an unprivileged process can't
    // raise it again. Call this in a child process that is about to end.
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) std::abort();
}

// A directory longer than the memory the process can get is a memory
// overflow, not a crash.
TEST(WalkDeathTest, DirectoryLargerThanTheMemoryLeftIsAMemoryOverflow) {
    if (!allocation_can_fail) GTEST_SKIP() << "allocations cannot fail under the address sanitizer";
    TestGeometry g = geometry_1440k();
    // 32768 sectors in clusters of 16 give 2046 data clusters of 8 KB, few enough for FAT12. With
    // the two reserved entries that makes 2048 entries of 12 bits, or 3072 bytes, which is exactly
    // 6 sectors per FAT.
    g.total_sectors = 32768;
    g.sectors_per_cluster = 16;
    g.sectors_per_fat = 6;
    ImageBuilder b(g);
    b.add_dir(ImageBuilder::root, "HUGE", 1600);  // 12.5 MB
    UnitImage image(b);
    // The statement runs in a child process, so neither the limit nor the exit affects the other
    // tests. The image is loaded before the limit is set, which leaves the 4 MB to the walk alone.
    // Just FatalError is caught: a std::bad_alloc that escaped the walk would fail the test.
    EXPECT_EXIT(
        {
            image.load();
            limit_address_space(4u << 20);
            try {
                const RunOptions options;
                RunProgress progress(options);
                ImageWalk(image.volume(), options, progress).walk_root();
            } catch (const FatalError& error) {
                print_fatal(error);
                std::exit(error.exit_code);
            }
        },
        ::testing::ExitedWithCode(2), "^memory overflow\n$");
}

TEST(WalkImageError, SubdirectoryPastTheEndOfTheFileIsAnImageError) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "FIRST.TXT", pattern_bytes(3));
    // Cluster 2000 is valid for the volume, unlike 2849 in the cases above, so the walk tries to
    // read it instead of taking the directory as empty.
    b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("GONE", 0x10, 2000, 0));
    const std::vector<std::uint8_t> full = b.image();
    // The data area starts at byte 16896, and 100 clusters of it are kept, numbers 2 to 101. The
    // file ends at byte 68096, while cluster 2000 would start at 16896 + 1998 * 512 = 1039872.
    UnitImage image(std::vector<std::uint8_t>(full.begin(), full.begin() + 16896 + 100 * 512));
    image.load();
    const RunOptions options;
    RunProgress progress(options);
    ImageWalk walk(image.volume(), options, progress);
    // The inner capture takes the listing printed before the failure, and the exception has to
    // pass through it to reach fatal_error_of. The error must carry exit code 1 and this exact
    // text.
    EXPECT_EQ(fatal_error_of([&] { capture([&] { walk.walk_root(); }); }), (FatalError{1, "Error in image file\n"}));
}

// ---- One image from header to summary ----------------------------------------------

TEST(ProcessImage, HeaderListingAndSummary) {
    const RunOptions options;
    RunProgress progress(options);
    ImageBuilder b(geometry_360k());
    b.set_label("DATA");
    b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(1500));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "A.BIN", pattern_bytes(2048));
    UnitImage image(b);
    // Counted once the image file has been written, so a difference after the call comes from
    // process_image or the capture around it.
    const std::size_t descriptors = open_descriptor_count();
    int result = 0;
    const Captured out = capture([&] { result = process_image(image.path(), options, progress); });
    EXPECT_EQ(result, 1);
    // The label is padded to 11 characters. The total adds file sizes, 1500 + 2048 = 3548, while
    // free space goes by whole clusters: the files and SUB take 2 + 2 + 1 of the 354 clusters of
    // 1024 bytes, leaving 349 * 1024 = 357376.
    EXPECT_EQ(out.out, "image file : " + image.path() +
                           "  label : DATA       \n"
                           "README.TXT                   1500  03.15.94  14:05 \n"
                           "SUB                        <REP>   03.15.94  14:05 \n"
                           "SUB\\A.BIN                    2048  03.15.94  14:05 \n"
                           "3548 bytes in 2 files, 357376 bytes free\n\n\n");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the image is closed";
}

TEST(ProcessImage, ControlBytesInTheLabelPrintAsQuestionMarks) {
    const RunOptions options;
    RunProgress progress(options);
    ImageBuilder b(geometry_160k());
    // The literal is split after \x1B because the B that follows would be read as another hex
    // digit. The label has 7 bytes, so four spaces of padding follow it in the output.
    b.set_label(
        "LA\x1B"
        "B\x07"
        "L\x7F");
    UnitImage image(b);
    const Captured out = capture([&] { process_image(image.path(), options, progress); });
    EXPECT_NE(out.out.find("  label : LA?B?L?    \n"), std::string::npos) << out.out;
}

TEST(ProcessImage, LabelledThenUnlabelled) {
    const RunOptions options;
    RunProgress progress(options);
    ImageBuilder labelled(geometry_160k());
    labelled.set_label("FIRST");
    UnitImage one(labelled);
    // Braces are needed here: with parentheses the line would declare a function named two. This
    // image has no label and runs second with the same options and progress, so a label left over
    // from the first image would show.
    UnitImage two{ImageBuilder(geometry_160k())};
    const Captured out = capture([&] {
        process_image(one.path(), options, progress);
        process_image(two.path(), options, progress);
    });
    EXPECT_NE(out.out.find(one.path() + "  label : FIRST      \n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find(two.path() + "  no label\n"), std::string::npos) << out.out;
}

// An error that ends the run on the way closes the image.
TEST(ProcessImage, ImageErrorClosesTheImage) {
    const RunOptions options;
    RunProgress progress(options);
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "FIRST.TXT", pattern_bytes(3));
    b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("GONE", 0x10, 2000, 0));
    const std::vector<std::uint8_t> full = b.image();
    UnitImage image(std::vector<std::uint8_t>(full.begin(), full.begin() + 16896 + 100 * 512));
    const std::size_t descriptors = open_descriptor_count();
    // The exception leaves process_image before it can return, so the image has to be closed while
    // the stack unwinds; the descriptor count below checks that.
    EXPECT_EQ(fatal_error_of([&] { capture([&] { process_image(image.path(), options, progress); }); }),
              (FatalError{1, "Error in image file\n"}));
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(ProcessImage, NotADiskImageReturnsZeroAndCloses) {
    const RunOptions options;
    RunProgress progress(options);
    UnitImage image(bytes_of(std::string(4000, 'x')));
    const std::size_t descriptors = open_descriptor_count();
    // Starts at -1 so that the expected 0 must come from the call. A file that is not a disk image
    // gets a message on standard output and no exception, listing or summary.
    int result = -1;
    const Captured out = capture([&] { result = process_image(image.path(), options, progress); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.out, "image file : " + image.path() + "  this file is not a disk image\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace

namespace {

// The sample shipped in samples/ is what the generator makes; regenerate it
// with kelvane_make_sample after changing either.
TEST(SampleImage, ShippedFileMatchesItsGenerator) {
    TempDir dir;
    write_file(dir / "sample.img", sample_image());
    const std::vector<std::uint8_t> shipped = read_file(std::string(KELVANE_SOURCE_DIR) + "/samples/sample.img");
    // 368640 bytes are the 720 sectors of a 360 KB disk. A wrong size stops the test here, before
    // the contents are compared.
    ASSERT_EQ(shipped.size(), 368640u);
    EXPECT_TRUE(shipped == read_file(dir / "sample.img"))
        << "samples/sample.img differs from what kelvane_make_sample writes";
}

}  // namespace
