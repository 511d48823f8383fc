// Deleted files and directories (--deleted) as a user recovers them: images
// that mkfs.fat, mcopy, mdel and mdeltree made, listed and extracted, and
// compared with what The Sleuth Kit shows (fls -r -d -p) and recovers
// (icat -r); a deleted file beside a live one of its name; a hostile image of
// deleted directories that all lead to one cluster. And one folder per image
// (--image-dirs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "listing.h"
#include "run_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string tools_env = "export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 && ";

void shell_in(const std::string& dir, const std::string& script) {
    const ProgramResult r = run_shell("cd " + sh_quote(dir) + " && " + tools_env + "set -e\n" + script);
    ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
}

std::string text_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

struct FlsEntry {
    std::string path;
    std::string inode;
    bool directory = false;
};

// The deleted entries fls shows with their paths, outside $OrphanFiles.
std::vector<FlsEntry> fls_deleted(const std::string& image) {
    const ProgramResult r = run_shell(tools_env + "fls -r -d -p " + sh_quote(image));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<FlsEntry> entries;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // "r/r * 373:\tSUB/_NNER.DAT"
        const std::size_t star = line.find(" * ");
        const std::size_t colon = line.find(":\t");
        if (star == std::string::npos || colon == std::string::npos) continue;
        FlsEntry e;
        e.path = line.substr(colon + 2);
        if (e.path.rfind("$OrphanFiles", 0) == 0) continue;
        e.inode = line.substr(star + 3, colon - star - 3);
        e.directory = line[0] == 'd';
        entries.push_back(e);
    }
    return entries;
}

std::string icat_recovered(const std::string& image, const std::string& inode) {
    const ProgramResult r = run_shell("icat -r " + sh_quote(image) + " " + inode);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct OracleImage {
    const char* name;
    const char* script;  // makes img.raw in the current directory, and each file's bytes in orig/
};

// Files deleted in the root and in a subdirectory, a deleted tree, a deleted
// long name, a deleted file stored around a cluster still in use, one whose
// later cluster a later file took and one whose first cluster it took.
const OracleImage oracle_images[] = {
    {"mixed_1440k", R"sh(
mkfs.fat -C img.raw 1440 >/dev/null
mkdir -p orig
put() { head -c "$2" /dev/urandom > "orig/$(basename "$1")"; mcopy -i img.raw "orig/$(basename "$1")" "::/$1"; }
put KEEP.TXT 3000
put GONE.TXT 1500
mmd -i img.raw ::SUB
put SUB/INNER.DAT 700
put SUB/STAYS.DAT 900
put "A Long Name File.bin" 5000
mmd -i img.raw ::DDIR ::DDIR/DEEP
put DDIR/F1.TXT 700
put DDIR/DEEP/F2.TXT 1500
put ONE.BIN 512
put HOLE.BIN 512
put TWO.BIN 512
mdel -i img.raw ::HOLE.BIN
put FRAG.BIN 1400
put PART.BIN 2000
mdel -i img.raw ::PART.BIN
put TEMP.BIN 512
put LATE.BIN 512
mdel -i img.raw ::TEMP.BIN
put REUSED.BIN 1000
mdel -i img.raw ::REUSED.BIN
put SUB/NEWER.BIN 1000
mdel -i img.raw ::GONE.TXT ::SUB/INNER.DAT "::A Long Name File.bin" ::FRAG.BIN
mdeltree -i img.raw ::DDIR
)sh"},
    {"two_sectors_per_cluster_360k", R"sh(
mkfs.fat -C img.raw 360 -s 2 >/dev/null
mkdir -p orig
put() { head -c "$2" /dev/urandom > "orig/$(basename "$1")"; mcopy -i img.raw "orig/$(basename "$1")" "::/$1"; }
mmd -i img.raw ::D ::OLD ::OLD/IN
put D/A.TXT 3000
put D/B.TXT 100
put OLD/C.TXT 2100
put OLD/IN/E.TXT 1025
put ROOT.DAT 5000
mdel -i img.raw ::D/A.TXT ::ROOT.DAT
mdeltree -i img.raw ::OLD
)sh"},
};

class DeletedOracle : public testing::TestWithParam<OracleImage> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mkfs.fat");
        REQUIRE_TOOL("fls");
        REQUIRE_TOOL("icat");
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), GetParam().script));
        image = dir / "img.raw";
        fls = fls_deleted(image);
        ASSERT_FALSE(fls.empty());
    }
    TempDir dir;
    std::string image;
    std::vector<FlsEntry> fls;
};

