// Injection into the directories of an image (--to) and of whole host trees
// (--recursive), run as a user runs it. fsck.fat, mtools, 7-Zip and The
// Sleuth Kit read back what was written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "run_program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// dosfstools 4.2 takes the label of 11 blanks of a new boot sector for an
// invalid one; nothing else may be reported.
const std::vector<std::string> blank_label_report = {"Label '' stored in boot sector is not valid.",
                                                     "  Auto-removing label from boot sector."};

testing::AssertionResult consistent(const std::string& image, bool new_boot_sector) {
    const FsckReport r = fsck(image);
    const std::vector<std::string> expected = new_boot_sector ? blank_label_report : std::vector<std::string>{};
    if (r.complaints == expected && r.exit_code == (new_boot_sector ? 1 : 0)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fsck.fat -n: " << r.whole;
}

// The lines of a tool's output that pass `keep`, cut by `cut`, sorted.
std::set<std::string> lines_of(const std::string& out, const std::function<std::string(const std::string&)>& cut) {
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::string kept = cut(line);
        if (!kept.empty()) lines.insert(kept);
    }
    return lines;
}

// Every path below the root, directories ending in "/", as each oracle lists them.
std::set<std::string> mdir_paths(const std::string& image) {
    const ProgramResult r = run_shell("mdir -/ -b -i " + sh_quote(image) + " ::");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return lines_of(r.out, [](const std::string& l) { return l.rfind("::/", 0) == 0 ? l.substr(3) : std::string(); });
}

std::set<std::string> fls_paths(const std::string& image) {
    const ProgramResult r = run_shell("fls -r -p " + sh_quote(image));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return lines_of(r.out, [](const std::string& l) {
        const std::size_t tab = l.find('\t');
        if (tab == std::string::npos || l.find("$") == tab + 1) return std::string();
        return l.substr(tab + 1) + (l.rfind("d/d", 0) == 0 ? "/" : "");
    });
}

std::set<std::string> sevenzip_paths(const std::string& image) {
    const ProgramResult r = run_shell("7zz l -ba -slt " + sh_quote(image));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> paths;
    std::string path;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        if (line == "Folder = +") paths.insert(path + "/");
        if (line == "Folder = -") paths.insert(path);
    }
    return paths;
}

// The paths of a host tree as the image should hold them, below `prefix`.
std::set<std::string> host_paths(const fs::path& root, const std::string& prefix) {
    std::set<std::string> paths;
    if (!prefix.empty()) paths.insert(prefix + "/");
    for (const auto& [path, node] : read_tree(root))
        paths.insert((prefix.empty() ? "" : prefix + "/") + path + (node.directory ? "/" : ""));
    return paths;
}

std::string describe(const std::set<std::string>& paths) {
    std::string s;
    for (const std::string& p : paths) s += "  " + p + "\n";
    return s;
}

