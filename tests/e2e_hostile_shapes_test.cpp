// Images whose names are valid on FAT but not as they stand on the host, and
// whose shapes would multiply what an extraction makes: long names cut to
// fit, runs of long-name entries past 255 units, names that meet a directory
// or a file on the host, trees deeper than the host's longest path, cross-
// linked directory chains, volumes that claim more than their file holds and
// directories of many empty entries. In each, every other file of the image
// is extracted with its bytes and its time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "run_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// ---- Helpers ----------------------------------------------------------------------

std::string utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The tree below `root` read through directory handles, so that no path the
// host cannot take whole is ever formed: files with their bytes and times,
// directories with a "/" at the end.
void read_deep(int dir_fd, const std::string& prefix, std::map<std::string, TreeNode>& tree) {
    DIR* d = fdopendir(dir_fd);
    if (!d) {
        close(dir_fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        TreeNode n;
        n.mtime = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            n.directory = true;
            tree[prefix + name + "/"] = n;
            const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY);
            if (sub >= 0) read_deep(sub, prefix + name + "/", tree);
            continue;
        }
        const int fd = openat(dirfd(d), name.c_str(), O_RDONLY);
        if (fd >= 0) {
            char buffer[65536];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                n.bytes.insert(n.bytes.end(), buffer, buffer + got);
            close(fd);
        }
        tree[prefix + name] = std::move(n);
    }
    closedir(d);
}

std::map<std::string, TreeNode> deep_tree(const fs::path& root) {
    std::map<std::string, TreeNode> tree;
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) read_deep(fd, "", tree);
    return tree;
}

std::set<std::string> file_names(const std::map<std::string, TreeNode>& tree) {
    std::set<std::string> s;
    for (const auto& [p, n] : tree)
        if (!n.directory) s.insert(p);
    return s;
}

std::string describe(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += "  " + (n.size() > 120 ? n.substr(0, 60) + "..." + n.substr(n.size() - 40) : n) + "\n";
    return s;
}

// Ordinary files put in beside the hostile entries, each with its own bytes
// and time: they must all arrive whole.
struct Keeper {
    std::string name83;
    std::string host_path;  // below the output directory
    std::vector<std::uint8_t> bytes;
    DosStamp stamp;
};