TEST_P(DeletedOracle, ListsTheDeletedEntriesFlsShows) {
    const ProgramResult r = run_kelvane({"-l", "--deleted", "--long-names", program_path(image)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> got;
    for (const ListedLine& l : listing_of(r.out))
        if (l.deleted) got.push_back(l.path);
    std::vector<std::string> expected;
    for (const FlsEntry& e : fls) expected.push_back(e.path);
    EXPECT_EQ(sorted(got), sorted(expected)) << r.out;

    // The live lines and the totals stay as they are without the option, and
    // each directory's deleted entries come after its live ones.
    const ProgramResult plain = run_kelvane({"-l", "--long-names", program_path(image)});
    std::string live;
    for (const ListedLine& l : listing_of(r.out))
        if (!l.deleted) live += l.line + "\n";
    std::string plain_lines;
    for (const ListedLine& l : listing_of(plain.out)) plain_lines += l.line + "\n";
    EXPECT_EQ(live, plain_lines);
    EXPECT_EQ(summary_of(r.out), summary_of(plain.out));
    const std::vector<ListedLine> lines = listing_of(r.out);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].deleted || lines[i + 1].deleted) continue;
        const std::string parent = fs::path(lines[i].path).parent_path().string();
        EXPECT_NE(fs::path(lines[i + 1].path).parent_path().string(), parent)
            << "a live entry after a deleted one in " << parent;
    }
}

TEST_P(DeletedOracle, ExtractsTheBytesIcatRecovers) {
    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-ox", "--deleted", "--long-names", program_path(image), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    for (const FlsEntry& e : fls) {
        const auto g = got.find(e.path);
        ASSERT_NE(g, got.end()) << e.path;
        EXPECT_EQ(g->second.directory, e.directory) << e.path;
        if (!e.directory) {
            EXPECT_TRUE(text_of(g->second.bytes) == icat_recovered(image, e.inode)) << e.path;
        }
    }
    // Live files are extracted as ever.
    const ProgramResult plain_out = run_shell(tools_env + "mdir -/ -b -i " + sh_quote(image) + " ::");
    std::istringstream in(plain_out.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("::/", 0) != 0 || line.back() == '/') continue;
        const std::string p = line.substr(3);
        ASSERT_TRUE(got.contains(p)) << p;
        EXPECT_TRUE(text_of(got.at(p).bytes) == text_of(read_file((dir.path / "orig" / fs::path(p).filename()).string())))
            << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Mtools, DeletedOracle, testing::ValuesIn(oracle_images),
                         [](const testing::TestParamInfo<OracleImage>& i) { return std::string(i.param.name); });