// The image's files as mcopy -s reads them back, compared with the host's.
void expect_reads_back(const std::string& image, const std::string& in_image, const fs::path& host,
                       const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const ProgramResult r = run_shell("mcopy -s -n -i " + sh_quote(image) + " " + sh_quote("::" + in_image) + " " +
                                      sh_quote(scratch.string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto got = read_tree(scratch / fs::path(in_image).filename());
    const auto want = read_tree(host);
    EXPECT_EQ(files_of(got), files_of(want));
    EXPECT_EQ(dirs_of(got), dirs_of(want));
    for (const auto& [path, node] : want)
        if (!node.directory && got.count(path)) {
            EXPECT_TRUE(got.at(path).bytes == node.bytes) << path;
        }
}

// The attribute letters mattrib shows for a file of the image.
std::string mattrib_of(const std::string& image, const std::string& name) {
    const ProgramResult r = run_shell("mattrib -i " + sh_quote(image) + " " + sh_quote("::" + name));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string letters;
    for (const char c : r.out.substr(0, r.out.find("::")))
        if (c != ' ') letters += c;
    return letters;
}

// A host tree of `files` files in `dirs` directories (the top one among them),
// one of which, "Big Directory", holds `big` files under long names of four
// entries each, so that its entries fill many clusters.
void make_tree(const fs::path& top, int files, int dirs, int big) {
    std::vector<fs::path> all = {top};
    fs::create_directories(top);
    for (int i = 1; i < dirs - 1; ++i) {
        const fs::path d = all[static_cast<std::size_t>((i - 1) / 3)] / ("Dir " + std::to_string(i));
        fs::create_directory(d);
        all.push_back(d);
    }
    const fs::path big_dir = top / "Big Directory";
    fs::create_directory(big_dir);
    for (int i = 0; i < big; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "file with a long name %03d.dat", i);
        write_file((big_dir / name).string(), pattern_bytes(static_cast<std::size_t>(i * 13 % 700), 3u + i));
    }
    for (int i = 0; i < files - big; ++i) {
        const fs::path d = all[static_cast<std::size_t>(i) % all.size()];
        write_file((d / ("f" + std::to_string(i) + ".txt")).string(),
                   pattern_bytes(static_cast<std::size_t>(i * 97 % 5000), 7u + i));
    }
}

// ---- --to ------------------------------------------------------------------------

struct ToCase {
    const char* what;
    const char* to;
    bool existing;  // DRIVERS is in the image already, made by mmd
};

void PrintTo(const ToCase& c, std::ostream* os) { *os << c.what; }

class InjectTo : public testing::TestWithParam<ToCase> {};

// Backslashes or slashes, any case, a separator before or after: the same
// directory, made once, and the files in it.
TEST_P(InjectTo, FilesGoIntoTheDirectoryMadeWithItsParents) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("fls");
    const ToCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(run_shell("mkfs.fat -C " + sh_quote(dir / "disk.img") + " 1440 >/dev/null").exit_code, 0);
    if (c.existing) {
        ASSERT_EQ(run_shell("mmd -i " + sh_quote(dir / "disk.img") + " ::DRIVERS").exit_code, 0);
    }
    fs::create_directory(dir.path / "src");
    write_file(dir / "src/net.sys", pattern_bytes(3000));
    write_file(dir / "src/empty.sys", {});

    const ProgramResult r = run_kelvane(
        {"-i", program_path(dir / "disk.img"), program_path(dir / "src/*.sys"), std::string("--to=") + c.to});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(consistent(dir / "disk.img", false));
    const std::set<std::string> expected = {"DRIVERS/", "DRIVERS/NET/", "DRIVERS/NET/EMPTY.SYS",
                                            "DRIVERS/NET/NET.SYS"};
    EXPECT_EQ(mdir_paths(dir / "disk.img"), expected);
    EXPECT_EQ(fls_paths(dir / "disk.img"), expected);
    const ProgramResult back = run_shell("mcopy -n -i " + sh_quote(dir / "disk.img") + " ::DRIVERS/NET/NET.SYS -");
    EXPECT_TRUE(back.out == std::string(reinterpret_cast<const char*>(pattern_bytes(3000).data()), 3000));
    // Files written into a directory carry the archive bit, as DOS gives them.
    EXPECT_EQ(mattrib_of(dir / "disk.img", "DRIVERS/NET/NET.SYS"), "A");
}

const ToCase to_cases[] = {
    {"backslashes", "DRIVERS\\NET", false},
    {"slashes", "DRIVERS/NET", false},
    {"small_letters_into_an_existing_directory", "drivers/Net", true},
    {"separators_at_both_ends", "\\DRIVERS\\NET\\", true},
};

std::string to_case_name(const testing::TestParamInfo<ToCase>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Paths, InjectTo, testing::ValuesIn(to_cases), to_case_name);

struct RefusedCase {
    const char* what;
    std::string to;
    std::vector<std::string> extra;  // further arguments
    std::string err;
};

// A --to path that cannot be a directory is refused before anything is
// written: the image stays byte for byte as it was, also its length.
TEST(InjectToRefused, NothingIsWritten) {
    REQUIRE_TOOL("mcopy");
    TempDir dir;
    write_file(dir / "a.txt", pattern_bytes(100));
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "D\\";
    const RefusedCase cases[] = {
        {"a_file_on_the_way", "DIR\\A.TXT\\SUB", {}, "can't inject into DIR\\A.TXT\\SUB: A.TXT is a file\n"},
        {"the_file_itself", "dir/a.txt", {}, "can't inject into dir/a.txt: a.txt is a file\n"},
        {"more_than_64_levels", deep, {}, "can't inject into " + deep + ": more than 64 levels of directories\n"},
        {"no_short_name", "Long Name", {}, "can't inject into Long Name: Long Name is no 8.3 name (see --long-names)\n"},
        {"a_file_with_long_names", "dir/a.txt/x", {"--long-names"}, "can't inject into dir/a.txt/x: a.txt is a file\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir / "disk.img";
        ImageBuilder b(geometry_1440k());
        const std::uint16_t sub = b.add_dir(ImageBuilder::root, "DIR");
        b.add_file(sub, "A.TXT", pattern_bytes(10));
        b.write(image);
        const std::vector<std::uint8_t> before = read_file(image);
        std::vector<std::string> args = {"-i", program_path(image), program_path(dir / "a.txt"), "--to=" + c.to};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(image) == before);
    }
}