DosStamp stamp_of(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

std::time_t utc_time_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

Keeper add_keeper(ImageBuilder& b, std::uint16_t parent, const std::string& name83, const std::string& host_path,
                  unsigned seed) {
    Keeper k{name83, host_path, pattern_bytes(700 + seed * 37, seed),
             stamp_of(1995 + static_cast<int>(seed), 6, 7, 8, 9, 10)};
    b.add_file(parent, name83, k.bytes, k.stamp);
    return k;
}

void expect_keepers(const std::map<std::string, TreeNode>& tree, const std::vector<Keeper>& keepers) {
    for (const Keeper& k : keepers) {
        const auto it = tree.find(k.host_path);
        ASSERT_NE(it, tree.end()) << k.host_path << "\n" << describe(file_names(tree));
        EXPECT_EQ(it->second.bytes, k.bytes) << k.host_path;
        const int year = 1980 + (k.stamp.date >> 9);
        EXPECT_EQ(it->second.mtime, program_local_mtime(utc_time_of(year, 6, 7, 8, 9, 10), "UTC")) << k.host_path;
    }
}

ProgramResult extract(const TempDir& dir, const std::string& image,
                      const std::vector<std::string>& options = {"-ox", "--long-names"}) {
    std::vector<std::string> args = options;
    args.push_back(program_path(dir / image));
    args.push_back(program_output_dir(dir / "out"));
    fs::create_directories(dir.path / "out");
    return run_kelvane(args);
}

// ---- Long names too long for the host -----------------------------------------------

// POSIX takes 255 bytes of UTF-8 in a name; Windows 255 UTF-16 units, which
// every long name fits.
struct CutCase {
    std::u16string long_name;
    std::string name83;
    std::string host;  // the name it lands under
};

// On POSIX the names past 255 bytes of UTF-8; on Windows, whose limit every
// long name fits, a name that the guard against device names makes one unit
// longer. (Under Wine the POSIX file system below takes no name past 255
// bytes, which Windows itself would take.)
std::vector<CutCase> cut_cases() {
    const std::string e = "\u00E9", z = "\u4E2D";
    if (testing_windows_host())
        return {{u"CON." + std::u16string(251, u'c'), "CON", "_CON." + std::string(250, 'c')},
                {u"CON." + std::u16string(250, u'c') + u"d", "CON~1", "_CON." + std::string(248, 'c') + "~1"},
                {std::u16string(255, u'w'), "WWWWWW~1", std::string(255, 'w')}};
    return {{std::u16string(255, u'\u00E9'), "EEEEEE~1", repeated(e, 127)},  // 510 bytes
            {std::u16string(255, u'\u4E2D'), "ZHONG~1", repeated(z, 85)},    // 765 bytes
            {std::u16string(251, u'\u00E9') + u".txt", "EEEEEE~2.TXT", repeated(e, 125) + ".txt"},
            // Two names that meet once cut.
            {u"x" + std::u16string(254, u'\u00E9'), "XEEEEE~1", "x" + repeated(e, 127)},
            {u"x" + std::u16string(253, u'\u00E9') + u"b", "XEEEEE~2", "x" + repeated(e, 126) + "~1"}};
}

TEST(HostileNames, NamesLongerThanTheHostTakesAreCutToFit) {
    const std::vector<CutCase> cases = cut_cases();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    std::size_t cut = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        b.add_long_name(ImageBuilder::root, cases[i].long_name, cases[i].name83);
        keepers.push_back(
            add_keeper(b, ImageBuilder::root, cases[i].name83, cases[i].host, static_cast<unsigned>(i + 10)));
        if (cases[i].host != utf8(cases[i].long_name)) ++cut;
    }
    // A directory of a name too long, with a file inside.
    const std::u16string folder =
        testing_windows_host() ? u"AUX." + std::u16string(251, u'a') : u"dir " + std::u16string(200, u'\u4E2D');
    const std::string folder_host =
        testing_windows_host() ? "_AUX." + std::string(250, 'a') : "dir " + repeated("\u4E2D", 83);
    b.add_long_name(ImageBuilder::root, folder, "FOLDER");
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "FOLDER");
    keepers.push_back(add_keeper(b, sub, "INSIDE.TXT", folder_host + "/INSIDE.TXT", 3));
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 2));
    b.write(dir / "n.img");

    const ProgramResult r = extract(dir, "n.img");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "name too long for the host, extracted as "), cut + 1) << r.err;
    for (const CutCase& c : cases)
        if (c.host != utf8(c.long_name)) {
            EXPECT_NE(r.err.find("name too long for the host, extracted as " + c.host + "\n"), std::string::npos)
                << r.err;
        }
    const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    EXPECT_EQ(file_names(tree).size(), keepers.size()) << describe(file_names(tree));
}

