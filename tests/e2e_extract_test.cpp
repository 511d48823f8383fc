// The extract commands run as a user runs them: the trees and bytes they
// write compared with mtools, name patterns, file times under several time
// zones, the overwrite question, damaged and hostile images, deep trees, and
// host file systems that refuse the files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// ---- Helpers ----------------------------------------------------------------

// Runs a shell script in `dir` for building images with the FAT tools.
void shell_in(const std::string& dir, const std::string& script) {
    // The script runs with `dir` as its working directory and stops at its first failing command,
    // since `set -e` turns that into a nonzero exit code. TZ=UTC makes `touch -d` and `mcopy -m`
    // use one clock: a time written in a script is the wall-clock time stored in the directory
    // entry. MTOOLS_SKIP_CHECK lets mtools take images whose geometry it would otherwise refuse.
    const ProgramResult r =
        run_shell("cd " + sh_quote(dir) + " && export MTOOLS_SKIP_CHECK=1 TZ=UTC && set -e\n" + script);
    // A failed ASSERT returns from this helper alone, and the calling SetUp would go on with a
    // half-built image. Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which makes
    // them return too.
    ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
}

// What a directory tree looks like from outside: every path with its kind,
// size, times and contents, so that any stray write shows.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The key is the full path and the value one string holding everything compared, so strays()
    // needs a plain string comparison to see any difference. The root itself gets no entry,
    // because the iterator starts with its children.
    std::map<std::string, std::string> snap;
    // The iterator does not descend through symbolic links to directories by default, so a link is
    // recorded as a link and a loop of links cannot make the walk endless.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        // lstat describes a link itself, not its target, so a file swapped for a link to an
        // identical file still changes the mode in the signature. Should the call fail, the zeroed
        // struct gives a signature of zeros.
        lstat(it->path().c_str(), &st);
        // Nanoseconds are kept because a rewrite with the same bytes within the same second would
        // otherwise go unseen. Directories carry their time too, so a file made and removed again
        // in a subdirectory still shows on that subdirectory.
        std::string sig = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            const std::vector<std::uint8_t> b = read_file(it->path().string());
            sig += ":" + std::string(b.begin(), b.end());
        }
        snap[it->path().string()] = sig;
    }
    return snap;
}

bool inside(const std::string& path, const std::string& dir) {
    // The slash belongs to the comparison, so a sibling that merely shares the prefix stays
    // outside: with dir "/t/out", the path "/t/output/x" compares "/t/outp" with "/t/out/" and
    // fails, while "/t/out/x" passes. `dir` must come without a trailing slash.
    return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// The paths outside `out` that differ between two snapshots.
std::vector<std::string> strays(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after, const std::string& out) {
    // Two passes are needed: the first walks the later snapshot and finds paths that are new or
    // changed, the second walks the earlier one and finds paths that are gone. An empty result
    // means that nothing outside `out` was touched between the two snapshots.
    std::vector<std::string> found;
    for (const auto& [p, sig] : after) {
        if (inside(p, out)) continue;
        const auto b = before.find(p);
        if (b == before.end() || b->second != sig) found.push_back(p);
    }
    for (const auto& [p, sig] : before)
        if (!inside(p, out) && !after.count(p)) found.push_back(p + " (removed)");
    return found;
}

std::string summary_line(unsigned long bytes, unsigned long files) {
    // The text ends at the comma because the listing's line goes on after it. Callers search for
    // it as a substring, and the comma makes sure the file count is followed by the expected word
    // and not cut off in the middle.
    return std::to_string(bytes) + " bytes in " + std::to_string(files) + " files,";
}

// A raw directory entry, for names no well-formed image holds.
std::vector<std::uint8_t> raw_entry(const std::string& name8, const std::string& ext3, std::uint8_t attributes,
                                    std::uint16_t first_cluster, std::uint32_t size) {
    // The "X" is a placeholder: the eleven name bytes are overwritten below, and what stays from
    // make_entry are the attributes, first cluster and size. This way bytes reach the entry that
    // are not part of a proper short name, such as slashes, control bytes or a name of blanks.
    std::vector<std::uint8_t> e = ImageBuilder::make_entry("X", attributes, first_cluster, size);
    std::string n = name8, x = ext3;
    // resize pads a short field with spaces, as FAT stores it, and cuts a long one, so exactly 8
    // and 3 bytes are copied. "A/B" becomes "A/B" and five spaces; an empty string becomes a field
    // of spaces.
    n.resize(8, ' ');
    x.resize(3, ' ');
    std::copy(n.begin(), n.end(), e.begin());
    std::copy(x.begin(), x.end(), e.begin() + 8);
    return e;
}

// ---- Against mtools -----------------------------------------------------------

struct OracleImage {
    // The label becomes part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* label;
    const char* script;  // makes img.raw in the current directory
    // The number of foreign bytes put in front of the volume. With 0, img.raw is used as it is;
    // otherwise mtools is told the offset, while the program gets just the path and has to find
    // the volume by itself.
    int header_bytes;
};

// Files get known times (as UTC wall clock), names that are valid upper-case
// short names so that mtools makes no long names, and names unique across the
// image so that the flat extraction can be compared too.
const char* const tree_1440k_script = R"(
mkfs.fat -C img.raw 1440 -n KELVTEST >/dev/null
mmd -i img.raw ::/SUB1 ::/SUB1/SUB2 ::/SUB1/SUB2/SUB3 ::/EMPTY ::/DATA.OLD ::/SUB1/NOFILES
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put ROOT.TXT 1000 '2021-07-15 12:34:56'
put ZERO.BIN 0 '2021-01-15 08:00:00'
put ONE.BIN 512 '1999-12-31 23:59:58'
put SUB1/A.DAT 513 '2010-03-28 12:30:00'
put SUB1/SUB2/B.DAT 5000 '2010-10-31 12:30:00'
put SUB1/SUB2/SUB3/C.DAT 100000 '2020-02-29 12:00:00'
put SUB1/SUB2/SUB3/D.TXT 1 '1980-01-01 00:00:00'
put DATA.OLD/NOEXT 3000 '2005-06-06 06:06:06'
)";

const OracleImage oracle_images[] = {
    {"tree_1440k_label", tree_1440k_script, 0},
    {"tree_behind_512_byte_header", tree_1440k_script, 512},
    {"tree_behind_1234_byte_header", tree_1440k_script, 1234},
    {"two_sectors_per_cluster_360k", R"(
mkfs.fat -C img.raw 360 -s 2 >/dev/null
mmd -i img.raw ::/DIR ::/DIR/INNER
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put SMALL.TXT 1023 '2001-09-09 01:46:40'
put EXACT.BIN 2048 '2015-07-01 12:00:00'
put DIR/MID.DAT 70000 '2012-12-12 12:12:12'
put DIR/INNER/TAIL.DAT 1025 '1995-05-05 05:05:04'
)",
     0},
    {"fragmented_file", R"(
mkfs.fat -C img.raw 1440 >/dev/null
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put A.DAT 10000 '2018-01-01 10:00:00'
put B.DAT 20000 '2018-01-01 10:00:00'
put C.DAT 10000 '2018-01-01 10:00:00'
put D.DAT 3000 '2018-01-01 10:00:00'
mdel -i img.raw ::/B.DAT ::/D.DAT
put FRAG.DAT 200000 '2018-08-01 10:00:00'
mmd -i img.raw ::/SUB
put SUB/AFTER.DAT 7000 '2018-08-01 10:00:02'
)",
     0},
    {"fat16_volume", R"(
mkfs.fat -F 16 -s 1 -g 2/32 -C img.raw 4096 -n FAT16VOL >/dev/null
mmd -i img.raw ::/ONE ::/ONE/TWO
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put BIG.BIN 1500000 '2022-06-01 00:00:00'
put ONE/MID.BIN 300000 '2022-12-01 00:00:00'
put ONE/TWO/END.TXT 77 '2022-03-27 03:30:00'
)",
     0},
};

// Both sides start from one image: SetUp builds it with the FAT tools, puts an optional header in
// front and lets mcopy extract it into `mtools`. The tests then run the program on the same image
// and compare its tree with `oracle`. The file bytes are random for each run, so nothing here may
// rely on fixed contents.
class ExtractOracle : public ::testing::TestWithParam<OracleImage> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mkfs.fat");
        const OracleImage& o = GetParam();
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), o.script));
        if (HasFatalFailure()) return;
        image = dir / "test.img";
        if (o.header_bytes == 0) {
            fs::rename(dir / "img.raw", image);
            mtools_image = image;
        } else {
            // The header is a byte pattern and no boot sector. Of the two lengths used, 512 keeps
            // the volume on a sector border and 1234 (two sectors and 210 bytes) puts it off one,
            // so a search in steps of whole sectors would miss the second.
            std::vector<std::uint8_t> bytes = pattern_bytes(o.header_bytes, 3);
            const std::vector<std::uint8_t> raw = read_file(dir / "img.raw");
            bytes.insert(bytes.end(), raw.begin(), raw.end());
            write_file(image, bytes);
            // "@@" and a number is mtools' notation for a byte offset into the image, so mcopy
            // reads the volume behind the header from the same file the program gets.
            mtools_image = image + "@@" + std::to_string(o.header_bytes);
        }
        // mcopy takes subdirectories with -s, asks nothing with -n and keeps the entries' times
        // with -m. The zone has to be the one the program runs under later: the entry stores a
        // wall-clock time, and both sides must turn it into a moment by the same rules. The
        // pattern '::*' is quoted so that the shell leaves the star to mtools.
        const ProgramResult r =
            run_shell("cd " + sh_quote(dir.str()) +
                      " && mkdir mtools && MTOOLS_SKIP_CHECK=1 TZ=Europe/Berlin mcopy -s -n -m -i " +
                      sh_quote(mtools_image) + " '::*' mtools/");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        oracle = read_tree(dir.path / "mtools");
        // With an empty oracle the comparison loops below would run over nothing and pass, so the
        // fixture insists on at least one file.
        ASSERT_FALSE(files_of(oracle).empty());
    }
    TempDir dir;
    std::string image, mtools_image;
    std::map<std::string, TreeNode> oracle;
};