// --to without files makes the directory alone, with its parents, each
// with "." and ".." and the time SOURCE_DATE_EPOCH gives; a second run finds
// it there and changes nothing.
TEST(InjectToWithoutFiles, MakesTheDirectoriesAlone) {
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    const std::string image = program_created_path(dir / "new.img");
    const std::vector<std::string> args = {"-i", program_path(dir / "new.img"), "-F720", "--to=GAMES\\DOOM\\SAVES"};
    const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"};
    ProgramResult r = run_kelvane(args, "", "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(consistent(image, true));
    EXPECT_EQ(mdir_paths(image), (std::set<std::string>{"GAMES/", "GAMES/DOOM/", "GAMES/DOOM/SAVES/"}));
    const ProgramResult listed = run_shell("mdir -a -i " + sh_quote(image) + " ::GAMES/DOOM");
    EXPECT_NE(listed.out.find(".            <DIR>     2023-11-14  22:13"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("..           <DIR>     2023-11-14  22:13"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("SAVES        <DIR>     2023-11-14  22:13"), std::string::npos) << listed.out;

    const std::vector<std::uint8_t> before = read_file(image);
    r = run_kelvane({"-i", program_path(image), "--to=games/doom/saves"}, "", "", env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(image) == before);
}

// With --long-names the components are long names: made with an alias,
// found again by either name without regard to case.
TEST(InjectToLongNames, ComponentsMadeAndFoundByTheirLongNames) {
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("7zz");
    TempDir dir;
    fs::create_directory(dir.path / "src");
    write_file(dir / "src/Read Me.txt", pattern_bytes(700));
    write_file(dir / "src/setup.exe", pattern_bytes(900));
    const std::string image = program_created_path(dir / "new.img");
    ProgramResult r = run_kelvane({"-i", program_path(dir / "new.img"), "-F144", "--long-names",
                                   "--to=Program Files/My App", program_path(dir / "src/Read Me.txt")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_kelvane({"-i", program_path(image), "--long-names", "--to=PROGRA~1\\my app",
                     program_path(dir / "src/setup.exe")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(consistent(image, true));
    const std::set<std::string> expected = {"Program Files/", "Program Files/My App/",
                                            "Program Files/My App/Read Me.txt", "Program Files/My App/setup.exe"};
    EXPECT_EQ(mdir_paths(image), expected);
    EXPECT_EQ(sevenzip_paths(image), expected);
}

// A subdirectory whose entries are all taken grows by a cluster at its end,
// cleared: the free clusters it takes held bytes of an old file, and none of
// them may be read as entries.
TEST(InjectToGrowth, FullSubdirectoryGrowsByClearedClusters) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("fls");
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(run_shell("mkfs.fat -C " + sh_quote(image) + " 1440 >/dev/null").exit_code, 0);
    write_file(dir / "junk.bin", std::vector<std::uint8_t>(200000, 0xAA));
    ASSERT_EQ(run_shell("mcopy -i " + sh_quote(image) + " " + sh_quote(dir / "junk.bin") + " ::JUNK.BIN && mdel -i " +
                        sh_quote(image) + " ::JUNK.BIN")
                  .exit_code,
              0);
    fs::create_directory(dir.path / "src");
    std::set<std::string> expected = {"SUB/"};
    // 512-byte clusters of 16 entries: "." and ".." and 40 files take three.
    for (int i = 0; i < 40; ++i) {
        write_file(dir / ("src/F" + std::to_string(i) + ".TXT"), pattern_bytes(static_cast<std::size_t>(i * 50)));
        expected.insert("SUB/F" + std::to_string(i) + ".TXT");
    }
    const ProgramResult r = run_kelvane({"-i", program_path(image), "--to=SUB", program_path(dir / "src/*")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(consistent(image, false));
    EXPECT_EQ(mdir_paths(image), expected);
    EXPECT_EQ(fls_paths(image), expected);
    expect_reads_back(image, "SUB", dir.path / "src", dir.path / "back");
}

// A damaged FAT that calls the cluster of a directory free does not give it
// to a directory made below that one: the new directory lies elsewhere, and
// both read back with their files.
TEST(InjectToDamagedFat, ClusterOfADirectoryCalledFreeIsNotTaken) {
    TempDir dir;
    write_file(dir / "a.txt", pattern_bytes(100));
    const std::string image = dir / "disk.img";
    ImageBuilder b(geometry_1440k());
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "DIR");
    b.add_file(sub, "OLD.TXT", pattern_bytes(10));
    b.set_fat(sub, 0);
    ASSERT_EQ(b.free_cluster(), sub);  // the first the program may take
    b.write(image);
    const ProgramResult r = run_kelvane({"-i", program_path(image), program_path(dir / "a.txt"), "--to=DIR\\NEW"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ProgramResult listed = run_kelvane({"-l", program_path(image)});
    EXPECT_NE(listed.out.find("DIR\\OLD.TXT "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("DIR\\NEW\\A.TXT "), std::string::npos) << listed.out;
}

// Options of the inject command only.
TEST(InjectToOptions, RefusedWithTheOtherCommands) {
    TempDir dir;
    ImageBuilder(geometry_360k()).write(dir / "disk.img");
    for (const char* option : {"--to=X", "--recursive"}) {
        SCOPED_TRACE(option);
        const ProgramResult r = run_kelvane({"-l", program_path(dir / "disk.img"), option});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "--to and --recursive belong to the inject command\n");
        EXPECT_EQ(r.out.find("image file"), std::string::npos);
    }
}

// ---- --recursive ------------------------------------------------------------------

struct TreeCase {
    const char* what;
    const char* disk_type;
    std::size_t volume_bytes;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }

class InjectTree : public testing::TestWithParam<TreeCase> {};

// 300 files in 40 directories, one of them of more than 500 entries: every
// oracle lists the same paths, mcopy -s reads every byte back, and the same
// run again passes every file over and changes no byte.
TEST_P(InjectTree, WholeTreeReadsBackAndASecondRunChangesNothing) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("fls");
    REQUIRE_TOOL("7zz");
    const TreeCase& c = GetParam();
    TempDir dir;
    make_tree(dir.path / "src" / "Tree", 300, 40, 130);
    const std::string image = program_created_path(dir / "new.img");
    const std::vector<std::string> args = {"-i",           program_path(dir / "new.img"),
                                           "--long-names", "--recursive",
                                           "--to=Backup",  program_path(dir / "src/Tree")};
    std::vector<std::string> first = args;
    first.push_back(std::string("-F") + c.disk_type);
    const ProgramResult r = run_kelvane(first);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::file_size(image), c.volume_bytes);
    EXPECT_TRUE(consistent(image, true));

    std::set<std::string> expected = host_paths(dir.path / "src" / "Tree", "Backup/Tree");
    expected.insert("Backup/");
    EXPECT_EQ(expected.size(), 300u + 40u + 1u);
    EXPECT_EQ(mdir_paths(image), expected) << describe(mdir_paths(image));
    EXPECT_EQ(fls_paths(image), expected);
    EXPECT_EQ(sevenzip_paths(image), expected);
    expect_reads_back(image, "Backup/Tree", dir.path / "src" / "Tree", dir.path / "back");

    const std::vector<std::uint8_t> before = read_file(image);
    const ProgramResult again = run_kelvane(args);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out.find("inject file"), std::string::npos);
    EXPECT_EQ(static_cast<std::size_t>(std::count(again.err.begin(), again.err.end(), '\n')), 300u);
    EXPECT_EQ(again.err.find("can't inject"), 0u);
    EXPECT_TRUE(read_file(image) == before);
}

const TreeCase tree_cases[] = {
    {"onto_1440k", "144", 1474560},
    {"onto_2880k", "288", 2949120},
};

std::string tree_case_name(const testing::TestParamInfo<TreeCase>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Disks, InjectTree, testing::ValuesIn(tree_cases), tree_case_name);

// The directories in the image are the ancestors of its files, and nothing
// else: a directory made for a file that was not stored is gone again.
std::set<std::string> with_ancestors(const std::set<std::string>& files) {
    std::set<std::string> all;
    for (const std::string& f : files) {
        all.insert(f);
        for (std::size_t at = f.find('/'); at != std::string::npos; at = f.find('/', at + 1))
            all.insert(f.substr(0, at + 1));
    }
    return all;
}

// The files whose inject line the run printed, as paths in the image: the
// host tree `shown_top` (as the program shows it) is `image_top` there.
std::set<std::string> injected_paths(const std::string& out, const std::string& shown_top,
                                     const std::string& image_top) {
    return lines_of(out, [&](const std::string& l) {
        const std::string head = "inject file " + shown_top;
        if (l.rfind(head, 0) != 0) return std::string();
        std::string rest = l.substr(head.size(), l.find(" inject, ") - head.size());
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return image_top + rest;
    });
}

// A tree larger than the disk: what does not fit is passed over with its
// reason, the rest stored, and no directory is left behind empty for files
// that did not fit.
TEST(InjectTreeFull, TinyDiskTakesWhatFits) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    make_tree(dir.path / "src" / "Tree", 300, 40, 40);
    const std::string image = program_created_path(dir / "new.img");
    const ProgramResult r = run_kelvane({"-i", program_path(dir / "new.img"), "-F160", "--long-names", "--recursive",
                                         program_path(dir / "src/Tree")},
                                        "", dir.str());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(": not enough free space on image\n"), std::string::npos);
    EXPECT_TRUE(consistent(image, true));
    const std::set<std::string> stored = injected_paths(r.out, program_path_shown(dir / "src/Tree"), "Tree");
    ASSERT_FALSE(stored.empty());
    ASSERT_LT(stored.size(), 300u);
    EXPECT_EQ(mdir_paths(image), with_ancestors(stored));
}

// Writes to the image fail past a size in the middle of the tree, as on a
// full disk: the run ends with "Error in image file", the files before are
// stored whole, and the one that failed is named and leaves nothing, not
// even the directory made for it.
TEST(InjectTreeFull, DiskFullInTheMiddleOfTheTree) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    make_tree(dir.path / "src" / "Tree", 300, 40, 40);
    const std::string image = program_created_path(dir / "new.img");
    const ProgramResult r =
        run_kelvane_restricted({300000, -1}, {"-i", program_path(dir / "new.img"), "-F144", "--long-names",
                                              "--recursive", program_path(dir / "src/Tree")});
    EXPECT_EQ(r.exit_code, 1);
    const std::string named = "can't inject " + program_path_shown(dir / "src/Tree");
    const std::string why = ": the image could not be written\nError in image file\n";
    ASSERT_TRUE(r.err.starts_with(named) && r.err.ends_with(why)) << r.err;
    std::string failed = "Tree" + r.err.substr(named.size(), r.err.size() - named.size() - why.size());
    std::replace(failed.begin(), failed.end(), '\\', '/');
    EXPECT_EQ(failed.find('\n'), std::string::npos) << "one file named: " << r.err;
    std::vector<std::uint8_t> whole = read_file(image);
    ASSERT_LE(whole.size(), 300000u);
    whole.resize(1474560, 0);
    write_file(dir / "whole.img", whole);
    EXPECT_TRUE(consistent(dir / "whole.img", true));
    const std::set<std::string> stored = injected_paths(r.out, program_path_shown(dir / "src/Tree"), "Tree");
    ASSERT_GT(stored.size(), 10u);
    ASSERT_LT(stored.size(), 300u);
    EXPECT_EQ(mdir_paths(dir / "whole.img"), with_ancestors(stored));
    EXPECT_EQ(stored.count(failed), 0u) << failed;
    for (const std::string& f : stored) {
        const ProgramResult back = run_shell("mcopy -n -i " + sh_quote(dir / "whole.img") + " " + sh_quote("::" + f) + " -");
        const std::vector<std::uint8_t> want = read_file((dir.path / "src" / f).string());
        EXPECT_TRUE(back.out == std::string(want.begin(), want.end())) << f;
    }
}

// The directory made for a file whose data the image did not take goes with
// the file; one that --to asked for stays, empty.
TEST(InjectTreeFull, DirectoryMadeForAFileThatFailedIsRemoved) {
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* file;            // what is injected, below the test's directory
        std::set<std::string> left;  // paths in the image afterwards
    };
    const Case cases[] = {
        {"made_by_the_walk", {"--recursive"}, "T", {"T/", "T/A.TXT"}},
        {"asked_for_by_to", {"--recursive", "--to=X\\Y"}, "T", {"X/", "X/Y/", "X/Y/T/", "X/Y/T/A.TXT"}},
        {"to_alone", {"--to=X\\Y"}, "T/SUB/BIG.BIN", {"X/", "X/Y/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.path / "T" / "SUB");
        write_file(dir / "T/A.TXT", pattern_bytes(100));
        write_file(dir / "T/SUB/BIG.BIN", pattern_bytes(100000));
        const std::string image = program_created_path(dir / "new.img");
        std::vector<std::string> args = {"-i", program_path(dir / "new.img"), "-F144"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(program_path(dir / c.file));
        const ProgramResult r = run_kelvane_restricted({65536, -1}, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "can't inject " + program_path_shown(dir / "T/SUB/BIG.BIN") +
                             ": the image could not be written\nError in image file\n");
        std::vector<std::uint8_t> whole = read_file(image);
        whole.resize(1474560, 0);
        write_file(dir / "whole.img", whole);
        EXPECT_TRUE(consistent(dir / "whole.img", true));
        EXPECT_EQ(mdir_paths(dir / "whole.img"), c.left);
    }
}

// Links to files are followed, links to directories are not, so that a loop
// in the host tree is never walked; a link to nothing and a pipe are passed
// over. Each entry passed over is named with its reason.
TEST(InjectTreePosixOnly, LinksToFilesFollowedToDirectoriesNot) {
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    const fs::path top = dir.path / "src" / "TOP";
    fs::create_directories(top / "SUB");
    write_file((top / "A.TXT").string(), pattern_bytes(1000));
    fs::create_symlink("A.TXT", top / "LINK.TXT");
    fs::create_symlink("..", top / "SUB" / "UP");
    fs::create_symlink("NOWHERE", top / "SUB" / "GONE");
    // A pipe would keep a reader waiting for ever.
    ASSERT_EQ(mkfifo((top / "SUB" / "PIPE").c_str(), 0644), 0);
    fs::create_directory(top / "EMPTY");
    const std::string image = dir / "new.img";
    const ProgramResult r = run_kelvane({"-i", image, "-F144", "--recursive", (dir.path / "src/TOP").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "can't inject " + (top / "SUB" / "GONE").string() + ": a link to nothing\n" +
                         "can't inject " + (top / "SUB" / "PIPE").string() + ": not a regular file\n" +
                         "can't inject " + (top / "SUB" / "UP").string() + ": a link to a directory, not followed\n");
    EXPECT_TRUE(consistent(image, true));
    EXPECT_EQ(mdir_paths(image),
              (std::set<std::string>{"TOP/", "TOP/A.TXT", "TOP/EMPTY/", "TOP/LINK.TXT", "TOP/SUB/"}));
    const ProgramResult back = run_shell("mcopy -n -i " + sh_quote(image) + " ::TOP/LINK.TXT -");
    EXPECT_EQ(back.out.size(), 1000u);
}

// A file its owner may not write is stored read-only; every file of a tree
// gets the archive bit. Without --to or --recursive a file's entry is as
// injection has always stored it, without any attribute.
TEST(InjectTreePosixOnly, ReadOnlyHostFilesStayReadOnly) {
    REQUIRE_TOOL("mattrib");
    TempDir dir;
    fs::create_directories(dir.path / "src" / "T");
    write_file(dir / "src/T/RO.TXT", pattern_bytes(10));
    write_file(dir / "src/T/RW.TXT", pattern_bytes(10));
    chmod((dir / "src/T/RO.TXT").c_str(), 0444);
    const std::string image = dir / "new.img";
    ProgramResult r = run_kelvane({"-i", image, "-F144", "--recursive", dir / "src/T"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mattrib_of(image, "T/RO.TXT"), "AR");
    EXPECT_EQ(mattrib_of(image, "T/RW.TXT"), "A");
    r = run_kelvane({"-i", image, dir / "src/T/RO.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mattrib_of(image, "RO.TXT"), "");
}

// A host directory whose name is a file in the image is passed over with
// its reason, and the run says it did not store everything.
TEST(InjectTreeConflicts, DirectoryOverAFileIsNamed) {
    REQUIRE_TOOL("mdir");
    TempDir dir;
    fs::create_directories(dir.path / "src" / "T" / "DOCS");
    write_file(dir / "src/T/DOCS/A.TXT", pattern_bytes(10));
    write_file(dir / "src/T/B.TXT", pattern_bytes(10));
    ImageBuilder b(geometry_1440k());
    const std::uint16_t t = b.add_dir(ImageBuilder::root, "T");
    b.add_file(t, "DOCS", pattern_bytes(5));
    b.write(dir / "disk.img");
    const ProgramResult r = run_kelvane({"-i", program_path(dir / "disk.img"), "--recursive", program_path(dir / "src/T")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "can't inject " + program_path_shown(dir / "src/T/DOCS") + ": T\\DOCS is a file\n");
    EXPECT_EQ(mdir_paths(dir / "disk.img"), (std::set<std::string>{"T/", "T/B.TXT", "T/DOCS"}));
}

}  // namespace