// A run of more than 255 units is no long name: the entry keeps its 8.3 name.
TEST(HostileNames, RunsPastTwoHundredFiftyFiveUnitsGiveTheShortName) {
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    struct Case {
        std::u16string name;
        std::string name83;
    };
    // 20 entries of 260 units; 21 entries of 273.
    const std::vector<Case> cases = {{std::u16string(260, u'x'), "TWENTY.TXT"},
                                     {std::u16string(273, u'y'), "TWENTY1.TXT"}};
    for (const Case& c : cases) {
        const auto entries = ImageBuilder::long_name_entries(c.name, ImageBuilder::make_entry(c.name83, 0, 0, 0));
        for (const auto& entry : entries) b.add_entry(ImageBuilder::root, entry);
        keepers.push_back(
            add_keeper(b, ImageBuilder::root, c.name83, c.name83, static_cast<unsigned>(keepers.size() + 1)));
    }
    // A name of exactly 255 units beside them stays a long name.
    const std::u16string longest(255, u'w');
    b.add_long_name(ImageBuilder::root, longest, "LONGEST.TXT");
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LONGEST.TXT", utf8(longest), 9));
    b.write(dir / "r.img");
    const ProgramResult r = extract(dir, "r.img");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    EXPECT_EQ(file_names(tree).size(), keepers.size()) << describe(file_names(tree));
    const ProgramResult listed = run_kelvane({"-l", "--long-names", program_path(dir / "r.img")});
    EXPECT_NE(listed.out.find("TWENTY.TXT "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("TWENTY1.TXT "), std::string::npos) << listed.out;
}

// ---- Names that meet on the host ---------------------------------------------------

// A file and a directory that the safety rule gives one host name: the later
// one takes "~1", the directory's files go into it, and no "can't create".
TEST(HostileNames, AFileAndADirectoryUnderOneHostNameBothArrive) {
    struct Case {
        std::string name;
        std::u16string file_name, dir_name;
        std::string host;  // what both become
        bool file_first;
    };
    const std::vector<Case> cases = {{"dot_dot_file_first", u"..", u"..", "__", true},
                                     {"dot_dot_directory_first", u"..", u"..", "__", false},
                                     {"slash_file_beside_underscore_directory", u"a/b", u"a_b", "a_b", true},
                                     {"underscore_directory_beside_slash_file", u"a_b", u"a/b", "a_b", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
        const std::vector<std::uint8_t> file_bytes = pattern_bytes(321, 7);
        const std::string file_host = c.file_first ? c.host : c.host + "~1";
        const std::string dir_host = c.file_first ? c.host + "~1" : c.host;
        std::uint16_t sub = 0;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == c.file_first) {
                b.add_long_name(ImageBuilder::root, c.file_name, "THEFILE");
                b.add_file(ImageBuilder::root, "THEFILE", file_bytes);
            } else {
                b.add_long_name(ImageBuilder::root, c.dir_name, "THEDIR");
                sub = b.add_dir(ImageBuilder::root, "THEDIR");
            }
        }
        keepers.push_back(add_keeper(b, sub, "INSIDE.TXT", dir_host + "/INSIDE.TXT", 2));
        keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 3));
        b.write(dir / "m.img");
        const ProgramResult r = extract(dir, "m.img");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("can't create"), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, "stands under the host name, extracted as " + c.host + "~1\n"), 1u) << r.err;
        const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
        ASSERT_EQ(tree.count(file_host), 1u) << describe(file_names(tree));
        EXPECT_EQ(tree.at(file_host).bytes, file_bytes);
        expect_keepers(tree, keepers);
        EXPECT_EQ(file_names(tree).size(), 4u) << describe(file_names(tree));
    }
}

// A directory that cannot be made is named once; none of its files is
// named, and the rest of the image is extracted.
TEST(HostileNames, ADirectoryThatCannotBeMadeIsNamedOnceAndTheRunGoesOn) {
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "LOCKED");
    for (int i = 0; i < 5; ++i) b.add_file(sub, "F" + std::to_string(i) + ".TXT", pattern_bytes(10));
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 2));
    b.write(dir / "l.img");
    // A file that stood there before the run is no name of this image: the
    // directory is not moved beside it.
    fs::create_directories(dir.path / "out");
    write_file(dir / "out/LOCKED", {});
    const ProgramResult r = extract(dir, "l.img", {"-ox"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(count_of(r.err, "can't create"), 1u) << r.err;
    EXPECT_NE(r.err.find("can't create directory LOCKED\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out/LOCKED~1"));
    expect_keepers(deep_tree(dir.path / "out"), keepers);
}

// ---- Deep trees ---------------------------------------------------------------------

// 20 levels of 255-unit names: the host path passes POSIX's 4,096 bytes at
// the 16th level and Windows' 260 characters at the first.
TEST(HostileShapes, TwentyLevelsOfTheLongestNamesAreExtracted) {
    // Wine keeps each path whole on a POSIX file system, under its 4,096
    // bytes: there the levels are 150 units long, still past 260 characters
    // from the second level on.
    const std::size_t length = testing_windows_host() ? 150 : 255;
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    std::uint16_t parent = ImageBuilder::root;
    std::string host_path;
    for (int level = 1; level <= 20; ++level) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%02d", level);
        const std::u16string name = std::u16string(length - 2, u'd') + std::u16string(tag, tag + 2);
        b.add_long_name(parent, name, std::string("LEVEL") + tag);
        parent = b.add_dir(parent, std::string("LEVEL") + tag);
        host_path += std::string(length - 2, 'd') + tag + "/";
        keepers.push_back(add_keeper(b, parent, "AT.TXT", host_path + "AT.TXT", static_cast<unsigned>(level + 1)));
    }
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 30));
    b.write(dir / "d.img");
    const ProgramResult r = extract(dir, "d.img");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    EXPECT_EQ(file_names(tree).size(), keepers.size());
}

