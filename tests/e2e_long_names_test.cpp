// Long names (--long-names) run as a user runs them: images that mkfs.fat and
// mtools made, listed and extracted under their long names as mdir, mcopy and
// 7-Zip show them; runs of long-name entries that are broken; long names from
// an image that must stay inside the output directory and must not overwrite
// each other silently; and host files injected under their long names,
// checked with fsck.fat, mtools and 7-Zip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fsck_report.h"
#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "listing.h"
#include "run_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// ---- Helpers ----------------------------------------------------------------------

// The FAT tools run in a UTF-8 locale, so that they read and write names past
// ASCII as UTF-8.
const std::string tools_env = "export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 && ";

void shell_in(const std::string& dir, const std::string& script) {
    const ProgramResult r = run_shell("cd " + sh_quote(dir) + " && " + tools_env + "set -e\n" + script);
    ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string text_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}


// Every file and directory of the image as mdir shows it, in UTF-8.
std::vector<std::string> mdir_paths(const std::string& image) {
    const ProgramResult r = run_shell(tools_env + "mdir -/ -b -i " + sh_quote(image) + " ::");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> paths;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("::/", 0) != 0) continue;
        std::string p = line.substr(3);
        if (!p.empty() && p.back() == '/') p.pop_back();
        paths.push_back(p);
    }
    return paths;
}

// ... and as 7-Zip lists it; false when 7-Zip does not take the image.
bool sevenzip_paths(const std::string& image, std::vector<std::string>* paths) {
    const ProgramResult r = run_shell(tools_env + "7zz l -slt -sccUTF-8 " + sh_quote(image) + " 2>&1");
    if (r.exit_code != 0) return false;
    std::istringstream in(r.out);
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) != 0) continue;
        if (first) {  // the archive itself
            first = false;
            continue;
        }
        paths->push_back(line.substr(7));
    }
    return true;
}

std::vector<std::string> shown(const std::vector<std::string>& names, const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(program_shown_name(n, env));
    return out;
}

// A path below the output directory as the host under test names it.
std::string host_path_of(const std::string& posix_path) {
    std::string out;
    for (const auto& part : fs::path(posix_path)) out += (out.empty() ? "" : "/") + program_host_name(part.string());
    return out;
}

std::string describe(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& p : s) out += "  " + p + "\n";
    return out;
}

// ---- Images that mtools made ----------------------------------------------------------

struct OracleImage {
    const char* name;
    const char* script;  // makes img.raw in the current directory
};

// Names that mtools stores as long names (also lower-case ones, for which it
// sets the case flags instead), in every directory unique so that the flat
// extraction can be compared too. SPAN holds more long names than its first
// cluster: runs cross into its next clusters.
const OracleImage oracle_images[] = {
    {"tree_1440k", R"(
mkfs.fat -C img.raw 1440 -n LONGNAMES >/dev/null
mmd -i img.raw "::/very-long-dir-name" "::/very-long-dir-name/Nested Folder With Spaces" ::/EMPTY.DIR "::/Ünïcödé" ::/SPAN
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put "A long file name.txt" 1000 '2021-07-15 12:34:56'
put "readme.txt" 10 '2019-01-02 03:04:06'
put "ReadMe2.Txt" 20 '2019-01-02 03:04:06'
put "exactly13char" 30 '2019-01-02 03:04:06'
put "a name that needs three entries of its own.dat" 3000 '2001-01-01 00:00:00'
put "Übung.doc" 40 '2019-01-02 03:04:06'
put "日本語のファイル.txt" 50 '2019-01-02 03:04:06'
put "archive.tar.gz" 600 '2019-01-02 03:04:06'
put "UPPER.TXT" 70 '2019-01-02 03:04:06'
put "very-long-dir-name/very-long-file-name.txt" 5000 '2010-10-31 12:30:00'
put "very-long-dir-name/Nested Folder With Spaces/deep file.bin" 100000 '2020-02-29 12:00:00'
put "Ünïcödé/Ölfarbe und Öl.txt" 1 '1980-01-01 00:00:00'
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do put "SPAN/long name number $i.txt" $((i * 100)) '2022-02-02 02:02:02'; done
)"},
    {"fat16_volume", R"(
mkfs.fat -F 16 -s 1 -g 2/32 -C img.raw 4096 >/dev/null
mmd -i img.raw "::/Program Files" "::/Program Files/Some Vendor"
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
put "Program Files/Some Vendor/setup information.inf" 777 '2012-12-12 12:12:12'
put "Program Files/Some Vendor/The Program.exe" 300000 '2012-12-12 12:12:14'
put "Autounattend.xml" 2048 '2024-05-05 05:05:04'
put "Ελληνικά και кириллица.txt" 99 '2024-05-05 05:05:04'
)"},
    {"two_sectors_per_cluster_360k", R"(
mkfs.fat -C img.raw 360 -s 2 >/dev/null
mmd -i img.raw "::/A Directory"
put() { head -c "$2" /dev/urandom > f; touch -d "$3" f; mcopy -m -i img.raw f "::/$1"; }
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do put "A Directory/file with a long name $i.bin" $((i * 321)) '2003-03-03 03:03:02'; done
put "lower.txt" 5 '2003-03-03 03:03:02'
)"},
};