TEST_P(ExtractOracle, WithPathnamesGivesTheSameTreeBytesAndTimesAsMcopy) {
    fs::create_directory(dir.path / "out");
    // The same zone as in SetUp's mcopy run. Several images hold times in summer and in winter,
    // and some lie on the days of Berlin's clock changes, such as 2010-03-28 and 2010-10-31, so
    // one fixed offset for all files would not pass.
    const ProgramResult r =
        run_kelvane({"-ox", program_path(image), program_output_dir(dir / "out")}, "", "", {"TZ=Europe/Berlin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");

    // The sets of paths are compared before the contents: the loop below skips a path missing from
    // `got`, and this check is what reports it. It also catches files that mcopy did not write.
    EXPECT_EQ(files_of(got), files_of(oracle));
    // Without name patterns the whole tree is made, empty directories too.
    EXPECT_EQ(dirs_of(got), dirs_of(oracle));

    // The expected summary comes from the oracle and not from the program's own output. For the
    // 1440k tree the loop adds 1000 + 0 + 512 + 513 + 5000 + 100000 + 1 + 3000, so the line has to
    // hold "110026 bytes in 8 files,". The empty file adds no bytes but is counted.
    unsigned long bytes = 0, files = 0;
    for (const auto& [path, node] : oracle) {
        if (node.directory) continue;
        ++files;
        bytes += node.bytes.size();
        const auto g = got.find(path);
        if (g == got.end()) continue;
        // EXPECT_TRUE on the comparison keeps a failure readable: EXPECT_EQ would print both byte
        // vectors, and here the path is enough.
        EXPECT_TRUE(g->second.bytes == node.bytes) << path;
        EXPECT_EQ(g->second.mtime, program_local_mtime(node.mtime, "Europe/Berlin")) << path;
    }
    EXPECT_NE(r.out.find(summary_line(bytes, files)), std::string::npos) << r.out;
}

TEST_P(ExtractOracle, FlatGivesTheSameFilesInOneDirectory) {
    fs::create_directory(dir.path / "flat");
    const ProgramResult r =
        run_kelvane({"-oe", program_path(image), program_output_dir(dir / "flat")}, "", "", {"TZ=Europe/Berlin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, TreeNode> expected;
    // The oracle's paths are cut down to their last part, so "SUB1/SUB2/B.DAT" is expected as
    // "B.DAT". A name that occurred twice would overwrite its earlier entry here, so new files in
    // the scripts need names of their own across the whole image.
    for (const auto& [path, node] : oracle)
        if (!node.directory) expected[fs::path(path).filename().string()] = node;
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "flat");
    EXPECT_EQ(files_of(got), files_of(expected));
    EXPECT_TRUE(dirs_of(got).empty());
    for (const auto& [name, node] : expected) {
        const auto g = got.find(name);
        if (g == got.end()) continue;
        EXPECT_TRUE(g->second.bytes == node.bytes) << name;
        EXPECT_EQ(g->second.mtime, program_local_mtime(node.mtime, "Europe/Berlin")) << name;
    }
}

// A tree that already holds every file, each longer than the image's, with
// other bytes and another time: the result is the same as in a new tree.
TEST_P(ExtractOracle, OverAnExistingTreeGivesTheSameTreeBytesAndTimesAsMcopy) {
    // Each run here meets a file that must be cut down. Parents are created before the files
    // because the map may list a file whose directory has not been made yet in this loop.
    const fs::path out = dir.path / "out";
    for (const auto& [path, node] : oracle) {
        if (node.directory) {
            fs::create_directories(out / path);
            continue;
        }
        fs::create_directories((out / path).parent_path());
        // 4097 extra bytes make the old file longer than the new one by more than a page, so a
        // program that overwrote the start without shortening the file would leave a tail and fail
        // the byte comparison. Seed 5 gives contents unlike the random bytes of the image.
        write_file((out / path).string(), pattern_bytes(node.bytes.size() + 4097, 5));
        // The time is set after the writing, which would otherwise move it to the present. 400
        // days back tells an old time left standing apart from the time of the run, and both
        // differ from the entry's own.
        fs::last_write_time(out / path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    // The mode -ox replaces files without asking, so the run needs no answers on its standard
    // input even though every file is already there.
    const ProgramResult r =
        run_kelvane({"-ox", program_path(image), program_output_dir(out.string())}, "", "", {"TZ=Europe/Berlin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(out);
    EXPECT_EQ(files_of(got), files_of(oracle));
    for (const auto& [path, node] : oracle) {
        if (node.directory) continue;
        const auto g = got.find(path);
        if (g == got.end()) continue;
        EXPECT_TRUE(g->second.bytes == node.bytes) << path;
        EXPECT_EQ(g->second.mtime, program_local_mtime(node.mtime, "Europe/Berlin")) << path;
    }
}

// The suite runs the three tests above once for each image. The lambda turns the label into the
// test's name, so a failure names the image and not an index.
INSTANTIATE_TEST_SUITE_P(Images, ExtractOracle, ::testing::ValuesIn(oracle_images),
                         [](const ::testing::TestParamInfo<OracleImage>& i) { return std::string(i.param.label); });

// ---- Names that begin with the byte 0xE5 --------------------------------------

// A first byte 0xE5 marks a deleted entry, so DOS stores a name that begins
// with that byte with 0x05 in its place. In code page 850, mtools' default,
// the byte is "\xC3\x95" in UTF-8; mtools writes such names in img.
const std::string e5_names_script =
    "export LC_ALL=C.UTF-8\n"
    "mkfs.fat -C img 1440 >/dev/null\n"
    "mmd -i img ::/\xC3\x95"
    "DIR\n"
    "put() { head -c \"$2\" /dev/urandom > f; mcopy -i img f \"::/$1\"; }\n"
    "put \xC3\x95"
    "BC.TXT 700\n"
    "put \xC3\x95"
    "DIR/\xC3\x95"
    "NNER.TXT 1500\n"
    "put \xC3\x95"
    "DIR/A\xC3\x95.TXT 10\n"
    "mkdir mtools && mcopy -s -n -i img '::*' mtools/\n";

// The image is written by mtools and not by ImageBuilder, so the 0x05 convention is tested against
// another program's idea of it. The tests read `img` and the tree `mtools` that the script leaves
// in `dir`.
class FirstByteE5 : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mkfs.fat");
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), e5_names_script));
        if (HasFatalFailure()) return;
        const std::vector<std::uint8_t> v = read_file(dir / "img");
        // 9728 is 19 * 512: one boot sector and two FATs of nine sectors lie before the root
        // directory. No volume label is set, so the first entry belongs to the directory made
        // first, and its first byte shows how mtools stored the name. If that were not 0x05, the
        // tests below would prove nothing about the convention.
        ASSERT_EQ(v.at(9728), 0x05) << "mtools stored the first name otherwise";
    }
    TempDir dir;
};

TEST_F(FirstByteE5, ListedWithTheByteE5) {
    const ProgramResult r = run_kelvane({"-l", program_path(dir / "img")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each line up to its date: the name in 24 columns, then the size or <REP>.
    auto line = [](const std::string& name, const char* size) {
        char text[64];
        // The leading newline ties the name to the start of a line, so a path that merely ends in
        // the name does not match. Padding counts bytes: the 7 bytes of the first name get 17
        // spaces, then one more separates the size column. The listing writes the stored byte
        // itself, so bytes and columns agree.
        std::snprintf(text, sizeof text, "\n%-24s %s", name.c_str(), size);
        return std::string(text);
    };
    // The literals are split after \xE5 because a hex escape takes in every hex digit that
    // follows: written in one piece, the B and C of "BC.TXT" or the D of "DIR" would become part
    // of the number.
    for (const std::string& shown : {line("\xE5"
                                          "BC.TXT",
                                          "     700  "),
                                     line("\xE5"
                                          "DIR",
                                          "  <REP>   "),
                                     line("\xE5"
                                          "DIR\\\xE5"
                                          "NNER.TXT",
                                          "    1500  "),
                                     line("\xE5"
                                          "DIR\\A\xE5"
                                          ".TXT",
                                          "      10  ")})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << " in\n" << r.out;
    // A question mark in the output would mean that some byte of a name was shown by a replacement
    // character.
    EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
}

// Host names are the characters of the stored bytes, as mcopy writes them.
TEST_F(FirstByteE5, ExtractedAsMcopyWritesThemPosixOnly) {
    fs::create_directory(dir.path / "out");
    // Read in code page 850, as mtools reads them.
    const ProgramResult r =
        run_kelvane({"-x", "--codepage=850", program_path(dir / "img"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    const std::map<std::string, TreeNode> want = read_tree(dir.path / "mtools");
    // Equal sets show that each name was turned into the same UTF-8 text as mcopy's, in the middle
    // of a name (the file beginning with A) as well as at its start. The loop then compares the
    // contents under those names.
    EXPECT_EQ(files_of(got), files_of(want));
    EXPECT_EQ(dirs_of(got), dirs_of(want));
    for (const auto& [path, node] : want) {
        const auto g = got.find(path);
        if (g == got.end()) continue;
        EXPECT_TRUE(g->second.bytes == node.bytes) << path;
    }
}

// ---- Name patterns ------------------------------------------------------------

struct PatternCase {
    const char* label;
    // These follow the output directory on the command line, in this order. An empty list means no
    // pattern at all, which selects the whole tree.
    std::vector<std::string> patterns;
    std::set<std::string> files;  // the files extracted with pathnames
};

class ExtractPatterns : public ::testing::TestWithParam<PatternCase> {};

// Twelve files at three depths, with and without an extension, and one stored in lower case. Host
// names keep the stored case, so lower.txt appears in small letters here. A file added to the
// image in the test below has to be added here too.
const std::set<std::string> every_pattern_file = {
    "README.TXT", "README",    "A.DAT",         "AB.DAT",    "ABC.DAT",          "NOEXT",
    "LETTER.DOC", "lower.txt", "SUB/NOTES.TXT", "SUB/A.DAT", "DATA.OLD/OLD.TXT", "DATA.OLD/DEEP/X.BIN"};

TEST_P(ExtractPatterns, SelectTheFilesTheirRulesName) {
    const PatternCase c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    // A rising seed gives every file its own contents, and the first seven get sizes from 101 to
    // 107 as well.
    unsigned seed = 1;
    for (const char* name : {"README.TXT", "README", "A.DAT", "AB.DAT", "ABC.DAT", "NOEXT", "LETTER.DOC"}) {
        b.add_file(ImageBuilder::root, name, pattern_bytes(100 + seed, seed));
        ++seed;
    }
    // The eighth root entry, stored in lower case as no DOS would store it.
    b.add_file(ImageBuilder::root, "LOWER.TXT", pattern_bytes(9, seed++));
    // The offset is 19 * 512 + 7 * 32 = 9952, the eighth 32-byte entry of the root directory. It
    // is right only while exactly seven entries are added to the root before this file. The eleven
    // copied bytes are the name padded to eight and the extension, without a dot.
    std::copy_n("lower   txt", 11, b.bytes().begin() + (1 + 2 * 9) * 512 + 32 * 7);
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "NOTES.TXT", pattern_bytes(300, seed++));
    b.add_file(sub, "A.DAT", pattern_bytes(301, seed++));
    const std::uint16_t old = b.add_dir(ImageBuilder::root, "DATA.OLD");
    b.add_file(old, "OLD.TXT", pattern_bytes(302, seed++));
    const std::uint16_t deep = b.add_dir(old, "DEEP");
    b.add_file(deep, "X.BIN", pattern_bytes(303, seed++));
    b.write(dir / "p.img");

    std::vector<std::string> args = {"-ox", program_path(dir / "p.img"), program_output_dir(dir / "out")};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    fs::create_directory(dir.path / "out");
    const ProgramResult r = run_kelvane(args);
    // Every case's patterns select something, but the one that selects nothing.
    const bool selects_nothing = !c.patterns.empty() && c.files.empty();
    ASSERT_EQ(r.exit_code, selects_nothing ? 1 : 0) << r.err;
    EXPECT_EQ(r.err, selects_nothing ? "no file matches " + c.patterns[0] + "\n" : "");
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    EXPECT_EQ(files_of(got), c.files);
    // The expected directories are the parents of the expected files, up to the root:
    // "DATA.OLD/DEEP/X.BIN" gives "DATA.OLD/DEEP" and "DATA.OLD", and the empty path ends the
    // loop. This holds for the case without patterns as well, since every directory of this image
    // has a file in or below it.
    std::set<std::string> needed;
    for (const std::string& f : c.files)
        for (fs::path p = fs::path(f).parent_path(); !p.empty(); p = p.parent_path()) needed.insert(p.string());
    EXPECT_EQ(dirs_of(got), needed) << "only directories that hold a selected file are made";
    // The space before the number matters: without it, an expected "2 files," would also be found
    // in "12 files,".
    EXPECT_NE(r.out.find(" " + std::to_string(c.files.size()) + " files,"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ExtractPatterns,
    ::testing::Values(PatternCase{"none", {}, every_pattern_file},
                      PatternCase{"star_dot_star", {"*.*"}, every_pattern_file},
                      PatternCase{"extension", {"*.TXT"}, {"README.TXT", "SUB/NOTES.TXT", "DATA.OLD/OLD.TXT"}},
                      PatternCase{"star_alone_means_no_extension", {"*"}, {"README", "NOEXT"}},
                      PatternCase{"star_dot", {"*."}, {"README", "NOEXT"}},
                      PatternCase{"question_mark_matches_shorter_name", {"A?.DAT"}, {"A.DAT", "AB.DAT", "SUB/A.DAT"}},
                      PatternCase{"stars_in_both_fields", {"READ*.T*"}, {"README.TXT"}},
                      PatternCase{"exact_name_without_extension", {"README"}, {"README"}},
                      PatternCase{"typed_in_lower_case", {"ab.dat"}, {"AB.DAT"}},
                      PatternCase{"after_star_dropped", {"AB*CD.DAT"}, {"AB.DAT", "ABC.DAT"}},
                      PatternCase{"extension_cut_to_three", {"LETTER.DOCUMENT"}, {"LETTER.DOC"}},
                      PatternCase{"two_patterns", {"*.DOC", "X.BIN"}, {"LETTER.DOC", "DATA.OLD/DEEP/X.BIN"}},
                      PatternCase{"lower_case_entry_needs_question_marks",
                                  {"?????.???"},
                                  {"A.DAT", "AB.DAT", "ABC.DAT", "NOEXT", "lower.txt", "SUB/NOTES.TXT", "SUB/A.DAT",
                                   "DATA.OLD/OLD.TXT", "DATA.OLD/DEEP/X.BIN"}},
                      PatternCase{"nothing_matches", {"NOSUCH.XYZ"}, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.label); });

// ---- File times ----------------------------------------------------------------

DosStamp stamp_of(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    // The date packs years since 1980 into the upper seven bits, then four bits of month and five
    // of day. 2021-07-15 gives 41 * 512 + 7 * 32 + 15 = 21231 (0x52EF). The year must be 1980 or
    // later, and nothing here checks the ranges.
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored halved, so an odd second loses one. 12:34:56 gives 12 * 2048 + 34 * 32 +
    // 28 = 25692 (0x645C); 56 is even and comes back exactly, which lets the tests compare times
    // for equality.
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

struct ZoneCase {
    const char* tz;
    // The moments are worked out by hand in the table and not through the C library's zone
    // functions, so an error in such a conversion cannot hide on both sides of the comparison.
    std::time_t summer;  // 2021-07-15 12:34:56 as local time
    std::time_t winter;  // 2021-01-15 12:34:56 as local time
};

class ExtractTimes : public ::testing::TestWithParam<ZoneCase> {};

// The entry's date and time are local wall-clock time, with the daylight
// saving rule of that date, whatever the date of the run.
TEST_P(ExtractTimes, ModificationTimeIsTheEntrysDateAndTimeAsLocalTime) {
    const ZoneCase z = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "SUMMER.TXT", pattern_bytes(10), stamp_of(2021, 7, 15, 12, 34, 56));
    b.add_file(ImageBuilder::root, "WINTER.TXT", pattern_bytes(10), stamp_of(2021, 1, 15, 12, 34, 56));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "DEEP.TXT", pattern_bytes(10), stamp_of(2021, 7, 15, 12, 34, 56));
    // Date 0 has month 0 and day 0, which no calendar holds, so there is no time to set on the
    // host file.
    b.add_file(sub, "NODATE.TXT", pattern_bytes(10), DosStamp{0, 0});
    b.write(dir / "t.img");
    fs::create_directory(dir.path / "out");

    // Taken before the program starts, so a file that keeps the time of its writing cannot be
    // older than this, apart from clock granularity.
    const std::time_t before = std::time(nullptr);
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "t.img"), program_output_dir(dir / "out")}, "", "",
                                        {std::string("TZ=") + z.tz});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    // The four counts are checked in one sum before the at() calls below, which would throw on a
    // missing file and end the test with an exception instead of a plain failure.
    ASSERT_EQ(
        got.count("SUMMER.TXT") + got.count("WINTER.TXT") + got.count("SUB/DEEP.TXT") + got.count("SUB/NODATE.TXT"),
        4u);
    // Summer and winter files come from one run, so the offset has to be found for each file's
    // date. A program that used the offset of the day it runs would be an hour off for one of the
    // two in Berlin and New York.
    EXPECT_EQ(got.at("SUMMER.TXT").mtime, program_local_mtime(z.summer, z.tz));
    EXPECT_EQ(got.at("WINTER.TXT").mtime, program_local_mtime(z.winter, z.tz));
    EXPECT_EQ(got.at("SUB/DEEP.TXT").mtime, program_local_mtime(z.summer, z.tz));
    // time() and file times may stand a second apart; a date taken from the
    // invalid entry would be years off.
    EXPECT_GE(got.at("SUB/NODATE.TXT").mtime, before - 1) << "an entry without a valid date keeps the writing's time";
}

// Local time equals UTC plus the zone's offset, so the offset is subtracted. 12:34:56 in Berlin is
// 10:34:56 UTC in summer (minus 7200) and 11:34:56 in winter (minus 3600). New York lies behind
// UTC by four hours in summer and five in winter, so the hours are added.
INSTANTIATE_TEST_SUITE_P(Zones, ExtractTimes,
                         ::testing::Values(ZoneCase{"UTC", 1626352496, 1610714096},
                                           ZoneCase{"Europe/Berlin", 1626352496 - 7200, 1610714096 - 3600},
                                           ZoneCase{"America/New_York", 1626352496 + 4 * 3600, 1610714096 + 5 * 3600}),
                         [](const ::testing::TestParamInfo<ZoneCase>& i) {
                             // Test names may not hold a slash, so "Europe/Berlin" becomes
                             // "Europe_Berlin".
                             std::string s = i.param.tz;
                             std::replace(s.begin(), s.end(), '/', '_');
                             return s;
                         });

// ---- The overwrite question ------------------------------------------------------

class OverwriteQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder b(geometry_1440k());
        b.add_file(ImageBuilder::root, "F.TXT", fresh);
        b.add_file(ImageBuilder::root, "G.TXT", fresh_g);
        b.write(dir / "q.img");
        fs::create_directory(dir.path / "out");
        out_dir = program_output_dir(dir / "out");
    }
    std::string question(const std::string& name) const {
        // The whole prompt is matched to the letter, its grammar included, with the path in the
        // form the program shows. It ends in the blank after the colon because the echoed key
        // comes directly behind it.
        return "the file " + program_path_shown(dir / ("out/" + name)) + " exist. Do you want destroy it (Y/N) : ";
    }
    TempDir dir;
    std::string out_dir;
    const std::vector<std::uint8_t> fresh = pattern_bytes(1500, 41);
    const std::vector<std::uint8_t> fresh_g = pattern_bytes(700, 42);
    const std::vector<std::uint8_t> old = {'o', 'l', 'd', '\n'};
};

struct AnswerCase {
    const char* label;
    const char* input;
    // Says whether the host file holds the image's bytes afterwards; if not, it must still hold
    // the old ones.
    bool replaced;
    // The key that must appear behind the question. It is kept apart from `input` because keys
    // that are passed over are not shown, and at the end of input an "N" is shown that nobody
    // typed.
    char shown;
};

class OverwriteAnswer : public OverwriteQuestion, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(OverwriteAnswer, KeyDecidesWhetherTheHostFileIsReplaced) {
    const AnswerCase c = GetParam();
    write_file(dir / "out/F.TXT", old);
    // The pattern F.TXT keeps G.TXT out of the run, so there is exactly one file to ask about.
    // Declining is a valid outcome and gives exit code 0 like accepting.
    const ProgramResult r = run_kelvane({"-e", program_path(dir / "q.img"), out_dir, "F.TXT"}, c.input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Question, key and newline must stand together. For the input "xzq y" this allows no trace of
    // x, z, q or the blank between the prompt and the "y".
    EXPECT_NE(r.out.find(question("F.TXT") + c.shown + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/F.TXT"), c.replaced ? fresh : old);
    // A refused file is still listed and counted.
    EXPECT_NE(r.out.find(summary_line(1500, 1)), std::string::npos) << r.out;
}

// O and o mean yes just as Y and y do. Keys without a meaning, among them newline, a digit and the
// escape byte, are passed over until one counts. If the input ends first, the answer is no and the
// old file stays, so a run without a terminal destroys nothing.
INSTANTIATE_TEST_SUITE_P(Keys, OverwriteAnswer,
                         ::testing::Values(AnswerCase{"n", "n", false, 'n'}, AnswerCase{"N", "N", false, 'N'},
                                           AnswerCase{"y", "y", true, 'y'}, AnswerCase{"Y", "Y", true, 'Y'},
                                           AnswerCase{"o", "o", true, 'o'}, AnswerCase{"O", "O", true, 'O'},
                                           AnswerCase{"other_keys_ignored_then_y", "xzq y", true, 'y'},
                                           AnswerCase{"other_keys_ignored_then_n", "\n1\x1b n", false, 'n'},
                                           AnswerCase{"end_of_input", "", false, 'N'},
                                           AnswerCase{"other_keys_then_end_of_input", "xq\n", false, 'N'}),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.label); });

TEST_F(OverwriteQuestion, EachExistingFileTakesOneKey) {
    write_file(dir / "out/F.TXT", old);
    write_file(dir / "out/G.TXT", old);
    // The files are met in directory order, so "n" goes to F.TXT and "y" to G.TXT. If the first
    // question took both bytes, or an answer were kept for later files, G.TXT would not end up
    // replaced.
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "q.img"), out_dir}, "ny");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(question("F.TXT") + "n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(question("G.TXT") + "y\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/F.TXT"), old);
    EXPECT_EQ(read_file(dir / "out/G.TXT"), fresh_g);
    // 1500 + 700 bytes: the declined file counts as much as the replaced one.
    EXPECT_NE(r.out.find(summary_line(2200, 2)), std::string::npos) << r.out;
}