// Past the host's longest path a name that meets another is still seen: a
// file beside a directory of this image goes beside it, and a file that
// stands already gets the question (here answered N) rather than being
// replaced unasked.
TEST(HostileShapes, NamesThatMeetPastTheLongestPathAreSeen) {
    const std::size_t length = testing_windows_host() ? 150 : 255;
    struct Case {
        std::string name;
        bool directory_first;  // else a file of the name first
        std::vector<std::string> options;
        std::string input;
    };
    const std::vector<Case> cases = {{"file_beside_a_directory", true, {"-ox", "--long-names"}, ""},
                                     {"file_over_a_file_asked", false, {"-x", "--long-names"}, "n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        std::uint16_t parent = ImageBuilder::root;
        std::string host_path;
        for (int level = 1; level <= 20; ++level) {
            char tag[8];
            std::snprintf(tag, sizeof tag, "%02d", level);
            b.add_long_name(parent, std::u16string(length - 2, u'd') + std::u16string(tag, tag + 2),
                            std::string("LEVEL") + tag);
            parent = b.add_dir(parent, std::string("LEVEL") + tag);
            host_path += std::string(length - 2, 'd') + tag + "/";
        }
        std::vector<Keeper> keepers;
        if (c.directory_first) {
            keepers.push_back(add_keeper(b, b.add_dir(parent, "SAME"), "IN.TXT", host_path + "SAME/IN.TXT", 1));
            keepers.push_back(add_keeper(b, parent, "SAME", host_path + "SAME~1", 2));
        } else {
            keepers.push_back(add_keeper(b, parent, "SAME", host_path + "SAME", 1));
            b.add_file(parent, "SAME", pattern_bytes(99, 9));
        }
        keepers.push_back(add_keeper(b, parent, "LAST.TXT", host_path + "LAST.TXT", 3));
        b.write(dir / "d.img");
        std::vector<std::string> args = c.options;
        args.push_back(program_path(dir / "d.img"));
        args.push_back(program_output_dir(dir / "out"));
        fs::create_directories(dir.path / "out");
        const ProgramResult r = run_kelvane(args, c.input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("can't create"), std::string::npos) << r.err;
        if (c.directory_first) {
            EXPECT_EQ(count_of(r.err, "a directory stands under the host name, extracted as SAME~1\n"), 1u) << r.err;
        }
        const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
        expect_keepers(tree, keepers);
        EXPECT_EQ(file_names(tree).size(), keepers.size()) << describe(file_names(tree));
    }
}

// ---- Shapes that multiply -------------------------------------------------------------

// Root directories that start at every cluster of one chain, whose clusters
// hold empty files: each cluster is walked once, so the listing and the tree
// hold each file once, not once for every directory that runs into it.
TEST(HostileShapes, CrossLinkedDirectoryChainsAreWalkedOnce) {
    TempDir dir;
    TestGeometry g = geometry_1440k();
    g.root_entries = 512;
    ImageBuilder b(g);
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    constexpr int chain_length = 300;
    const std::uint16_t first = b.free_cluster();
    std::vector<std::uint16_t> chain;
    for (int i = 0; i < chain_length; ++i) chain.push_back(static_cast<std::uint16_t>(first + i));
    b.chain(chain);
    const int per_cluster = b.cluster_size() / 32;
    for (int i = 0; i < chain_length; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", i);
        b.add_entry(ImageBuilder::root, ImageBuilder::make_entry(name, 0x10, chain[i], 0));
        for (int k = 0; k < per_cluster; ++k) {
            std::snprintf(name, sizeof name, "F%04d.%03d", i, k);
            const std::vector<std::uint8_t> e = ImageBuilder::make_entry(name, 0x20, 0, 0);
            std::copy(e.begin(), e.end(), b.cluster_bytes(chain[i]) + k * 32);
        }
    }
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 2));
    b.write(dir / "x.img");

    const ProgramResult listed = run_kelvane({"-l", program_path(dir / "x.img")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const std::size_t files = static_cast<std::size_t>(chain_length * per_cluster);
    EXPECT_LE(count_of(listed.out, "\n"), files + chain_length + 20);
    EXPECT_EQ(count_of(listed.err, "shares its clusters with another one"), static_cast<std::size_t>(chain_length - 1));

    const ProgramResult r = extract(dir, "x.img", {"-ox"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, TreeNode> tree = read_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    EXPECT_EQ(files_of(tree).size(), files + keepers.size());
    EXPECT_TRUE(files_of(tree).count("D0000/F0299.015")) << describe(files_of(tree));
}

// A 1 MB file whose boot sector claims 32 MB, with files that claim most of
// it: four times the file's length is written, not four times the claim.
TEST(HostileShapes, AShortFileClaimingALargeVolumeIsBoundByItsLength) {
    TempDir dir;
    TestGeometry g;
    g.sectors_per_cluster = 8;
    g.total_sectors = 65535;
    g.root_entries = 512;
    g.sectors_per_fat = 32;
    g.media = 0xF8;
    g.sectors_per_track = 63;
    g.heads = 2;
    ImageBuilder b(g);
    ASSERT_TRUE(b.fat16());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    for (int i = 0; i < 8; ++i) {
        const std::uint16_t c = b.add_file(ImageBuilder::root, "BIG" + std::to_string(i) + ".BIN", pattern_bytes(100));
        // The entry claims 30 MB over its one cluster.
        std::uint8_t* root = b.bytes().data() + (g.reserved_sectors + g.fat_count * g.sectors_per_fat) * 512;
        for (int k = 0; k < g.root_entries; ++k)
            if (root[k * 32 + 26] == (c & 0xFF) && root[k * 32 + 27] == (c >> 8)) {
                const std::uint32_t size = 30u << 20;
                for (int byte = 0; byte < 4; ++byte)
                    root[k * 32 + 28 + byte] = static_cast<std::uint8_t>(size >> (8 * byte));
            }
    }
    std::vector<std::uint8_t> image = b.image();
    image.resize(1 << 20);
    write_file(dir / "c.img", image);
    const ProgramResult r = extract(dir, "c.img", {"-ox"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "would pass four times its size"), 1u) << r.err;
    const std::map<std::string, TreeNode> tree = read_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    std::uint64_t written = 0;
    for (const auto& [p, n] : tree) written += n.bytes.size();
    EXPECT_LE(written, 4u << 20);
}

// 65,536 empty files in sixteen directories: all of them made, and every
// other file of the image with them.
TEST(HostileShapes, SixtyFiveThousandEmptyEntriesAreAllMade) {
    TempDir dir;
    TestGeometry g;
    g.total_sectors = 8192;
    g.root_entries = 512;
    g.sectors_per_fat = 32;
    g.media = 0xF8;
    ImageBuilder b(g);
    ASSERT_TRUE(b.fat16());
    std::vector<Keeper> keepers{add_keeper(b, ImageBuilder::root, "FIRST.TXT", "FIRST.TXT", 1)};
    // Wine makes files some twenty times slower: two directories there.
    const int dirs = testing_windows_host() ? 2 : 16;
    constexpr int per_dir = 4096;
    for (int d = 0; d < dirs; ++d) {
        const std::string name = "DIR" + std::to_string(d);
        // 4,096 entries and the two dot entries.
        const std::uint16_t sub = b.add_dir(ImageBuilder::root, name, (per_dir + 2) * 32 / 512 + 1);
        for (int i = 0; i < per_dir; ++i) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "E%04d", i);
            b.add_entry(sub, ImageBuilder::make_entry(entry, 0x20, 0, 0));
        }
    }
    keepers.push_back(add_keeper(b, ImageBuilder::root, "LAST.TXT", "LAST.TXT", 2));
    b.write(dir / "e.img");
    const ProgramResult r = extract(dir, "e.img", {"-ox"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> tree = deep_tree(dir.path / "out");
    expect_keepers(tree, keepers);
    EXPECT_EQ(file_names(tree).size(), static_cast<std::size_t>(dirs * per_dir) + keepers.size());
}

}  // namespace