class LongNameOracle : public testing::TestWithParam<OracleImage> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mkfs.fat");
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), GetParam().script));
        if (HasFatalFailure()) return;
        image = dir / "img.raw";
        const ProgramResult r = run_shell("cd " + sh_quote(dir.str()) + " && " + tools_env +
                                          "mkdir mtools && mcopy -s -n -m -i img.raw '::*' mtools/");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        oracle = read_tree(dir.path / "mtools");
        ASSERT_FALSE(files_of(oracle).empty());
    }
    TempDir dir;
    std::string image;
    std::map<std::string, TreeNode> oracle;
    const std::vector<std::string> env = {utf8_names_env};
};

TEST_P(LongNameOracle, ListsTheNamesThatMdirAnd7ZipShow) {
    const ProgramResult r = run_kelvane({"-l", "--long-names", program_path(image)}, "", "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> got = sorted(listed_paths(r.out));
    EXPECT_EQ(got, sorted(shown(mdir_paths(image), env))) << r.out;
    std::vector<std::string> seven;
    if (have_tool("7zz")) {
        ASSERT_TRUE(sevenzip_paths(image, &seven));
        EXPECT_EQ(got, sorted(shown(seven, env))) << r.out;
    }
    // The totals and the free figure do not depend on the names.
    const ProgramResult plain = run_kelvane({"-l", program_path(image)}, "", "", env);
    EXPECT_EQ(summary_of(r.out), summary_of(plain.out));
    EXPECT_NE(summary_of(r.out), "");
}

TEST_P(LongNameOracle, ExtractsTheTreeThatMcopyExtracts) {
    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-ox", "--long-names", program_path(image), program_output_dir(dir / "out")}, "", "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(dir.path / "out");
    std::map<std::string, const TreeNode*> expected;
    for (const auto& [path, node] : oracle)
        if (!node.directory) expected[host_path_of(path)] = &node;
    std::set<std::string> expected_files;
    for (const auto& [path, node] : expected) expected_files.insert(path);
    EXPECT_EQ(files_of(got), expected_files) << "got:\n"
                                             << describe(files_of(got)) << "mcopy:\n"
                                             << describe(expected_files);
    for (const auto& [path, node] : expected) {
        const auto g = got.find(path);
        if (g == got.end()) continue;
        EXPECT_TRUE(g->second.bytes == node->bytes) << path;
        EXPECT_EQ(g->second.mtime, program_local_mtime(node->mtime, "UTC")) << path;
    }
}

TEST_P(LongNameOracle, FlatExtractionUnderTheLongNames) {
    fs::create_directory(dir.path / "flat");
    const ProgramResult r =
        run_kelvane({"-oe", "--long-names", program_path(image), program_output_dir(dir / "flat")}, "", "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> expected;
    for (const auto& [path, node] : oracle)
        if (!node.directory) expected.insert(program_host_name(fs::path(path).filename().string()));
    EXPECT_EQ(files_of(read_tree(dir.path / "flat")), expected);
}

// Without the option the long-name entries change nothing: the 8.3 names are
// listed and extracted, as ever.
TEST_P(LongNameOracle, WithoutTheOptionTheAliases) {
    const ProgramResult r = run_kelvane({"-l", program_path(image)}, "", "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& p : listed_paths(r.out)) {
        for (const auto& part : fs::path(p)) {
            const std::string name = part.string();
            // Characters, not bytes: the names print in UTF-8 here.
            const std::string base = name.substr(0, name.find('.'));
            EXPECT_LE(std::count_if(base.begin(), base.end(), [](char c) { return (c & 0xC0) != 0x80; }), 8) << p;
            EXPECT_EQ(name.find(' '), std::string::npos) << p;
            EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mtools, LongNameOracle, testing::ValuesIn(oracle_images),
                         [](const testing::TestParamInfo<OracleImage>& i) { return std::string(i.param.name); });

// ---- Runs of long-name entries, whole and broken ----------------------------------------

constexpr std::size_t root_offset_1440k = 512 + 2 * 9 * 512;

// The long-name entries of `name` for `name83`, changed by `damage`, added to
// the directory; then the file itself.
void add_damaged(ImageBuilder& b, std::uint16_t parent, const std::u16string& name, const std::string& name83,
                 const std::function<void(std::vector<std::vector<std::uint8_t>>&)>& damage, std::size_t size = 10) {
    std::vector<std::vector<std::uint8_t>> parts =
        ImageBuilder::long_name_entries(name, ImageBuilder::make_entry(name83, 0x20, 0, 0));
    damage(parts);
    for (const auto& e : parts) b.add_entry(parent, e);
    b.add_file(parent, name83, pattern_bytes(size, static_cast<unsigned>(size)));
}

struct RunCase {
    const char* name;
    std::function<void(ImageBuilder&)> build;
    std::string long_path;   // as listed with --long-names ("/" for "\")
    std::string short_path;  // as listed without
    bool sevenzip_opens = true;
};

const auto keep = [](std::vector<std::vector<std::uint8_t>>&) {};

std::vector<RunCase> run_cases() {
    return {
        {"whole_run",
         [](ImageBuilder& b) { add_damaged(b, ImageBuilder::root, u"A long file name.txt", "ALONGF~1.TXT", keep); },
         "A long file name.txt", "ALONGF~1.TXT"},
        {"orphan",
         [](ImageBuilder& b) {
             // Entries of another name: their checksum is not this entry's.
             for (const auto& e : ImageBuilder::long_name_entries(u"orphan name here.txt",
                                                                  ImageBuilder::make_entry("NOTTHIS.TXT", 0x20, 0, 0)))
                 b.add_entry(ImageBuilder::root, e);
             b.add_file(ImageBuilder::root, "ORPHAN.TXT", pattern_bytes(10));
         },
         "ORPHAN.TXT", "ORPHAN.TXT"},
        // 7-Zip refuses an image with a gap in a run altogether.
        {"gap",
         [](ImageBuilder& b) {
             add_damaged(b, ImageBuilder::root, u"a name with a gap in the middle.txt", "GAP.TXT",
                         [](auto& parts) { parts.erase(parts.begin() + 1); });
         },
         "GAP.TXT", "GAP.TXT", false},
        {"wrong_checksum",
         [](ImageBuilder& b) {
             add_damaged(b, ImageBuilder::root, u"wrong checksum name.txt", "WRONGSUM.TXT",
                         [](auto& parts) { parts[1][13] ^= 0x01; });
         },
         "WRONGSUM.TXT", "WRONGSUM.TXT"},
        {"deleted_remains",
         [](ImageBuilder& b) {
             add_damaged(b, ImageBuilder::root, u"deleted remains.txt", "DELETED.TXT", [](auto& parts) {
                 for (auto& p : parts) p[0] = 0xE5;
             });
         },
         "DELETED.TXT", "DELETED.TXT"},
        {"first_part_deleted",
         [](ImageBuilder& b) {
             add_damaged(b, ImageBuilder::root, u"only its first part deleted.txt", "PARTDEL.TXT",
                         [](auto& parts) { parts[0][0] = 0xE5; });
         },
         "PARTDEL.TXT", "PARTDEL.TXT"},
        {"last_part_not_flagged",
         [](ImageBuilder& b) {
             add_damaged(b, ImageBuilder::root, u"last part not flagged.txt", "NOFLAG.TXT",
                         [](auto& parts) { parts[0][0] &= 0xBF; });
         },
         "NOFLAG.TXT", "NOFLAG.TXT"},
        {"remains_of_a_deleted_file_before_it",
         [](ImageBuilder& b) {
             b.add_long_name(ImageBuilder::root, u"the file that was", "WAS.TXT");
             std::vector<std::uint8_t> gone = ImageBuilder::make_entry("WAS.TXT", 0x20, 0, 0);
             gone[0] = 0xE5;
             b.add_entry(ImageBuilder::root, gone);
             b.add_file(ImageBuilder::root, "NEXT.TXT", pattern_bytes(10));
         },
         "NEXT.TXT", "NEXT.TXT"},
        {"lower_case_flags",
         [](ImageBuilder& b) {
             b.add_file(ImageBuilder::root, "LOWER.TXT", pattern_bytes(10));
             b.bytes()[root_offset_1440k + 12] = 0x18;
         },
         "lower.txt", "LOWER.TXT"},
        {"lower_case_name_only",
         [](ImageBuilder& b) {
             b.add_file(ImageBuilder::root, "NAMEONLY.TXT", pattern_bytes(10));
             b.bytes()[root_offset_1440k + 12] = 0x08;
         },
         "nameonly.TXT", "NAMEONLY.TXT"},
        {"lower_case_extension_only",
         [](ImageBuilder& b) {
             b.add_file(ImageBuilder::root, "EXTONLY.TXT", pattern_bytes(10));
             b.bytes()[root_offset_1440k + 12] = 0x10;
         },
         "EXTONLY.txt", "EXTONLY.TXT"},
        {"long_name_before_case_flags",
         [](ImageBuilder& b) {
             b.add_long_name(ImageBuilder::root, u"MiXeD.Txt", "MIXED.TXT");
             b.add_file(ImageBuilder::root, "MIXED.TXT", pattern_bytes(10));
             b.bytes()[root_offset_1440k + 32 + 12] = 0x18;
         },
         "MiXeD.Txt", "MIXED.TXT"},
        {"lower_case_directory",
         [](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(ImageBuilder::root, "DOCS");
             b.bytes()[root_offset_1440k + 12] = 0x08;
             b.add_file(d, "NOTE.TXT", pattern_bytes(10));
         },
         "docs/NOTE.TXT", "DOCS/NOTE.TXT"},
        // The subdirectory's second cluster lies apart from its first; its
        // clusters are read whole before it is walked.
        {"run_across_two_clusters_of_a_subdirectory",
         [](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
             b.add_file(ImageBuilder::root, "BETWEEN.BIN", pattern_bytes(2000));
             for (int i = 0; i < 13; ++i) b.add_file(d, "F" + std::to_string(i) + ".TXT", {});
             add_damaged(b, d, u"a name across two clusters.txt", "ANAMEA~1.TXT", keep);  // entries 15 to 17
         },
         "SUB/a name across two clusters.txt", "SUB/ANAMEA~1.TXT"},
        {"broken_run_across_two_clusters",
         [](ImageBuilder& b) {
             const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
             b.add_file(ImageBuilder::root, "BETWEEN.BIN", pattern_bytes(2000));
             for (int i = 0; i < 13; ++i) b.add_file(d, "F" + std::to_string(i) + ".TXT", {});
             add_damaged(b, d, u"a name across two clusters.txt", "ANAMEA~1.TXT",
                         [](auto& parts) { parts[2][13] ^= 0x80; });
         },
         "SUB/ANAMEA~1.TXT", "SUB/ANAMEA~1.TXT"},
    };
}

class BrokenRuns : public testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        ImageBuilder b(geometry_1440k());
        GetParam().build(b);
        b.add_file(ImageBuilder::root, "AFTER.TXT", pattern_bytes(33, 9));  // the walk goes on past each case
        b.write(dir / "runs.img");
        image = dir / "runs.img";
    }
    TempDir dir;
    std::string image;
};

TEST_P(BrokenRuns, ListedAsMdirAnd7ZipShowThem) {
    REQUIRE_TOOL("mdir");
    const RunCase& c = GetParam();
    const ProgramResult r = run_kelvane({"-l", "--long-names", program_path(image)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> got = listed_paths(r.out);
    EXPECT_NE(std::find(got.begin(), got.end(), c.long_path), got.end()) << r.out;
    EXPECT_NE(std::find(got.begin(), got.end(), "AFTER.TXT"), got.end()) << r.out;
    EXPECT_EQ(sorted(got), sorted(mdir_paths(image))) << r.out;
    if (have_tool("7zz")) {
        std::vector<std::string> seven;
        EXPECT_EQ(sevenzip_paths(image, &seven), c.sevenzip_opens);
        if (c.sevenzip_opens) {
            EXPECT_EQ(sorted(got), sorted(seven)) << r.out;
        }
    }
    const ProgramResult plain = run_kelvane({"-l", program_path(image)});
    const std::vector<std::string> short_paths = listed_paths(plain.out);
    EXPECT_NE(std::find(short_paths.begin(), short_paths.end(), c.short_path), short_paths.end()) << plain.out;
}

TEST_P(BrokenRuns, ExtractedUnderThatName) {
    const RunCase& c = GetParam();
    fs::create_directory(dir.path / "out");
    const ProgramResult r = run_kelvane({"-ox", "--long-names", program_path(image), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::set<std::string> files = files_of(read_tree(dir.path / "out"));
    EXPECT_EQ(files.count(host_path_of(c.long_path)), 1u) << describe(files);
    EXPECT_EQ(files.count("AFTER.TXT"), 1u) << describe(files);
}

INSTANTIATE_TEST_SUITE_P(Runs, BrokenRuns, testing::ValuesIn(run_cases()),
                         [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---- Names from an image on the host --------------------------------------------------------

// Long names say anything a hostile image wants them to: the same rule as for
// 8.3 names keeps each one inside the directory it maps to.
TEST(LongNamesOnTheHost, HostileNamesStayInsideTheOutputDirectory) {
    struct Case {
        std::u16string long_name;
        std::string name83;
        std::string host;  // on POSIX
    };
    const std::vector<Case> table = {{u".", "DOT", "_"},
                                     {u"../../escape.txt", "ESCAPE.TXT", ".._.._escape.txt"},
                                     {u"/etc/passwd", "PASSWD", "_etc_passwd"},
                                     {u"a\\b.txt", "AB.TXT", "a\\b.txt"},
                                     {u"\x1b[2Jclear", "CLEAR", "_[2Jclear"},
                                     {u"tab\there\x7f", "TAB", "tab_here_"}};
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    for (std::size_t i = 0; i < table.size(); ++i) {
        b.add_long_name(ImageBuilder::root, table[i].long_name, table[i].name83);
        b.add_file(ImageBuilder::root, table[i].name83, pattern_bytes(10 + i, static_cast<unsigned>(i)));
    }
    // A directory that calls itself "..", with a file below it.
    b.add_long_name(ImageBuilder::root, u"..", "UP");
    b.add_file(b.add_dir(ImageBuilder::root, "UP"), "INSIDE.TXT", pattern_bytes(5));
    b.write(dir / "h.img");
    const fs::path box = dir.path / "box";
    fs::create_directories(box / "out");
    const ProgramResult r =
        run_kelvane({"-ox", "--long-names", program_path(dir / "h.img"), program_output_dir((box / "out").string())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Nothing outside out/, and every name where the rule puts it.
    for (const auto& [p, node] : read_tree(box)) EXPECT_TRUE(p == "out" || p.rfind("out/", 0) == 0) << p;
    const std::set<std::string> files = files_of(read_tree(box / "out"));
    for (const Case& c : table)
        EXPECT_EQ(files.count(program_host_name(c.host)), 1u) << c.host << "\n" << describe(files);
    EXPECT_EQ(files.count("__/INSIDE.TXT"), 1u) << describe(files);
    // The listing sends no control character to the terminal.
    for (char ch : r.out) EXPECT_TRUE(ch == '\n' || ch == '\r' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    EXPECT_NE(r.out.find("?[2Jclear"), std::string::npos) << r.out;
}

// Two long names that the host cannot tell apart once made safe: the second
// meets the first as an existing file, with the question, or with -o
// overwrites it.
TEST(LongNamesOnTheHost, NamesThatMeetOnTheHostAskBeforeOverwriting) {
    const std::vector<std::uint8_t> first = pattern_bytes(100, 1), second = pattern_bytes(200, 2);
    for (const char* mode : {"-x", "-ox"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        b.add_long_name(ImageBuilder::root, u"part/one.txt", "PARTON~1.TXT");
        b.add_file(ImageBuilder::root, "PARTON~1.TXT", first);
        b.add_long_name(ImageBuilder::root, u"part_one.txt", "PARTON~2.TXT");
        b.add_file(ImageBuilder::root, "PARTON~2.TXT", second);
        b.write(dir / "c.img");
        fs::create_directory(dir.path / "out");
        const ProgramResult r =
            run_kelvane({mode, "--long-names", program_path(dir / "c.img"), program_output_dir(dir / "out")}, "n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string question =
            "the file " + program_path_shown(dir / "out/part_one.txt") + " exist. Do you want destroy it (Y/N) : ";
        const bool asks = std::string(mode) == "-x";
        EXPECT_EQ(r.out.find(question) != std::string::npos, asks) << r.out;
        EXPECT_EQ(read_file(dir / "out/part_one.txt"), asks ? first : second);
        EXPECT_EQ(files_of(read_tree(dir.path / "out")).size(), 1u);
    }
}

// Flat extraction: long names of different directories meet in one.
TEST(LongNamesOnTheHost, FlatExtractionAsksForTheSecondOfTheSameLongName) {
    const std::vector<std::uint8_t> top = pattern_bytes(100, 1), below = pattern_bytes(200, 2);
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_long_name(ImageBuilder::root, u"Shopping List.txt", "SHOPPI~1.TXT");
    b.add_file(ImageBuilder::root, "SHOPPI~1.TXT", top);
    b.add_long_name(ImageBuilder::root, u"Old Lists", "OLDLIS~1");
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "OLDLIS~1");
    b.add_long_name(sub, u"Shopping List.txt", "SHOPPI~1.TXT");
    b.add_file(sub, "SHOPPI~1.TXT", below);
    b.write(dir / "f.img");
    fs::create_directory(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-e", "--long-names", program_path(dir / "f.img"), program_output_dir(dir / "out")}, "y");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("the file " + program_path_shown(dir / "out/Shopping List.txt") +
                         " exist. Do you want destroy it (Y/N) : y\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "out/Shopping List.txt"), below);
}

// "--long-names" is no word of option letters ("l", "o", "n", "g", "e", "s"),
// wherever it stands and however it is written, in both commands.
TEST(LongNamesOption, AnywhereInAnyCaseInBothCommands) {
    TempDir dir;
    write_file(dir / "Long Name.txt", pattern_bytes(10));
    const ProgramResult made = run_kelvane({"-i", "NEW.IMG", "--LONG-Names", "Long Name.txt", "-F144"}, "", dir.str(),
                                           {"SOURCE_DATE_EPOCH=1"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--long-names", "-l", "NEW.IMG"},
                                                 {"-l", "NEW.IMG", "--Long-Names"},
                                                 {"l", "--LONG-NAMES", "NEW.IMG"}}) {
        const ProgramResult r = run_kelvane(args, "", dir.str());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(listed_paths(r.out), std::vector<std::string>{"Long Name.txt"}) << r.out;
    }
    // Listing extracts nothing.
    EXPECT_EQ(files_of(read_tree(dir.path)), (std::set<std::string>{"Long Name.txt", "NEW.IMG"}));
    fs::create_directory(dir.path / "out");
    const ProgramResult x = run_kelvane({"-x", "NEW.IMG", program_output_dir("out"), "--long-names"}, "", dir.str());
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(dir / "out/Long Name.txt"), pattern_bytes(10));
    // Alone it is no command.
    EXPECT_EQ(run_kelvane({"--long-names"}, "", dir.str()).exit_code, 1);
}

// ---- Injection ------------------------------------------------------------------------------

// What fsck.fat 4.2 says of the blank boot-sector label of a new image (and
// of the tests' builder), and only that.
void expect_clean(const std::string& image, bool blank_label) {
    const FsckReport r = fsck(image);
    if (blank_label) {
        EXPECT_EQ(r.complaints, (std::vector<std::string>{"Label '' stored in boot sector is not valid.",
                                                          "  Auto-removing label from boot sector."}))
            << r.whole;
    } else {
        EXPECT_TRUE(r.complaints.empty()) << r.whole;
        EXPECT_EQ(r.exit_code, 0) << r.whole;
    }
}

std::string mtools_read(const std::string& image, const std::string& name) {
    const ProgramResult r = run_shell(tools_env + "mtype -i " + sh_quote(image) + " " + sh_quote("::" + name));
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    return r.out;
}

// The root directory's 8.3 names as mdir shows them beside the long ones.
std::vector<std::string> mdir_short_names(const std::string& image) {
    const ProgramResult r = run_shell(tools_env + "mdir -a -i " + sh_quote(image) + " ::");
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 13 || line[8] != ' ' || line.rfind(" Volume", 0) == 0 || line.rfind("Directory", 0) == 0)
            continue;
        std::string base = line.substr(0, 8), ext = line.substr(9, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        if (base.empty()) continue;
        names.push_back(ext.empty() ? base : base + "." + ext);
    }
    return names;
}

class LongNameInject : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("fsck.fat");
        REQUIRE_TOOL("mdir");
        fs::create_directories(dir.path / "src");
    }
    std::vector<std::uint8_t> put(const std::string& name, std::size_t size, unsigned seed) {
        std::vector<std::uint8_t> data = pattern_bytes(size, seed);
        write_file(dir / ("src/" + name), data);
        return data;
    }
    ProgramResult inject(std::vector<std::string> args) {
        return run_kelvane(args, "", (dir.path / "src").string(), {utf8_names_env, "SOURCE_DATE_EPOCH=1700000000"});
    }
    TempDir dir;
};

// A floppy for a machine's unattended installation.
TEST_F(LongNameInject, UnattendedInstallFloppyWithLongNames) {
    const std::vector<std::uint8_t> xml = put("Autounattend.xml", 5000, 1);
    const std::vector<std::uint8_t> doc = put("My Document.txt", 700, 2);
    const std::vector<std::uint8_t> de = put("\xC3\x9C\x42UNG lang.doc", 1, 3);
    const std::string image = (dir.path / "src" / program_created_path("new.img")).string();
    const ProgramResult r = inject(
        {"-i", "--long-names", "new.img", "-F144", "Autounattend.xml", "My Document.txt", "\xC3\x9C\x42UNG lang.doc"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("inject file Autounattend.xml inject, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("inject file My Document.txt inject, "), std::string::npos) << r.out;
    expect_clean(image, true);

    const std::vector<std::string> names = {"Autounattend.xml", "My Document.txt", "\xC3\x9C\x42UNG lang.doc"};
    EXPECT_EQ(sorted(mdir_paths(image)), sorted(names));
    if (have_tool("7zz")) {
        std::vector<std::string> seven;
        ASSERT_TRUE(sevenzip_paths(image, &seven));
        EXPECT_EQ(sorted(seven), sorted(names));
    }
    EXPECT_EQ(mtools_read(image, "/Autounattend.xml"), text_of(xml));
    EXPECT_EQ(mtools_read(image, "/My Document.txt"), text_of(doc));
    EXPECT_EQ(mtools_read(image, "/\xC3\x9C\x42UNG lang.doc"), text_of(de));
    const std::vector<std::string> aliases = mdir_short_names(image);
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "AUTOUN~1.XML"), aliases.end())
        << testing::PrintToString(aliases);
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "MYDOCU~1.TXT"), aliases.end())
        << testing::PrintToString(aliases);

    // The program reads back what it wrote.
    const ProgramResult l =
        run_kelvane({"-l", "--long-names", "new.img"}, "", (dir.path / "src").string(), {utf8_names_env});
    EXPECT_EQ(sorted(listed_paths(l.out)), sorted(shown(names, {utf8_names_env}))) << l.out;

    // A second run finds each file present and passes it over.
    const std::vector<std::uint8_t> before = read_file(image);
    const ProgramResult again =
        inject({"-i", "--long-names", "new.img", "Autounattend.xml", "My Document.txt", "\xC3\x9C\x42UNG lang.doc"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("inject file"), std::string::npos) << again.out;
    EXPECT_EQ(again.err,
              "can't inject Autounattend.xml: name Autounattend.xml already in root directory\n"
              "can't inject My Document.txt: name My Document.txt already in root directory\n"
              "can't inject \xC3\x9C\x42UNG lang.doc: name \xC3\x9C\x42UNG lang.doc already in root directory\n");
    EXPECT_EQ(read_file(image), before);
}

// A file is present when an entry holds its name as long name, whatever the
// case, or as 8.3 name.
TEST_F(LongNameInject, PresentUnderItsLongNameOrItsAlias) {
    ImageBuilder b(geometry_1440k());
    b.add_long_name(ImageBuilder::root, u"My Document.txt", "MYDOCU~1.TXT");
    b.add_file(ImageBuilder::root, "MYDOCU~1.TXT", bytes_of("old"));
    b.add_file(ImageBuilder::root, "README.TXT", bytes_of("old"));
    b.add_long_name(ImageBuilder::root, u"Autounattend.xml", "AUTOUN~1.XML");
    b.add_file(ImageBuilder::root, "AUTOUN~1.XML", bytes_of("old"));
    const std::string image = dir / "src/p.img";
    b.write(image);
    for (const char* name : {"my document.TXT", "readme.txt", "AUTOUN~1.XML", "AUTOUNATTEND.XML"}) put(name, 10, 4);
    put("My Document.txt.bak", 10, 5);
    const ProgramResult r = inject({"-i", "--long-names", "p.img", "*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> injected;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("inject file ", 0) == 0) injected.push_back(line.substr(12, line.find(" inject,") - 12));
    EXPECT_EQ(injected, std::vector<std::string>{"My Document.txt.bak"}) << r.out;
    expect_clean(image, true);
}

// With long names the alias is unique among the names of the image, not only
// of the host directory: a file is not taken for present because another one
// holds the alias the host search made for it.
TEST_F(LongNameInject, AliasUniqueAmongTheImagesNames) {
    const std::vector<std::uint8_t> data = put("a long file two.txt", 300, 6);
    const std::string host_alias = program_image_name(dir / "src/a long file two.txt", "ALONGF~1.TXT");
    ImageBuilder b(geometry_1440k());
    if (host_alias != "ALONGF~1.TXT") b.add_file(ImageBuilder::root, host_alias, bytes_of("someone else"));
    b.add_file(ImageBuilder::root, "ALONGF~1.TXT", bytes_of("someone else"));
    const std::string image = dir / "src/a.img";
    b.write(image);
    const ProgramResult r = inject({"-i", "--long-names", "a.img", "a long file two.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("inject file a long file two.txt inject, "), std::string::npos) << r.out;
    expect_clean(image, true);
    std::vector<std::string> names = mdir_short_names(image);
    EXPECT_EQ(names.size(), host_alias == "ALONGF~1.TXT" ? 2u : 3u) << testing::PrintToString(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "ALONGF~2.TXT"), names.end()) << testing::PrintToString(names);
    EXPECT_EQ(mtools_read(image, "/ALONGF~2.TXT"), text_of(data));
    EXPECT_EQ(mtools_read(image, "/a long file two.txt"), text_of(data));
}

// Without long names the alias is the one the host folder gives the file, the
// same on every run: a second run over the same folder adds nothing and names
// each file present, where each used to go in again as ~2, ~3.
TEST_F(LongNameInject, SecondRunWithoutLongNamesAddsNothing) {
    const std::vector<std::string> files = {"a long file one.txt", "a long file two.txt", "Another Name.text",
                                            "mixed.Case", "PLAIN.TXT"};
    for (std::size_t i = 0; i < files.size(); ++i) put(files[i], 200 + 300 * i, static_cast<unsigned>(20 + i));
    const std::string image = (dir.path / "src" / program_created_path("twice.img")).string();
    const ProgramResult first = inject({"-i", "twice.img", "-F144", "*.t*", "mixed.Case"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::vector<std::string> names = sorted(mdir_short_names(image));
    ASSERT_EQ(names.size(), files.size()) << testing::PrintToString(names);
    const std::vector<std::uint8_t> before = read_file(image);

    const ProgramResult again = inject({"-i", "twice.img", "*.t*", "mixed.Case"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("inject file"), std::string::npos) << again.out;
    for (const std::string& f : files)
        EXPECT_NE(again.err.find("can't inject " + f + ": name "), std::string::npos) << f << "\n" << again.err;
    EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), static_cast<long>(files.size())) << again.err;
    EXPECT_EQ(sorted(mdir_short_names(image)), names);
    EXPECT_EQ(read_file(image), before);
    expect_clean(image, true);
}

// A file whose name is a valid upper-case 8.3 name gets no long name: the
// image is the one made without the option.
TEST_F(LongNameInject, UpperCaseShortNamesGoInWithoutLongNames) {
    put("README.TXT", 1000, 7);
    put("DATA.BIN", 3000, 8);
    ASSERT_EQ(inject({"-i", "plain.img", "-F144", "README.TXT", "DATA.BIN"}).exit_code, 0);
    ASSERT_EQ(inject({"-i", "--long-names", "long.img", "-F144", "README.TXT", "DATA.BIN"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / ("src/" + program_created_path("plain.img"))),
              read_file(dir / ("src/" + program_created_path("long.img"))));
}

// A 360 KB image holds 112 root entries; 108 are taken.
ImageBuilder nearly_full_root() {
    ImageBuilder b(geometry_360k());
    for (int i = 0; i < 108; ++i) b.add_file(ImageBuilder::root, "F" + std::to_string(i) + ".DAT", {});
    return b;
}

// Injection that fills the root directory to its last entry: a long name that
// no longer finds its entries is passed over with a message, a short one
// still fits.
TEST_F(LongNameInject, FillsTheRootDirectoryExactly) {
    const std::string image = dir / "src/full.img";
    nearly_full_root().write(image);
    put("Autounattend.xml", 100, 9);  // 2 long-name entries and the short one
    put("My Document.txt", 100, 10);  // the same: 3 entries, 1 left
    const std::vector<std::uint8_t> last = put("LAST.TXT", 100, 11);
    const ProgramResult r =
        inject({"-i", "--long-names", "full.img", "Autounattend.xml", "My Document.txt", "LAST.TXT"});
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("inject file Autounattend.xml inject"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("inject file My Document.txt inject"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("inject file LAST.TXT inject"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "can't inject My Document.txt: no 3 free entries in a row in the root directory\n");
    expect_clean(image, true);
    const std::vector<std::uint8_t> v = read_file(image);
    const std::size_t root = 512 + 2 * 2 * 512;
    EXPECT_EQ(v[root + 108 * 32], 0x42);  // the last part of the long name first
    EXPECT_EQ(std::string(v.begin() + root + 110 * 32, v.begin() + root + 110 * 32 + 11), "AUTOUN~1XML");
    EXPECT_EQ(std::string(v.begin() + root + 111 * 32, v.begin() + root + 111 * 32 + 11), "LAST    TXT");
    const std::vector<std::string> names = mdir_paths(image);
    EXPECT_EQ(names.size(), 110u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Autounattend.xml"), names.end());
    EXPECT_EQ(mtools_read(image, "/LAST.TXT"), text_of(last));
}

// First fit over deleted entries and the free ones after the end mark: a run
// too short is passed by, and a run may begin in deleted entries and go on
// past the end mark, which then moves on behind it.
TEST_F(LongNameInject, SlotsRunIntoDeletedEntriesAndPastTheEndMark) {
    ImageBuilder b(geometry_1440k());
    const char* layout[] = {"A.TXT", "-B.TXT", "-C.TXT", "D.TXT", "-E.TXT"};
    for (const char* n : layout) {
        const std::size_t at =
            b.add_entry(ImageBuilder::root, ImageBuilder::make_entry(n[0] == '-' ? n + 1 : n, 0x20, 0, 0));
        if (n[0] == '-') b.bytes()[at] = 0xE5;
    }
    // A leftover after the end mark counts as free.
    b.bytes()[root_offset_1440k + 6 * 32] = 'Z';
    const std::string image = dir / "src/d.img";
    b.write(image);
    const std::vector<std::uint8_t> xml = put("Autounattend.xml", 100, 12);  // 3 entries: 4, 5, 6
    put("LAST.TXT", 100, 13);                                                // 1 entry: 1
    put("ab.txt", 100, 14);                                                  // 2 entries: 7, 8
    const ProgramResult r = inject({"-i", "--long-names", "d.img", "Autounattend.xml", "LAST.TXT", "ab.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::uint8_t> v = read_file(image);
    auto name_at = [&](int i) {
        return std::string(v.begin() + root_offset_1440k + i * 32, v.begin() + root_offset_1440k + i * 32 + 11);
    };
    EXPECT_EQ(v[root_offset_1440k + 4 * 32], 0x42);
    EXPECT_EQ(name_at(6), "AUTOUN~1XML");
    EXPECT_EQ(name_at(1), "LAST    TXT");
    EXPECT_EQ(v[root_offset_1440k + 2 * 32], 0xE5);  // one entry: too few for ab.txt
    EXPECT_EQ(v[root_offset_1440k + 7 * 32], 0x41);
    EXPECT_EQ(name_at(8), "AB      TXT");
    EXPECT_EQ(v[root_offset_1440k + 9 * 32], 0x00);  // the end mark
    expect_clean(image, true);
    EXPECT_EQ(sorted(mdir_paths(image)), sorted({"A.TXT", "D.TXT", "Autounattend.xml", "LAST.TXT", "ab.txt"}));
    EXPECT_EQ(mtools_read(image, "/Autounattend.xml"), text_of(xml));
}

}  // namespace