TEST_F(OverwriteQuestion, OverwritingModesAskNothing) {
    for (const char* mode : {"-oe", "-ox"}) {
        write_file(dir / "out/F.TXT", old);
        // The "n" is a trap: if the program asked after all, the file would keep its old bytes and
        // the comparison below would fail along with the search for the question. F.TXT is set
        // back to the old bytes for each mode.
        const ProgramResult r = run_kelvane({mode, program_path(dir / "q.img"), out_dir}, "n");
        ASSERT_EQ(r.exit_code, 0) << mode << r.err;
        EXPECT_EQ(r.out.find("exist"), std::string::npos) << mode << r.out;
        EXPECT_EQ(read_file(dir / "out/F.TXT"), fresh) << mode;
    }
}

TEST_F(OverwriteQuestion, NoQuestionForAFileNotThereYet) {
    // The spare answers are all "n", so a question asked by mistake would leave the file missing
    // and the last check would fail.
    const ProgramResult r = run_kelvane({"-e", program_path(dir / "q.img"), out_dir}, "nnnn");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("exist"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/F.TXT"), fresh);
}

TEST_F(OverwriteQuestion, DirectoryAtTheHostPathIsNotAskedAboutAndCannotBeCreated) {
    for (const char* mode : {"-e", "-oe", "-x"}) {
        fs::create_directories(dir.path / "out/F.TXT");
        // No pattern is given, so G.TXT is part of the run as well. The error names F.TXT alone,
        // which shows that G.TXT was still written, and the exit code 1 records that something was
        // not.
        const ProgramResult r = run_kelvane({mode, program_path(dir / "q.img"), out_dir}, "yyyy");
        EXPECT_EQ(r.exit_code, 1) << mode;
        EXPECT_EQ(r.err, "can't create F.TXT\n") << mode;
        // The search is for "F.TXT exist" and not just "exist": G.TXT stays behind from the first
        // round, so the last mode rightly asks about that file.
        EXPECT_EQ(r.out.find("F.TXT exist"), std::string::npos) << mode << r.out;
        EXPECT_TRUE(fs::is_directory(dir.path / "out/F.TXT")) << mode;
    }
}

// A link or another hard link under the name: the question is asked as for a
// file; the answer Y replaces the name with the file, and what the link
// reached keeps its bytes either way.
struct LinkCase {
    const char* label;
    // True for a second hard link to the target, false for a symbolic link pointing at it.
    bool hard;
    const char* mode;
    const char* input;
    bool replaced;
};

class OverwriteLink : public OverwriteQuestion, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(OverwriteLink, NameIsReplacedAndWhatTheLinkReachedIsKept) {
    const LinkCase c = GetParam();
    fs::create_directory(dir.path / "elsewhere");
    // The target lies outside `out` and starts with the old bytes, so a write that went through
    // the link would show there and nowhere else.
    const fs::path target = dir.path / "elsewhere/kept.txt";
    write_file(target.string(), old);
    if (c.hard) fs::create_hard_link(target, dir.path / "out/F.TXT");
    else fs::create_symlink(target, dir.path / "out/F.TXT");
    const ProgramResult r = run_kelvane({c.mode, program_path(dir / "q.img"), out_dir, "F.TXT"}, c.input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The modes with an "o" overwrite without asking; among the modes used here these are -oe and
    // -ox. The next line demands the question exactly when this is true, so asking too often fails
    // as well.
    const bool asks = std::string(c.mode).find('o') == std::string::npos;
    EXPECT_EQ(r.out.find(question("F.TXT")) != std::string::npos, asks) << r.out;
    EXPECT_EQ(read_file(target.string()), old);
    // In the declined case the name still leads to the target, and reading through it gives the
    // old bytes.
    EXPECT_EQ(read_file(dir / "out/F.TXT"), c.replaced ? fresh : old);
    if (c.replaced) {
        EXPECT_FALSE(fs::is_symlink(dir.path / "out/F.TXT"));
        // A hard link starts with a count of 2. It drops to 1 when the name is given to a new
        // file; opening the old one and rewriting it would have left the count at 2 and changed
        // the target. For a symbolic link the count is 1 throughout.
        EXPECT_EQ(fs::hard_link_count(target), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(HardLinks, OverwriteLink,
                         ::testing::Values(LinkCase{"answered_y", true, "-x", "y", true},
                                           LinkCase{"answered_n", true, "-e", "n", false},
                                           LinkCase{"overwriting", true, "-oe", "", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.label); });

// A symbolic link of the POSIX file system is no link to a Windows program
// under Wine, which shows it as the file it points at.
INSTANTIATE_TEST_SUITE_P(PosixOnlySymbolicLinks, OverwriteLink,
                         ::testing::Values(LinkCase{"answered_y", false, "-e", "y", true},
                                           LinkCase{"answered_n", false, "-e", "n", false},
                                           LinkCase{"overwriting", false, "-ox", "", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.label); });

// A dangling link is asked about too: something stands under the name.
TEST_F(OverwriteQuestion, DanglingLinkIsAskedAboutAndReplacedPosixOnly) {
    // A check that follows links would report that nothing is there, and the question would be
    // skipped. The prompt must therefore depend on the name itself and not on what it leads to.
    fs::create_symlink(dir.path / "nowhere.txt", dir.path / "out/F.TXT");
    const ProgramResult r = run_kelvane({"-e", program_path(dir / "q.img"), out_dir, "F.TXT"}, "y");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(question("F.TXT") + "y\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::is_symlink(dir.path / "out/F.TXT"));
    EXPECT_EQ(read_file(dir / "out/F.TXT"), fresh);
    // Opening the path for writing through the link would have created this file, so its absence
    // shows that the link was removed first.
    EXPECT_FALSE(fs::exists(dir.path / "nowhere.txt"));
}

// Flat extraction puts same-named files of different directories on one host
// path: the second meets the first as an existing file.
TEST(OverwriteQuestionFlat, SecondFileOfTheSameNameMeetsTheFirst) {
    const std::vector<std::uint8_t> top = pattern_bytes(100, 1), below = pattern_bytes(200, 2);
    // Both answers need a directory of their own, because the second run must again start without
    // A.TXT in the output directory.
    for (const char* key : {"n", "y"}) {
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        b.add_file(ImageBuilder::root, "A.TXT", top);
        // The inner call makes SUB and returns its first cluster, which serves as the parent of
        // the second A.TXT. The root's file is met before those of SUB, so the question stands for
        // the file from below.
        b.add_file(b.add_dir(ImageBuilder::root, "SUB"), "A.TXT", below);
        b.write(dir / "s.img");
        fs::create_directory(dir.path / "out");
        const std::string out_dir = program_output_dir(dir / "out");
        const ProgramResult r = run_kelvane({"-e", program_path(dir / "s.img"), out_dir}, key);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string q =
            "the file " + program_path_shown(dir / "out/A.TXT") + " exist. Do you want destroy it (Y/N) : ";
        const std::size_t at = r.out.find(q);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The first file finds no host file and is written without a question, so a second prompt
        // would mean that it had been asked about too.
        EXPECT_EQ(r.out.find(q, at + 1), std::string::npos) << "asked once";
        // With "n" the root's 100 bytes stay; with "y" the 200 bytes from SUB take their place.
        // Both files are counted either way, hence 300 bytes in 2 files.
        EXPECT_EQ(read_file(dir / "out/A.TXT"), *key == 'n' ? top : below);
        EXPECT_NE(r.out.find(summary_line(300, 2)), std::string::npos) << r.out;
    }
}

// ---- The image among the files it holds ---------------------------------------------

struct OntoImageCase {
    const char* label;
    const char* mode;
    // The cases with questions get "yyyy", so a prompt about the image would be answered with yes
    // and destroy it; the test then fails on the image's bytes as well as on the prompt.
    const char* input;
    bool through_link;  // the output directory holds a link to the image under the entry's name
};

class ExtractOntoTheImage : public ::testing::TestWithParam<OntoImageCase> {};

// An entry that would land on the image being read is passed over with one
// line, however the image is reached, and nothing is asked about it.
TEST_P(ExtractOntoTheImage, ImageIsNeverWrittenAndTheRunGoesOn) {
    const OntoImageCase& c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(100, 1));
    // The entry carries the name of the image file itself, so extracting next to the image would
    // hit it. A.TXT and Z.TXT stand before and after it in the root to show that the run does not
    // stop there.
    b.add_file(ImageBuilder::root, "DISK.IMG", pattern_bytes(3000, 2));
    b.add_file(b.add_dir(ImageBuilder::root, "SUB"), "DISK.IMG", pattern_bytes(400, 3));
    b.add_file(ImageBuilder::root, "Z.TXT", pattern_bytes(200, 4));
    b.write(dir / "DISK.IMG");
    // The bytes are read back from the disk before the run and compared afterwards, so any change
    // to the image shows, even one outside the area the entry would cover.
    const std::vector<std::uint8_t> image = read_file(dir / "DISK.IMG");

    // The image is named relative to the working directory, and without an output directory the
    // files land right beside it. The warning then shows the bare name.
    std::vector<std::string> args = {c.mode, "DISK.IMG"};
    fs::path where = dir.path;
    std::string shown = "DISK.IMG";
    if (c.through_link) {
        where = dir.path / "out";
        fs::create_directory(where);
        // The link's target is relative and is resolved from `out`, so it leads one level up to
        // the image. The program meets the image under another path than the one it opened, so
        // comparing path strings would not recognise it.
        fs::create_symlink("../DISK.IMG", where / "DISK.IMG");
        args.push_back(program_output_dir(where.string()));
        shown = program_path_shown((where / "DISK.IMG").string());
    }
    const ProgramResult r = run_kelvane(args, c.input, dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The flat modes are the ones ending in "e". The distinction decides how often the warning
    // comes: with pathnames the second DISK.IMG goes to SUB and is written normally.
    const bool flat = c.mode[std::strlen(c.mode) - 1] == 'e';
    const std::string warning = "warning: " + shown + ": host file is the image being read, not overwritten\n";
    // Flat, SUB\DISK.IMG lands on the same host path.
    EXPECT_EQ(r.err, flat ? warning + warning : warning);
    EXPECT_EQ(r.out.find("exist"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "DISK.IMG"), image);
    EXPECT_EQ(read_file((where / "A.TXT").string()), pattern_bytes(100, 1));
    EXPECT_EQ(read_file((where / "Z.TXT").string()), pattern_bytes(200, 4));
    if (!flat) {
        EXPECT_EQ(read_file((where / "SUB/DISK.IMG").string()), pattern_bytes(400, 3));
    }
    // Listed and counted like a file the user declined.
    EXPECT_NE(r.out.find(summary_line(3700, 4)), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractOntoTheImage,
                         ::testing::Values(OntoImageCase{"oe", "-oe", "", false},
                                           OntoImageCase{"e_answered_y", "-e", "yyyy", false},
                                           OntoImageCase{"ox", "-ox", "", false},
                                           OntoImageCase{"x_answered_y", "-x", "yyyy", false},
                                           OntoImageCase{"oe_through_a_link", "-oe", "", true},
                                           OntoImageCase{"x_through_a_link", "-x", "yyyy", true}),
                         [](const ::testing::TestParamInfo<OntoImageCase>& i) { return std::string(i.param.label); });

// An image of the run that holds a later (or an earlier) image of the same
// run: neither is written over, and each is still read whole.
TEST(ExtractOntoTheImage, NoImageOfTheRunIsWritten) {
    for (const char* mode : {"-oe", "-ox"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        ImageBuilder a(geometry_1440k());
        a.add_file(ImageBuilder::root, "B.IMG", pattern_bytes(3000, 2));
        a.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(100, 1));
        a.write(dir / "A.IMG");
        ImageBuilder b(geometry_1440k());
        b.add_file(ImageBuilder::root, "A.IMG", pattern_bytes(500, 3));
        b.add_file(ImageBuilder::root, "B.TXT", pattern_bytes(200, 4));
        b.write(dir / "B.IMG");
        // Both images are read before the run, since each could be harmed by the extraction of the
        // other.
        const std::vector<std::uint8_t> image_a = read_file(dir / "A.IMG"), image_b = read_file(dir / "B.IMG");
        const ProgramResult r = run_kelvane({mode, "*.IMG"}, "", dir.str());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The order shows both directions: while A.IMG is read, the entry B.IMG would hit an image
        // still to come; while B.IMG is read, the entry A.IMG would hit one already finished.
        // Protecting just the image currently open would pass neither.
        EXPECT_EQ(r.err,
                  "warning: B.IMG: host file is an image of this run, not overwritten\n"
                  "warning: A.IMG: host file is an image of this run, not overwritten\n");
        EXPECT_EQ(read_file(dir / "A.IMG"), image_a);
        EXPECT_EQ(read_file(dir / "B.IMG"), image_b);
        EXPECT_EQ(read_file(dir / "A.TXT"), pattern_bytes(100, 1));
        EXPECT_EQ(read_file(dir / "B.TXT"), pattern_bytes(200, 4));
        // This is the summary of B.IMG, the later of the two: 500 + 200 bytes. It shows that B.IMG
        // was still a readable image when its turn came.
        EXPECT_NE(r.out.find(summary_line(700, 2)), std::string::npos) << r.out;
    }
}

// ---- Files that would add up to far more than the disk -------------------------------

struct OverfullCase {
    const char* label;
    int entries;              // root entries F00.DAT ... all alike
    bool cross_linked;        // all share one chain of 300 clusters; else no cluster at all
    std::uint32_t size;       // each entry's size
    std::uint32_t host_size;  // each extracted file's
    int extracted;            // files written before the bound is met
    // Kept as text because it is the total as printed, which may have wrapped round at 32 bits and
    // so need not be the true sum.
    std::string listed_bytes;
};

class ExtractOverfull : public ::testing::TestWithParam<OverfullCase> {};

// A 160 KB volume (a data area of 313 clusters): no file grows past the data
// area, and the files of one image stop at four times the volume's size. The
// listing stays complete; the next image is extracted as usual.
TEST_P(ExtractOverfull, HostFilesStopAtTheDataAreaAndFourTimesTheVolume) {
    const OverfullCase& c = GetParam();
    // 320 sectors are 163840 bytes, so the bound for one image is 655360 bytes. The data area is
    // smaller, 313 * 512 = 160256 bytes, and limits each single file.
    constexpr std::uint64_t volume = 320 * 512;
    TempDir dir;
    ImageBuilder b(geometry_160k());
    ASSERT_EQ(b.data_clusters(), 313);
    std::vector<std::uint16_t> chain;
    // Clusters are numbered from 2, so 2 to 301 are 300 clusters, or 153600 bytes. The chain is
    // written in every case; where entries are not cross-linked they start at cluster 0 and
    // nothing points to it.
    for (std::uint16_t k = 2; k < 302; ++k) chain.push_back(k);
    const std::vector<std::uint8_t> data = pattern_bytes(300 * 512, 5);
    b.chain(chain);
    b.write_clusters(chain, data);
    auto name = [](int i) {
        char n[32];
        std::snprintf(n, sizeof n, "F%02d.DAT", i);
        return std::string(n);
    };
    for (int i = 0; i < c.entries; ++i)
        b.add_entry(ImageBuilder::root, ImageBuilder::make_entry(name(i), 0x20, c.cross_linked ? 2 : 0, c.size));
    b.write(dir / "H.IMG");
    ImageBuilder next(geometry_160k());
    next.add_file(ImageBuilder::root, "OK.TXT", pattern_bytes(1000, 6));
    // "N.IMG" comes after "H.IMG" when the pattern is expanded, so this image is read after the
    // bound has been met and shows that the count starts afresh.
    next.write(dir / "N.IMG");

    for (const char* mode : {"-ox", "-oe"}) {
        SCOPED_TRACE(mode);
        const fs::path out = dir.path / (std::string("out") + mode);
        fs::create_directory(out);
        const ProgramResult r = run_kelvane({mode, program_path(dir / "*.IMG"), program_output_dir(out.string())});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        // The expected text is built in the order the program works: first a warning for each file
        // written without a chain, then one line for the first file that would pass the bound.
        // Files after it get no line of their own. Cross-linked files have their full chain and
        // give no short-chain warning.
        std::string err;
        for (int i = 0; i < c.extracted && !c.cross_linked; ++i)
            err += "warning: " + name(i) + ": cluster chain ends before the file's size, rest filled with zeros\n";
        if (c.extracted < c.entries)
            err += "warning: " + name(c.extracted) +
                   ": files from this image would pass four times its size, this file and the rest not extracted\n";
        EXPECT_EQ(r.err, err);
        EXPECT_NE(r.out.find(c.listed_bytes + " bytes in " + std::to_string(c.entries) + " files,"), std::string::npos)
            << r.out;

        std::map<std::string, std::uintmax_t> sizes;
        std::uint64_t total = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            sizes[e.path().filename().string()] = e.file_size();
            // OK.TXT comes from the other image and does not count towards this one's bound.
            if (e.path().filename() != "OK.TXT") total += e.file_size();
        }
        // Comparing the whole map also catches a partly written file left behind by the entry that
        // met the bound.
        std::map<std::string, std::uintmax_t> expected = {{"OK.TXT", 1000}};
        for (int i = 0; i < c.extracted; ++i) expected[name(i)] = c.host_size;
        EXPECT_EQ(sizes, expected);
        EXPECT_LE(total, 4 * volume);
        // The last file written is compared in full, since it is the one closest to the bound.
        // Without a chain it consists of zeros; with the shared chain it holds the same 153600
        // bytes as the others.
        if (c.extracted > 0) {
            std::vector<std::uint8_t> want(c.host_size, 0);
            if (c.cross_linked) want = data;
            EXPECT_EQ(read_file((out / name(c.extracted - 1)).string()), want);
        }
        EXPECT_EQ(read_file((out / "OK.TXT").string()), pattern_bytes(1000, 6));
    }
}

// The bound counts written bytes. Cross-linked: 4 * 153600 = 614400 fits, a fifth would make
// 768000. Impossible sizes are first cut to 160256: four make 641024, a fifth would pass 655360.
// The last case reaches 5 * 131072 = 655360 exactly and is allowed, so the test is for passing the
// bound, not for meeting it.
INSTANTIATE_TEST_SUITE_P(
    Images, ExtractOverfull,
    ::testing::Values(OverfullCase{"cross_linked_chain", 64, true, 300 * 512, 300 * 512, 4, "9830400"},
                      // 64 sizes of 0xFFFFFFFF add up to 2^32 - 64 in the 32-bit total.
                      OverfullCase{"impossible_sizes", 64, false, 0xFFFFFFFFu, 313 * 512, 4, "4294967232"},
                      OverfullCase{"one_impossible_size", 1, false, 0xFFFFFFFFu, 313 * 512, 1, "4294967295"},
                      OverfullCase{"four_times_the_volume_is_allowed", 5, false, 131072, 131072, 5, "655360"}),
    [](const ::testing::TestParamInfo<OverfullCase>& i) { return std::string(i.param.label); });

// ---- Hostile and damaged images ------------------------------------------------------

struct HostileCase {
    const char* label;
    // Receives an empty 1440k volume and puts the damage into it. The function runs inside the
    // test, so every case starts with a builder of its own.
    std::function<void(ImageBuilder&)> build;
    int exit_code;
    // Searched as a part of the output where it is not empty; an empty string demands that
    // standard error be empty too.
    std::string err;                             // a line standard error must hold; "" for none at all
    std::map<std::string, std::uint32_t> files;  // with pathnames: host path -> size
    std::size_t image_bytes = 0;                 // cut the image file to this length
};

// 9728, where the root directory begins: after the boot sector and two FATs of nine sectors. The
// cases that patch an entry at this offset need that entry to be the first one added to the root.
const std::uint32_t root_entries_at = (1 + 2 * 9) * 512;

std::vector<HostileCase> hostile_cases() {
    // Adds a file whose name goes in unchecked. It has a single cluster, so `size` must not be
    // above 512. The parent 0 means the root directory. Capturing by value in the cases is needed
    // because they run after this function has returned.
    auto file_in = [](ImageBuilder& b, std::uint16_t parent, const std::string& name8, const std::string& ext3,
                      std::uint32_t size) {
        const std::vector<std::uint16_t> clusters = {b.free_cluster()};
        b.chain(clusters);
        b.write_clusters(clusters, pattern_bytes(size));
        b.add_entry(parent, raw_entry(name8, ext3, 0x20, clusters[0], size));
    };
    const std::string chain_warning = "cluster chain ends before the file's size, rest filled with zeros";
    // The name cases pin down one mapping: a slash and a control byte each become "_", a name made
    // only of dots has each dot replaced, and a blank name becomes "_". Dots beside other
    // characters stay, so "../../X.TXT" ends as ".._.._X.TXT", one plain file name. The damage
    // cases after them must end with a warning or in silence, and still give the intact files.
    return {
        {"slash_in_name", [=](ImageBuilder& b) { file_in(b, 0, "A/B", "TXT", 5); }, 0, "", {{"A_B.TXT", 5}}},
        {"parent_path_in_name",
         [=](ImageBuilder& b) { file_in(b, 0, "../../X", "TXT", 5); },
         0,
         "",
         {{".._.._X.TXT", 5}}},
        // A backslash separates paths only where the host says so.
        {"backslashes_in_name",
         [=](ImageBuilder& b) { file_in(b, 0, "..\\..\\X", "", 5); },
         0,
         "",
         {{program_host_name("..\\..\\X"), 5}}},
        {"slash_in_extension",
         [=](ImageBuilder& b) { file_in(b, 0, "A", "/.A", 5); },
         0,
         "",
         {{program_host_name("A._.A"), 5}}},
        {"dot_as_file_name", [=](ImageBuilder& b) { file_in(b, 0, ".", "", 5); }, 0, "", {{"_", 5}}},
        {"dot_dot_as_file_name", [=](ImageBuilder& b) { file_in(b, 0, "..", "", 6); }, 0, "", {{"__", 6}}},
        {"empty_name", [=](ImageBuilder& b) { file_in(b, 0, "", "", 7); }, 0, "", {{"_", 7}}},
        {"control_bytes_in_name",
         [=](ImageBuilder& b) { file_in(b, 0, "\x1b]0;X\x07", "\x01\x7f", 5); },
         0,
         "",
         {{"_]0;X_.__", 5}}},
        {"dot_dot_file_in_subdirectory",
         [=](ImageBuilder& b) { file_in(b, b.add_dir(0, "SUB"), "..", "", 5); },
         0,
         "",
         {{"SUB/__", 5}}},
        {"slash_in_directory_name",
         [=](ImageBuilder& b) {
             // The directory is made under a plain name and its entry renamed afterwards. Its
             // first cluster, returned here, stays the same, so the file added next still lands in
             // it. The eight copied bytes leave the blank extension alone.
             const std::uint16_t d = b.add_dir(0, "X");
             std::copy_n("A/B     ", 8, b.bytes().begin() + root_entries_at);
             file_in(b, d, "F", "TXT", 5);
         },
         0,
         "",
         {{"A_B/F.TXT", 5}}},
        {"empty_directory_name",
         [=](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(0, "X");
             // Eight blanks leave a directory without a name. An empty path component would put
             // F.TXT directly into the parent, so it needs the replacement "_".
             std::copy_n("        ", 8, b.bytes().begin() + root_entries_at);
             file_in(b, d, "F", "TXT", 5);
         },
         0,
         "",
         {{"_/F.TXT", 5}}},
        {"control_byte_directory_name",
         [=](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(0, "X");
             // Replaces the second byte of the name, so the entry reads "X" and 0x01, and the
             // control byte alone is turned into "_".
             b.bytes()[root_entries_at + 1] = 0x01;
             file_in(b, d, "F", "TXT", 5);
         },
         0,
         "",
         {{"X_/F.TXT", 5}}},
        {"directory_named_dot_dot_is_not_walked",
         [=](ImageBuilder& b) {
             // Following this directory would lead out of the current one on the host. It is
             // passed over with its contents, so no file is expected, and no warning either.
             const std::uint16_t d = b.add_dir(0, "X");
             std::copy_n("..      ", 8, b.bytes().begin() + root_entries_at);
             file_in(b, d, "F", "TXT", 5);
         },
         0,
         "",
         {}},
        {"directory_pointing_at_its_ancestor",
         [=](ImageBuilder& b) {
             const std::uint16_t top = b.add_dir(0, "TOP");
             const std::uint16_t mid = b.add_dir(top, "MID");
             file_in(b, mid, "F", "TXT", 5);
             // UP leads from MID back to TOP and SELF to MID itself, so a walk without a check
             // would go round for ever. F.TXT must come out once, under its proper path.
             b.add_entry(mid, ImageBuilder::make_entry("UP", 0x10, top, 0));
             b.add_entry(mid, ImageBuilder::make_entry("SELF", 0x10, mid, 0));
         },
         0,
         "loops back to a directory above it",
         {{"TOP/MID/F.TXT", 5}}},
        {"directory_pointing_at_the_root",
         [=](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(0, "SUB");
             file_in(b, 0, "F", "TXT", 5);
             // A first cluster of 0 stands for the root directory, so walking this entry would
             // list the root again inside SUB. F.TXT is expected at the top alone.
             b.add_entry(d, ImageBuilder::make_entry("ROOT", 0x10, 0, 0));
         },
         0,
         "",
         {{"F.TXT", 5}}},
        {"directories_sharing_clusters",
         [=](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(0, "ONE");
             file_in(b, d, "F", "TXT", 5);
             // TWO starts at ONE's cluster. This is no loop, so checking the directories above
             // would not notice it; the walk has to remember clusters already visited elsewhere.
             // The first directory keeps the file.
             b.add_entry(0, ImageBuilder::make_entry("TWO", 0x10, d, 0));
         },
         0,
         "shares its clusters",
         {{"ONE/F.TXT", 5}}},
        {"directory_chain_loops",
         [=](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(0, "SUB", 2);
             file_in(b, d, "F", "TXT", 5);
             // get_fat(d) gives the directory's second cluster, whose link is then turned back to
             // d. The entries of the first cluster must still be read once and not repeated.
             b.set_fat(b.get_fat(d), d);  // the second cluster leads back to the first
         },
         0,
         "directory's cluster chain loops",
         {{"SUB/F.TXT", 5}}},
        {"directory_first_cluster_past_the_volume",
         [=](ImageBuilder& b) { b.add_entry(0, ImageBuilder::make_entry("FAR", 0x10, 0xF00, 0)); },
         0,
         "",
         {}},
        {"file_chain_loops",
         [=](ImageBuilder& b) {
             b.add_file_at(0, "LOOP.DAT", pattern_bytes(2048), {300, 301, 302, 303});
             b.set_fat(303, 301);
             // Byte 29 is the second byte of the little-endian size at offset 28. 2048 is stored
             // as 00 08 00 00; writing 0x80 there gives 0x8000 = 32768. With the chain looping
             // from 303 to 301, following it until the size is reached would repeat the same data,
             // so the program stops and fills up with zeros.
             b.bytes()[root_entries_at + 29] = 0x80;  // the size becomes 32 KB, past the four clusters
         },
         0,
         chain_warning,
         {{"LOOP.DAT", 0x8000}}},
        {"file_first_cluster_zero",
         [=](ImageBuilder& b) { b.add_entry(0, ImageBuilder::make_entry("NONE.DAT", 0x20, 0, 3000)); },
         0,
         chain_warning,
         {{"NONE.DAT", 3000}}},
        {"file_first_cluster_past_the_volume",
         [=](ImageBuilder& b) { b.add_entry(0, ImageBuilder::make_entry("FAR.DAT", 0x20, 0xF00, 3000)); },
         0,
         chain_warning,
         {{"FAR.DAT", 3000}}},
        {"chain_past_the_end_of_the_image_file",
         [=](ImageBuilder& b) {
             file_in(b, 0, "OK", "TXT", 5);
             // The image file is cut at 204800 bytes. Cluster 2000 begins at sector 2031, about a
             // megabyte in, so CUT.DAT has a proper chain whose data is not there. OK.TXT lies
             // near the start and has to be extracted before the run ends with exit code 1.
             b.add_file_at(0, "CUT.DAT", pattern_bytes(4000), {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007});
         },
         1,
         "Error in image file",
         {{"OK.TXT", 5}},
         200 * 1024},
    };
}

class ExtractHostile : public ::testing::TestWithParam<HostileCase> {};

// Whatever the image holds, the run ends with a defined code and writes
// nothing outside the output directory.
TEST_P(ExtractHostile, EndsAndStaysInsideTheOutputDirectory) {
    const HostileCase& c = GetParam();
    TempDir parent;
    ImageBuilder b(geometry_1440k());
    c.build(b);
    std::vector<std::uint8_t> bytes = b.image();
    // Shortening happens on the finished bytes, so the boot sector still describes the full volume
    // and only the file ends early.
    if (c.image_bytes) bytes.resize(c.image_bytes);
    write_file(parent / "h.img", bytes);

    for (const char* mode : {"-ox", "-oe", "-x"}) {
        SCOPED_TRACE(mode);
        const std::string out = parent / (std::string("out") + mode);
        fs::create_directory(out);
        // The snapshot is taken after the output directory is made and for each mode anew. It
        // covers the image and the directories of the earlier modes, so a write into any of those
        // counts as stray.
        const auto before = snapshot(parent.path);
        const ProgramResult r = run_kelvane({mode, program_path(parent / "h.img"), program_output_dir(out)});
        // A crash is checked apart from the exit code, so that it is reported as one even where a
        // nonzero code is expected.
        EXPECT_EQ(r.signal, 0) << "killed or crashed";
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        // Names with control bytes are listed too, and bytes such as escape could steer the
        // terminal. The listing has to replace them as the host names do.
        EXPECT_EQ(r.out.find_first_of("\x01\x07\x1b\x7f"), std::string::npos) << "control bytes reached the terminal";
        EXPECT_EQ(strays(before, snapshot(parent.path), out), std::vector<std::string>{});
        // The flat mode puts the files on other paths than `files` gives, so it takes part in the
        // checks above and leaves out the comparison of the tree.
        if (std::string(mode) == "-oe") continue;
        const std::map<std::string, TreeNode> got = read_tree(out);
        std::map<std::string, std::uint32_t> sizes;
        for (const auto& [p, n] : got)
            if (!n.directory) sizes[p] = static_cast<std::uint32_t>(n.bytes.size());
        if (c.exit_code == 0) {
            EXPECT_EQ(sizes, c.files);
        } else {
            // After an error the tree may also hold a partly written file, so just the named files
            // are looked at. The index gives 0 for a missing path, which fails the comparison
            // because the listed sizes are above zero.
            for (const auto& [p, size] : c.files) EXPECT_EQ(sizes[p], size) << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ExtractHostile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.label); });

// ---- Deep trees and the directories made for them ------------------------------------

// A level's directory: "L01", "L02"... or, with `short_names`, one letter,
// for a host whose path limit the longer names would pass.
std::string level_name(int level, bool short_names) {
    char name[16];
    // After 26 levels the letters start again at A. That causes no clash, because each directory
    // of the chain sits inside the one before it.
    if (short_names) std::snprintf(name, sizeof name, "%c", 'A' + (level - 1) % 26);
    else std::snprintf(name, sizeof name, "L%02d", level);
    return name;
}

// One directory per level, each holding one file named after its level.
void build_chain_of_directories(ImageBuilder& b, int levels, bool short_names = false) {
    std::uint16_t parent = ImageBuilder::root;
    for (int level = 1; level <= levels; ++level) {
        char name[16];
        // `parent` moves one level down with every round, so the file added next and the following
        // directory both go into the new one. The file's size and seed equal its level, which ties
        // contents to depth: a file written at the wrong level is noticed.
        parent = b.add_dir(parent, level_name(level, short_names));
        std::snprintf(name, sizeof name, "F%02d.TXT", level);
        b.add_file(parent, name, pattern_bytes(static_cast<std::size_t>(level), static_cast<unsigned>(level)));
    }
}

std::string level_path(int level, bool with_file, bool short_names = false) {
    std::string p;
    char name[32];
    // Builds the host path to match build_chain_of_directories: level 2 with its file is
    // "L01/L02/F02.TXT". Both functions must be given the same `short_names`.
    for (int i = 1; i <= level; ++i) p += (i > 1 ? "/" : "") + level_name(i, short_names);
    if (with_file) {
        std::snprintf(name, sizeof name, "/F%02d.TXT", level);
        p += name;
    }
    return p;
}

TEST(ExtractDeepTree, EveryLevelBelowTheSixteenthIsMadeAndFilled) {
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    build_chain_of_directories(b, 24);
    b.write(dir / "d.img");
    fs::create_directory(dir.path / "out");
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "d.img"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> expected;
    // 24 levels go well past the sixteenth, and the full set of paths is compared, so a level
    // skipped or put into the wrong parent shows.
    for (int level = 1; level <= 24; ++level) expected.insert(level_path(level, true));
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    EXPECT_EQ(files_of(got), expected);
    for (int level = 1; level <= 24; ++level)
        EXPECT_EQ(got.at(level_path(level, true)).bytes,
                  pattern_bytes(static_cast<std::size_t>(level), static_cast<unsigned>(level)));
}

// The walk itself stops at 64 levels; what it walks is extracted. Where the
// host cannot make 64 levels of "Lnn" directories (Windows stops short of
// MAX_PATH), they get one-letter names, so that the walk, not the host, ends
// the tree.
TEST(ExtractDeepTree, WalkStopsBelowSixtyFourLevels) {
    TempDir dir;
    // 64 names of three characters and 63 separators make 255 characters below `out`; with one
    // letter each it is 127. The short form is chosen only where the long one does not fit.
    const bool short_names = !program_directory_fits(dir / ("out/" + level_path(64, false)));
    ASSERT_TRUE(program_directory_fits(dir / ("out/" + level_path(64, false, true))))
        << "the test directory leaves no room for 64 levels: " << dir.str();
    ImageBuilder b(geometry_1440k());
    // Two levels more than the limit, so there is something below it to leave out.
    build_chain_of_directories(b, 66, short_names);
    b.write(dir / "d.img");
    fs::create_directory(dir.path / "out");
    const ProgramResult r = run_kelvane({"-ox", program_path(dir / "d.img"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("nested deeper than 64 levels"), std::string::npos) << r.err;
    const std::set<std::string> got = files_of(read_tree(dir.path / "out"));
    // 64 files, one a level, mean that level 64 is still walked and level 65 is not. Reaching the
    // limit gives a warning and keeps exit code 0.
    EXPECT_EQ(got.size(), 64u);
    EXPECT_TRUE(got.count(level_path(64, true, short_names)));
    EXPECT_FALSE(fs::exists(dir.path / "out" / level_path(65, false, short_names)));
}

// The tree mixes the cases that matter for making directories: A/B and A/D hold TXT files, A/C
// holds a BIN file alone, A/EMPTY and E hold nothing, and A holds directories but no file of its
// own. `out` exists and is empty at the start.
class ExtractLazyDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder b(geometry_1440k());
        const std::uint16_t a = b.add_dir(ImageBuilder::root, "A");
        b.add_file(b.add_dir(a, "B"), "F.TXT", pattern_bytes(10, 1));
        b.add_dir(a, "EMPTY");
        b.add_file(b.add_dir(a, "C"), "ONLY.BIN", pattern_bytes(10, 2));
        const std::uint16_t d = b.add_dir(a, "D");
        b.add_file(d, "G.TXT", pattern_bytes(10, 3));
        b.add_file(d, "H.TXT", pattern_bytes(10, 4));
        b.add_dir(ImageBuilder::root, "E");
        b.write(dir / "l.img");
        fs::create_directory(dir.path / "out");
    }
    TempDir dir;
};

TEST_F(ExtractLazyDirectories, OnlyDirectoriesWithSelectedFilesAreMade) {
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "l.img"), program_output_dir(dir / "out"), "*.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    // A has no file itself but is needed as the parent of B and D. A/C is left out because its
    // only file is not selected, so a directory may not be made merely because the walk passes
    // through it.
    EXPECT_EQ(dirs_of(got), (std::set<std::string>{"A", "A/B", "A/D"}));
    EXPECT_EQ(files_of(got), (std::set<std::string>{"A/B/F.TXT", "A/D/G.TXT", "A/D/H.TXT"}));
}

// Without name patterns the whole tree is rebuilt, as mcopy -s does; a flat
// extraction makes no directory at all.
TEST_F(ExtractLazyDirectories, WithoutPatternsEveryDirectoryIsMade) {
    for (const char* mode : {"-x", "-ox"}) {
        SCOPED_TRACE(mode);
        // The output directory is emptied for each mode, since directories left by the run before
        // would satisfy the check.
        fs::remove_all(dir.path / "out");
        fs::create_directory(dir.path / "out");
        const ProgramResult r = run_kelvane({mode, program_path(dir / "l.img"), program_output_dir(dir / "out")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
        EXPECT_EQ(dirs_of(got), (std::set<std::string>{"A", "A/B", "A/EMPTY", "A/C", "A/D", "E"}));
        EXPECT_EQ(files_of(got), (std::set<std::string>{"A/B/F.TXT", "A/C/ONLY.BIN", "A/D/G.TXT", "A/D/H.TXT"}));
    }
    fs::remove_all(dir.path / "out");
    fs::create_directory(dir.path / "out");
    const ProgramResult flat = run_kelvane({"-oe", program_path(dir / "l.img"), program_output_dir(dir / "out")});
    ASSERT_EQ(flat.exit_code, 0) << flat.err;
    // Four of the tree's directories hold files or lead to them, so this also shows that the flat
    // mode makes none of the parents.
    EXPECT_TRUE(dirs_of(read_tree(dir.path / "out")).empty());
}

// A tree of empty directories alone, into an output directory not there yet.
TEST(ExtractEmptyDirectories, TreeWithoutFilesIsMadeBelowANewOutputDirectory) {
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_dir(b.add_dir(ImageBuilder::root, "TOP"), "INNER");
    b.add_dir(ImageBuilder::root, "OTHER.DIR");
    b.write(dir / "e.img");
    // Neither NEW nor OUT exists, and the image has no file whose writing could bring them about.
    // The directories themselves must cause the output directory to be made.
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "e.img"), program_output_dir(dir / "NEW/OUT")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dirs_of(read_tree(dir.path / "NEW/OUT")), (std::set<std::string>{"TOP", "TOP/INNER", "OTHER.DIR"}));
}

TEST_F(ExtractLazyDirectories, ExistingDirectoriesAreUsedSilently) {
    fs::create_directories(dir.path / "out/A/B");
    // The user's own file lies in a directory the image has too. It must stay, so an existing
    // directory may be neither removed nor replaced, and the run says nothing about it.
    write_file(dir / "out/A/B/MINE.DAT", {'m'});
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "l.img"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out/A/B/MINE.DAT"), std::vector<std::uint8_t>{'m'});
    EXPECT_EQ(read_file(dir / "out/A/B/F.TXT"), pattern_bytes(10, 1));
    EXPECT_EQ(read_file(dir / "out/A/C/ONLY.BIN"), pattern_bytes(10, 2));
}

TEST_F(ExtractLazyDirectories, WithoutAnOutputDirectoryTheCurrentOneIsUsed) {
    // The run starts inside `out` with no output directory given, so the argument after the image
    // has to be understood as a pattern and not as a directory to create.
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "l.img"), "*.BIN"}, "", (dir.path / "out").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_of(read_tree(dir.path / "out")), (std::set<std::string>{"A/C/ONLY.BIN"}));
}

// ---- An output directory that is not there yet ---------------------------------------

struct NewOutputDirCase {
    const char* label;
    const char* mode;
    const char* out;  // below the test directory; in capitals, as the Windows build folds it
    bool absolute;    // given as an absolute path, else relative to the working directory
    // The expected paths below the output directory, which differ between the modes with pathnames
    // and the flat ones.
    std::set<std::string> files;
};

class ExtractNewOutputDir : public ::testing::TestWithParam<NewOutputDirCase> {};

// As unzip -d and 7z x -o do, the output directory is made, with every
// parent that is missing.
TEST_P(ExtractNewOutputDir, IsMadeWithItsParents) {
    const NewOutputDirCase& c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(100, 1));
    b.add_file(b.add_dir(ImageBuilder::root, "SUB"), "NOTE.TXT", pattern_bytes(2000, 2));
    b.write(dir / "n.img");
    // A relative path is resolved against the working directory of the run, which is the test
    // directory. Both forms therefore end at the same place, and the tree is read from there in
    // either case.
    const std::string out = c.absolute ? program_output_dir(dir / c.out) : program_output_dir(c.out);
    const ProgramResult r = run_kelvane({c.mode, program_path(dir / "n.img"), out}, "", dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(dir.path / c.out);
    EXPECT_EQ(files_of(got), c.files);
    if (got.count("README.TXT")) {
        EXPECT_EQ(got.at("README.TXT").bytes, pattern_bytes(100, 1));
    }
}

const std::set<std::string> with_pathnames = {"README.TXT", "SUB/NOTE.TXT"};
const std::set<std::string> flat = {"README.TXT", "NOTE.TXT"};

INSTANTIATE_TEST_SUITE_P(Paths, ExtractNewOutputDir,
                         ::testing::Values(NewOutputDirCase{"x_one_level", "-x", "NEW", true, with_pathnames},
                                           NewOutputDirCase{"x_three_levels", "-x", "NEW/A/B", true, with_pathnames},
                                           NewOutputDirCase{"ox_relative", "-ox", "NEW/A", false, with_pathnames},
                                           NewOutputDirCase{"e_three_levels", "-e", "NEW/A/B", true, flat},
                                           NewOutputDirCase{"oe_relative", "-oe", "REL/X", false, flat}),
                         [](const ::testing::TestParamInfo<NewOutputDirCase>& i) {
                             return std::string(i.param.label);
                         });

// The directory is made when the first file or directory is written below
// it, not for a run that writes nothing.
TEST(ExtractNewOutputDirUnused, NotMadeWhenNothingIsExtracted) {
    TempDir dir;
    // 20000 patterned bytes hold no volume to be found. Such a file is reported on standard output
    // and leaves exit code 0, unlike a missing image, which is an error with code 1.
    write_file(dir / "not.img", pattern_bytes(20000, 3));
    const ProgramResult missing = run_kelvane({"-x", program_path(dir / "none.img"), program_output_dir(dir / "A")});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "no file.\n");
    const ProgramResult no_disk = run_kelvane({"-x", program_path(dir / "not.img"), program_output_dir(dir / "B")});
    EXPECT_EQ(no_disk.exit_code, 0) << no_disk.err;
    EXPECT_NE(no_disk.out.find("this file is not a disk image"), std::string::npos) << no_disk.out;
    // Both runs were given an output directory, and neither had anything to write. Making it as
    // soon as the arguments are read would leave empty directories behind.
    EXPECT_FALSE(fs::exists(dir / "A"));
    EXPECT_FALSE(fs::exists(dir / "B"));
}

// ---- Host file systems that refuse --------------------------------------------------------

// A file system mounted for one test, and unmounted after it.
struct TestMount {
    std::string point;
    bool mounted = false;
    std::string error;
    TestMount(const std::string& where, const char* options) : point(where) {
        fs::create_directory(point);
        // errno is turned into text at once, before another call can overwrite it.
        if (mount("tmpfs", point.c_str(), "tmpfs", 0, options) == 0) mounted = true;
        else error = std::strerror(errno);
    }
    // A copy would unmount the same point a second time when it is destroyed.
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    ~TestMount() {
        // MNT_DETACH takes the mount out of the tree even while something still holds it open, so
        // a failed test does not leave it in the way of removing the directory.
        if (mounted) umount2(point.c_str(), MNT_DETACH);
    }
};

class ExtractHostFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder b(geometry_1440k());
        b.add_file(ImageBuilder::root, "BIG.DAT", pattern_bytes(300000));
        b.write(dir / "f.img");
    }
    TempDir dir;
};