// The files that are whole are their own bytes again; the one whose first
// cluster a later file took is said to be perhaps incomplete.
TEST(Deleted, RecoversFragmentedFilesAndWarnsOfReusedOnes) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), oracle_images[0].script));
    fs::create_directory(dir.path / "out");
    const ProgramResult r = run_kelvane(
        {"-oe", "--deleted", program_path(dir / "img.raw"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const struct {
        const char* recovered;
        const char* original;
    } whole[] = {{"_RAG.BIN", "FRAG.BIN"}, {"_ONE.TXT", "GONE.TXT"}, {"_2.TXT", "F2.TXT"}, {"_1.TXT", "F1.TXT"},
                 {"ALONGN~1.BIN", "A Long Name File.bin"}};
    for (const auto& w : whole)
        EXPECT_TRUE(read_file(dir / ("out/" + std::string(w.recovered))) == read_file(dir / ("orig/" + std::string(w.original))))
            << w.recovered;
    EXPECT_NE(r.err.find("warning: _EUSED.BIN: deleted file's data may be incomplete: its first cluster is in use again"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::file_size(dir.path / "out" / "_EUSED.BIN"), 512u);
    // Without the option nothing deleted is written.
    fs::create_directory(dir.path / "plain");
    run_kelvane({"-oe", program_path(dir / "img.raw"), program_output_dir(dir / "plain")});
    EXPECT_FALSE(fs::exists(dir.path / "plain" / "_RAG.BIN"));
}

// A deleted file whose recovered name is that of a live file beside it takes
// a "~N" form: the live file is never written over, with or without paths.
TEST(Deleted, NeverOverALiveFileOfTheSameName) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("mkfs.fat");
    for (const char* command : {"-ox", "-oe", "-x"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), R"(
mkfs.fat -C img.raw 720 >/dev/null
printf live > live; printf 'deleted bytes' > dead; printf other > other
mcopy -i img.raw live ::_XE.TXT
mcopy -i img.raw dead ::AXE.TXT
mcopy -i img.raw other ::BXE.TXT
mdel -i img.raw ::AXE.TXT ::BXE.TXT
)"));
        fs::create_directory(dir.path / "out");
        const ProgramResult r =
            run_kelvane({command, "--deleted", program_path(dir / "img.raw"), program_output_dir(dir / "out")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("Do you want destroy"), std::string::npos) << r.out;
        EXPECT_EQ(text_of(read_file(dir / "out/_XE.TXT")), "live");
        EXPECT_EQ(text_of(read_file(dir / "out/_XE~1.TXT")), "deleted bytes");
        EXPECT_EQ(text_of(read_file(dir / "out/_XE~2.TXT")), "other");
        EXPECT_NE(r.err.find("_XE.TXT: deleted file extracted as _XE~1.TXT"), std::string::npos) << r.err;
    }
}

// Deleted directories that all lead to one free cluster, which holds more of
// them and deleted files that claim the whole disk: the cluster is walked
// once, and the files stay within the extraction's bounds.
TEST(Deleted, HostileDeletedEntriesDoNotMultiplyTheWork) {
    ImageBuilder b(geometry_1440k());
    const std::uint16_t loop = 2;  // free in the FAT
    std::uint8_t* cluster = b.cluster_bytes(loop);
    for (int k = 0; k < 16; ++k) {
        std::vector<std::uint8_t> e =
            ImageBuilder::make_entry(k % 2 ? "XDIR" : "XFILE.BIN", k % 2 ? 0x10 : 0x20, loop, k % 2 ? 0 : 1400000);
        e[0] = 0xE5;
        std::copy(e.begin(), e.end(), cluster + k * 32);
    }
    for (int k = 0; k < 200; ++k) {
        std::vector<std::uint8_t> e =
            ImageBuilder::make_entry(k % 2 ? "YDIR" : "YFILE.BIN", k % 2 ? 0x10 : 0x20, loop, k % 2 ? 0 : 1400000);
        e[0] = 0xE5;
        b.add_entry(ImageBuilder::root, e);
    }
    TempDir dir;
    b.write(dir / "hostile.img");
    const ProgramResult listed = run_kelvane({"-l", "--deleted", program_path(dir / "hostile.img")});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    const std::vector<ListedLine> lines = listing_of(listed.out);
    EXPECT_EQ(lines.size(), 200u + 16u);
    EXPECT_NE(listed.err.find("not walked again"), std::string::npos);

    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-ox", "--deleted", program_path(dir / "hostile.img"), program_output_dir(dir / "out")});
    std::uintmax_t bytes = 0;
    for (const auto& [path, node] : read_tree(dir.path / "out")) bytes += node.bytes.size();
    EXPECT_LE(bytes, 4u * b.image().size());
    EXPECT_NE(r.err.find("would pass four times its size"), std::string::npos) << r.err;
}

// Deleted files that claim the whole disk but whose first cluster is in use
// again count the one cluster written of each: the live files of a later
// directory are still extracted.
TEST(Deleted, ClaimedSizesOfLostFilesDoNotStopTheLiveOnes) {
    ImageBuilder b(geometry_1440k());
    const std::uint16_t first = b.add_dir(ImageBuilder::root, "SUB1");
    for (int k = 0; k < 14; ++k) {
        std::vector<std::uint8_t> e = ImageBuilder::make_entry("XLOST" + std::to_string(k) + ".BIN", 0x20, first, 1400000);
        e[0] = 0xE5;
        b.add_entry(first, e);
    }
    const std::uint16_t second = b.add_dir(ImageBuilder::root, "SUB2");
    b.add_file(second, "LIVE.TXT", pattern_bytes(3000, 4));
    TempDir dir;
    b.write(dir / "lost.img");
    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-ox", "--deleted", program_path(dir / "lost.img"), program_output_dir(dir / "out")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("would pass four times its size"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir / "out/SUB2/LIVE.TXT") == pattern_bytes(3000, 4));
    EXPECT_EQ(fs::file_size(dir.path / "out/SUB1/_LOST0.BIN"), 512u);
}

// ---- One folder per image --------------------------------------------------------------

void make_small_image(const std::string& path, const char* name, const char* text) {
    ImageBuilder b(geometry_360k());
    b.add_file(ImageBuilder::root, name, std::vector<std::uint8_t>(text, text + std::strlen(text)));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "IN.TXT", std::vector<std::uint8_t>(text, text + std::strlen(text)));
    b.write(path);
}

// Each image's files below OUTDIR/<name without extension>/; two images whose
// names differ only in the extension take name and name.2 in run order; an
// image that writes nothing makes no folder; the same names in two images
// are no longer a question.
TEST(ImageDirs, OneFolderPerImageInRunOrder) {
    for (const char* command : {"-x", "-e"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        fs::create_directory(dir.path / "images");
        make_small_image(dir / "images/a.ima", "SAME.TXT", "from a.ima");
        make_small_image(dir / "images/a.img", "SAME.TXT", "from a.img");
        make_small_image(dir / "images/b.img", "OTHER.TXT", "from b.img");
        ImageBuilder empty(geometry_360k());
        empty.write(dir / "images/empty.img");
        fs::create_directory(dir.path / "out");  // as typed: Windows gives it in capitals otherwise
        const ProgramResult r = run_kelvane(
            {command, "--image-dirs", program_path(dir / "images/*"), program_output_dir(dir / "out")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("Do you want destroy"), std::string::npos) << r.out;
        const bool paths = std::string(command) == "-x";
        std::set<std::string> expected = {"a/SAME.TXT", "a.2/SAME.TXT", "b/OTHER.TXT"};
        for (const char* folder : {"a", "a.2", "b"}) expected.insert(std::string(folder) + (paths ? "/SUB/IN.TXT" : "/IN.TXT"));
        EXPECT_EQ(files_of(read_tree(dir.path / "out")), expected);
        EXPECT_EQ(text_of(read_file(dir / "out/a/SAME.TXT")), "from a.ima");
        EXPECT_EQ(text_of(read_file(dir / "out/a.2/SAME.TXT")), "from a.img");
        EXPECT_FALSE(fs::exists(dir.path / "out" / "empty"));
    }
}

// Names the host does not tell apart are one folder: on Windows Disk.img and
// disk.ima take Disk and disk.2, on POSIX Disk and disk.
TEST(ImageDirs, FolderNamesAsTheHostComparesThem) {
    TempDir dir;
    fs::create_directory(dir.path / "images");
    make_small_image(dir / "images/Disk.img", "ONE.TXT", "1");
    make_small_image(dir / "images/disk.ima", "TWO.TXT", "2");
    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-e", "--image-dirs", program_path(dir / "images/*"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::set<std::string> folders = dirs_of(read_tree(dir.path / "out"));
    ASSERT_EQ(folders.size(), 2u) << r.out;
    if (testing_windows_host()) {
        EXPECT_TRUE(folders.contains("disk.2") || folders.contains("Disk.2")) << r.out;
    } else {
        EXPECT_EQ(folders, (std::set<std::string>{"Disk", "disk"}));
    }
}

// A pattern that selects nothing in an image makes no folder for it; the
// listing and the summary are those of the run without the option.
TEST(ImageDirs, NothingToWriteMakesNoFolderAndTheOutputStays) {
    TempDir dir;
    make_small_image(dir / "one.img", "ONE.TXT", "1");
    make_small_image(dir / "two.img", "TWO.TXT", "2");
    fs::create_directory(dir.path / "out");
    fs::create_directory(dir.path / "plain");
    const ProgramResult r = run_kelvane(
        {"-x", "--image-dirs", program_path(dir / "*.img"), program_output_dir(dir / "out"), "TWO.TXT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_of(read_tree(dir.path / "out")), (std::set<std::string>{"two/TWO.TXT"}));
    const ProgramResult plain =
        run_kelvane({"-x", program_path(dir / "*.img"), program_output_dir(dir / "plain"), "TWO.TXT"});
    EXPECT_EQ(r.out, plain.out);
}

}  // namespace