TEST_F(ExtractHostFailure, FullFileSystemCannotBeWritten) {
    // The file has 300000 bytes and the file system room for 65536. Creating the file works and
    // writing fails part of the way, which is why the message says "write" and not "create".
    TestMount m(dir / "small", "size=64k");
    if (!m.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << m.error;
    const ProgramResult r = run_kelvane({"-oe", program_path(dir / "f.img"), program_output_dir(m.point)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "can't write BIG.DAT\n");
}

// A link under the file's name, here to a device that is always full, is
// replaced by the file: nothing is written through it. (A POSIX link, which
// Wine does not show as one.)
TEST_F(ExtractHostFailure, LinkToADeviceIsReplacedNotWrittenThroughPosixOnly) {
    fs::create_directory(dir.path / "out");
    // Every write to /dev/full fails for lack of space, so a program that opened the path through
    // the link would report an error. Success here shows that the link was replaced.
    fs::create_symlink("/dev/full", dir.path / "out/BIG.DAT");
    const ProgramResult r = run_kelvane({"-oe", program_path(dir / "f.img"), program_output_dir(dir / "out")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::is_symlink(dir.path / "out/BIG.DAT"));
    EXPECT_EQ(read_file(dir / "out/BIG.DAT"), pattern_bytes(300000));
}

// Permissions do not stop root, so the output directory is made unusable in
// ways that stop everyone.
TEST_F(ExtractHostFailure, OutputDirectoryBelowAPlainFileCannotBeCreatedIn) {
    write_file(dir / "plain", {'x'});
    for (const char* mode : {"-e", "-ox"}) {
        const ProgramResult r = run_kelvane({mode, program_path(dir / "f.img"), program_output_dir(dir / "plain/sub")});
        EXPECT_EQ(r.exit_code, 1) << mode;
        // Said once, for the directory.
        EXPECT_EQ(r.err.rfind("can't create directory ", 0), 0u) << mode << r.err;
        // One newline means one message. The directory fails once and its file does not add a
        // second complaint.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << mode << r.err;
    }
}

TEST_F(ExtractHostFailure, MissingOutputDirectoryIsMade) {
    const ProgramResult r = run_kelvane({"-e", program_path(dir / "f.img"), program_output_dir(dir / "NOTHERE")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "NOTHERE/BIG.DAT"), pattern_bytes(300000));
}

TEST_F(ExtractHostFailure, ReadOnlyFileSystemCannotBeCreatedIn) {
    TestMount m(dir / "ro", "size=64k");
    if (!m.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << m.error;
    // The file system is mounted writable first and then changed, by repeating the options with
    // MS_RDONLY. If that is refused the test is skipped, and the destructor still unmounts it.
    if (mount("tmpfs", m.point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
    const ProgramResult r = run_kelvane({"-x", program_path(dir / "f.img"), program_output_dir(m.point)});
    EXPECT_EQ(r.exit_code, 1);
    // The output directory exists, so nothing has to be made there and the file itself is the
    // first thing that fails, hence its name in the message.
    EXPECT_EQ(r.err, "can't create BIG.DAT\n");
}

// A directory that cannot be made is named once, by its path in the image;
// its files are passed over, and every other file of the image is written.
TEST(ExtractHostFailureTree, DirectoryBlockedByAFileIsNamedOnceAndTheRunGoesOn) {
    // The two ways of making directories are both run: without patterns the whole tree is made,
    // with a pattern a directory is made when a selected file needs it. The outcome has to be the
    // same.
    for (const bool with_patterns : {false, true}) {
        SCOPED_TRACE(with_patterns ? "with patterns" : "whole tree");
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        const auto top = b.add_dir(ImageBuilder::root, "TOP");
        const auto sub = b.add_dir(top, "SUB");
        b.add_file(sub, "IN1.TXT", pattern_bytes(10, 1));
        b.add_file(b.add_dir(sub, "DEEP"), "IN2.TXT", pattern_bytes(10, 2));
        b.add_file(top, "AFTER.TXT", pattern_bytes(30, 3));
        b.write(dir / "t.img");
        fs::create_directories(dir.path / "out/TOP");
        // A plain file holds the name SUB, so the directory cannot be made. It is the user's file
        // and must stay, unlike a link under a directory's name, which is replaced.
        write_file(dir / "out/TOP/SUB", {'x'});
        std::vector<std::string> args = {"-ox", program_path(dir / "t.img"), program_output_dir(dir / "out")};
        if (with_patterns) args.push_back("*.TXT");
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 1);
        // Two files lie below SUB, one of them a level deeper, and neither they nor DEEP give a
        // line of their own. The path is written as in the image, with a backslash.
        EXPECT_EQ(r.err, "can't create directory TOP\\SUB\n");
        EXPECT_EQ(read_file(dir / "out/TOP/SUB"), std::vector<std::uint8_t>{'x'});
        EXPECT_EQ(read_file(dir / "out/TOP/AFTER.TXT"), pattern_bytes(30, 3));
        // 10 + 10 + 30 bytes in three files: what could not be written is still part of the
        // listing.
        EXPECT_NE(r.out.find(summary_line(50, 3)), std::string::npos) << r.out;
    }
}

// A name that cannot be created (a pipe, a directory under a file's name) is
// named by its path in the image and passed over; the run goes on to the
// end, and its exit code says that something was not written.
TEST(ExtractHostFailureTree, NameThatCannotBeCreatedIsPassedOverPosixOnly) {
    struct Case {
        // When set, the program gets --long-names and both host paths and messages use the long
        // form. The image is the same in both cases.
        bool long_names;
        const char* docs;    // the directory's host name
        const char* early2;  // the blocked file's
        const char* message;
    } cases[] = {
        {false, "DOCS", "EARLY2.DAT", "can't create A.TXT\ncan't create DOCS\\EARLY2.DAT\n"},
        {true, "Documents", "early two.dat", "can't create A.TXT\ncan't create Documents\\early two.dat\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.docs);
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(10, 1));
        // VFAT stores a long name in entries right before the short one and ties them to it by a
        // checksum of the short name. The long name must therefore be added directly before its
        // entry and with the same short name.
        b.add_long_name(ImageBuilder::root, u"Documents", "DOCS");
        const auto docs = b.add_dir(ImageBuilder::root, "DOCS");
        b.add_file(docs, "EARLY1.DAT", pattern_bytes(20, 2));
        b.add_long_name(docs, u"early two.dat", "EARLY2.DAT");
        b.add_file(docs, "EARLY2.DAT", pattern_bytes(30, 3));
        b.add_file(docs, "LATE.DAT", pattern_bytes(40, 4));
        b.add_file(ImageBuilder::root, "Z.TXT", pattern_bytes(50, 5));
        b.write(dir / "t.img");
        const fs::path docs_dir = dir.path / "out" / c.docs;
        // Makes the parent and, under the name of the file, a directory. That directory is empty,
        // yet it must not be removed to make room.
        fs::create_directories(docs_dir / c.early2);
        // Opening a pipe for writing waits until someone reads from it, and nobody does here. The
        // program has to see what stands under the name before it opens it, or the run would hang.
        ASSERT_EQ(mkfifo((dir / "out/A.TXT").c_str(), 0600), 0);
        std::vector<std::string> args = {"-ox", program_path(dir / "t.img"), program_output_dir(dir / "out")};
        if (c.long_names) args.push_back("--long-names");
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file((docs_dir / "EARLY1.DAT").string()), pattern_bytes(20, 2));
        // LATE.DAT comes after the blocked file in the same directory and Z.TXT after that
        // directory, so both show that the run goes on within the directory and beyond it.
        EXPECT_EQ(read_file((docs_dir / "LATE.DAT").string()), pattern_bytes(40, 4));
        EXPECT_EQ(read_file(dir / "out/Z.TXT"), pattern_bytes(50, 5));
        EXPECT_TRUE(fs::is_directory(docs_dir / c.early2));
        EXPECT_TRUE(fs::is_fifo(dir.path / "out/A.TXT"));
        // 10 + 20 + 30 + 40 + 50 bytes in five files, the two blocked ones included.
        EXPECT_NE(r.out.find(summary_line(150, 5)), std::string::npos) << r.out;
    }
}

// The warning of a file whose chain ends early names it by its path in the
// image, with --long-names by its long-name path.
TEST(ExtractShortChain, WarningNamesThePathInTheImage) {
    for (const bool long_names : {false, true}) {
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        b.add_long_name(ImageBuilder::root, u"Documents", "DOCS");
        const auto docs = b.add_dir(ImageBuilder::root, "DOCS");
        const std::vector<std::uint16_t> clusters = {b.free_cluster()};
        b.chain(clusters);
        b.write_clusters(clusters, pattern_bytes(512));
        b.add_long_name(docs, u"a long file.dat", "ALONGF~1.DAT");
        // The entry claims 5000 bytes over a chain of one 512-byte cluster, a mismatch that has to
        // be written by hand. Its padded fields form the same short name as in the line above,
        // which the long name needs to stay attached.
        b.add_entry(docs, raw_entry("ALONGF~1", "DAT", 0x20, clusters[0], 5000));
        b.write(dir / "t.img");
        std::vector<std::string> args = {"-ox", program_path(dir / "t.img"), program_output_dir(dir / "out")};
        if (long_names) args.push_back("--long-names");
        const ProgramResult r = run_kelvane(args);
        // A short chain is a warning and not a failure: the file is written at its full size and
        // the exit code stays 0.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, std::string("warning: ") + (long_names ? "Documents\\a long file.dat" : "DOCS\\ALONGF~1.DAT") +
                             ": cluster chain ends before the file's size, rest filled with zeros\n");
    }
}

// ---- Links in the output tree ---------------------------------------------------------

// The image of the link cases: files at two levels below DOCS.
void write_docs_image(const std::string& path) {
    // Two files of 700 and 900 bytes, so the listing of such an image ends with 1600 bytes in 2
    // files, which the last test searches for.
    ImageBuilder b(geometry_1440k());
    const auto docs = b.add_dir(ImageBuilder::root, "DOCS");
    b.add_file(docs, "G.TXT", pattern_bytes(700, 1));
    b.add_file(b.add_dir(docs, "SUB"), "F.TXT", pattern_bytes(900, 2));
    b.write(path);
}

// A symbolic link under a directory's name is not followed: it is removed
// and a directory made in its place, and what it pointed at is left alone.
TEST(ExtractLinksPosixOnly, LinkUnderADirectoryNameIsReplacedByTheDirectory) {
    struct Case {
        const char* mode;
        const char* pattern;  // "" for none
        // Either the top directory or the one below it is the link, so each component of the path
        // has to be checked and not just the last.
        const char* link;     // which directory of the tree is a link
    } cases[] = {
        {"-ox", "", "out/DOCS"},     {"-x", "", "out/DOCS"},           {"-ox", "F.TXT", "out/DOCS"},
        {"-ox", "", "out/DOCS/SUB"}, {"-ox", "*.TXT", "out/DOCS/SUB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.pattern + " " + c.link);
        TempDir dir;
        write_docs_image(dir / "t.img");
        fs::create_directories(dir.path / "elsewhere");
        // For "out/DOCS/SUB" this makes a real DOCS to hold the link; for "out/DOCS" it makes just
        // `out`.
        fs::create_directories((dir.path / c.link).parent_path());
        fs::create_directory_symlink(dir.path / "elsewhere", dir.path / c.link);
        std::vector<std::string> args = {c.mode, program_path(dir / "t.img"), program_output_dir(dir / "out")};
        if (*c.pattern) args.push_back(c.pattern);
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // A followed link would have put the files here. An empty directory and a name that is no
        // longer a link together show that the link was replaced before anything was written below
        // it.
        EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
        EXPECT_FALSE(fs::is_symlink(dir.path / c.link));
        EXPECT_EQ(read_file(dir / "out/DOCS/SUB/F.TXT"), pattern_bytes(900, 2));
        // F.TXT is selected in every case, while the pattern "F.TXT" leaves G.TXT out, so the
        // second file is checked only when no pattern is given.
        if (!*c.pattern) {
            EXPECT_EQ(read_file(dir / "out/DOCS/G.TXT"), pattern_bytes(700, 1));
        }
    }
}

// A link swapped in for a directory while extractions run (another thread
// moves the directory away and puts a link to a directory outside in its
// place, over and over) never redirects a write: nothing lands outside the
// output directory.
TEST(ExtractLinksPosixOnly, LinkSwappedInDuringTheRunRedirectsNothing) {
    TempDir dir;
    // Each run extracts 20 images, so that 2,000 extractions take 100 runs.
    fs::create_directories(dir.path / "images");
    for (int k = 0; k < 20; ++k) write_docs_image(dir / ("images/T" + std::to_string(k) + ".IMG"));
    fs::create_directories(dir.path / "elsewhere");
    fs::create_directories(dir.path / "out");
    // The names for the moved directory and the new link lie in `out` too, so each rename stays
    // within one file system and takes effect in a single step.
    const std::string docs = dir / "out/DOCS", moved = dir / "out/moved", link = dir / "out/link";
    const std::string target = dir / "elsewhere";
    // Both threads use this flag at the same time, so it has to be atomic: a plain bool would be a
    // data race, and the loop might not see the change.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            std::error_code ignored;
            // A directory cannot be renamed onto one that has contents, so the one moved away
            // before is cleared first. remove_all deletes a link without following it, which
            // matters when DOCS was a link at the time it was moved. Errors are expected while the
            // program works in the same tree, hence the ignored code.
            fs::remove_all(moved, ignored);
            (void)std::rename(docs.c_str(), moved.c_str());
            // The link is made under a side name and then renamed, so DOCS turns into a link in
            // one step and is absent only briefly. A program that checks the directory first and
            // opens its path afterwards can be caught between the two.
            if (symlink(target.c_str(), link.c_str()) == 0) (void)std::rename(link.c_str(), docs.c_str());
        }
    });
    const std::vector<std::string> args = {"-ox", program_path(dir / "images/*.IMG"), program_output_dir(dir / "out")};
    int runs = 0;
    // The loop ends as soon as a file lands outside, and `runs` then stays below 100. The
    // program's exit code is not checked, because a directory taken away in the middle of a run
    // can rightly make a file fail.
    for (; runs < 100 && fs::is_empty(dir.path / "elsewhere"); ++runs) {
        const ProgramResult r = run_kelvane(args);
        // Every image was read: its listing ends each one.
        if (r.out.find(summary_line(1600, 2)) == std::string::npos) {
            // ADD_FAILURE and break are used instead of an ASSERT: returning here would destroy a
            // thread that is still running, which ends the whole test program.
            ADD_FAILURE() << r.out << r.err;
            break;
        }
    }
    stop = true;
    // The thread works on this function's strings by reference, so it has to be finished before
    // they go out of scope. Joining first also lets the last check look at a tree that nobody
    // changes any more.
    swapper.join();
    EXPECT_EQ(runs, 100);
    EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
}

}  // namespace
