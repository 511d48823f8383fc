// The Windows build under Wine: what only that host does ("/" options, drive
// letter output directories, upper-cased arguments, the volume's own short
// names, the [Intl] profile keys, file times through Win32), and the same
// results as the POSIX build wherever the two hosts behave alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "kelvane_runner.h"
#include "run_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

// Drives the Windows program with images built in memory or made by the program itself, and judges
// it by exit code, printed text, extracted trees and image bytes. sample_image and make_host_files
// give the input, read_tree turns an output directory into a map that can be compared, and
// BothBuilds repeats one command with the POSIX build in a second directory. Cases share the Wine
// prefix named by WINEPREFIX; those that change its settings work on a PrivatePrefix. Input files,
// their times and the output directory have to be in place before a run. GTEST_SKIP returns from
// the enclosing function, so the macro belongs in the test body itself, not in a helper.
#define WINDOWS_BUILD_ONLY()                                                                        \
    do {                                                                                            \
        if (!testing_windows_host()) GTEST_SKIP() << "runs against the Windows build (under Wine)"; \
    } while (0)

namespace {

// Packs a date and time as FAT stores them: seven bits of years since 1980, four of month and five
// of day, then five bits of hour, six of minute and five of two-second steps. 15 March 1994
// 14:05:16 gives date 0x1C6F and time 0x70A8. An odd second loses its last unit, and years outside
// 1980 to 2107 do not fit.
DosStamp stamp(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

// A 1.44 MB image with a label, files in the root and two levels below.
ImageBuilder sample_image() {
    // The tests below quote these names, sizes and times in their expected text, so a change here
    // has to be carried through to them. The seconds are all even, so the stamps hold them exactly
    // and a file time can be compared to the second.
    ImageBuilder b(geometry_1440k());
    // A volume label fills an 11-byte field, hence the blanks after the word.
    b.set_label("WINDOWS    ");
    b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(700, 1), stamp(1994, 3, 15, 14, 5, 16));
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(40000, 2), stamp(2003, 11, 2, 0, 10, 0));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB", 1, stamp(1999, 12, 31, 23, 59, 58));
    b.add_file(sub, "NOTE.TXT", pattern_bytes(1500, 3), stamp(2010, 7, 4, 12, 0, 0));
    const std::uint16_t deep = b.add_dir(sub, "DEEP.DIR", 1, stamp(2020, 2, 29, 8, 30, 0));
    // 513 bytes is one more than a 512-byte sector, so the last byte lies in a second one, and the
    // stamp is the very first moment that a DOS date can express.
    b.add_file(deep, "X.DAT", pattern_bytes(513, 4), stamp(1980, 1, 1, 0, 0, 0));
    return b;
}

// What two trees are compared by. A directory keeps no bytes and a time of 0, so the moment at
// which a run happened to create it cannot make two equal trees differ.
struct TreeEntry {
    bool directory = false;
    std::vector<std::uint8_t> bytes;
    std::time_t mtime = 0;
    bool operator==(const TreeEntry&) const = default;
};

// Walks a directory into a map from relative path to entry. A root that does not exist gives an
// empty map, the same as an empty directory, so a test that compares two trees should also check
// that one of them holds something.
std::map<std::string, TreeEntry> read_tree(const fs::path& root) {
    std::map<std::string, TreeEntry> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        TreeEntry t;
        t.directory = e.is_directory();
        struct stat st {};
        stat(e.path().c_str(), &st);
        if (!t.directory) {
            t.bytes = read_file(e.path().string());
            t.mtime = st.st_mtime;
        }
        // The key is relative to the root, so trees below different directories compare equal, and
        // the map's ordering removes the order in which the file system returned the entries.
        tree[fs::relative(e.path(), root).string()] = std::move(t);
    }
    return tree;
}

// Text for failure messages: a directory is shown as "SUB/", a file as its path, its size and its
// time in seconds since 1970, one to a line.
std::string describe(const std::map<std::string, TreeEntry>& tree) {
    std::ostringstream s;
    for (const auto& [p, t] : tree)
        s << p << (t.directory ? "/" : " " + std::to_string(t.bytes.size()) + " @" + std::to_string(t.mtime)) << "\n";
    return s.str();
}

// Sets access and modification time to a whole second. The ASSERT returns from this function
// alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void set_mtime(const std::string& path, std::time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Seconds since 1970 for a UTC date. timegm ignores the TZ of the test process, so expected values
// do not depend on the machine; utc(2001, 9, 9, 1, 46, 40) is 1000000000. A tm counts years from
// 1900 and months from 0, hence the two subtractions.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// The names of the files and directories in a listing, in listing order.
std::vector<std::string> listed_names(const std::string& out) {
    // Reads the listing with one flag: an "image file : " line switches it on, and the totals line
    // with " bytes in " switches it off. Text outside those two is skipped, and a listing of
    // several images adds the names of each in turn.
    std::vector<std::string> names;
    std::istringstream in(out);
    std::string line;
    bool in_listing = false;
    while (std::getline(in, line)) {
        if (line.rfind("image file : ", 0) == 0) {
            in_listing = true;
            continue;
        }
        if (!in_listing || line.empty()) continue;
        if (line.find(" bytes in ") != std::string::npos) {
            in_listing = false;
            continue;
        }
        // The name ends at the first blank, so this suits 8.3 names; a long name with blanks would
        // be cut short. A line without a blank is taken whole, because substr accepts npos as the
        // length.
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// Host files with names that are valid upper-case short names, so that both
// hosts put them into an image under the same names.
void make_host_files(const fs::path& dir) {
    fs::create_directories(dir);
    // The three files cover a small one, one of many sectors and an empty one. Other tests name
    // them and count on there being exactly three.
    write_file((dir / "ONE.TXT").string(), pattern_bytes(10, 5));
    write_file((dir / "TWO.BIN").string(), pattern_bytes(40000, 6));
    write_file((dir / "EMPTY.DAT").string(), {});
    // Two of the times have odd seconds, which a DOS time cannot hold, so builds whose images are
    // compared must round alike. For 23:59:59 on 31 August, rounding up would even change the
    // month.
    ASSERT_NO_FATAL_FAILURE(set_mtime((dir / "ONE.TXT").string(), utc(1994, 1, 6, 14, 30, 17)));
    ASSERT_NO_FATAL_FAILURE(set_mtime((dir / "TWO.BIN").string(), utc(2024, 8, 31, 23, 59, 59)));
    ASSERT_NO_FATAL_FAILURE(set_mtime((dir / "EMPTY.DAT").string(), utc(2001, 9, 9, 1, 46, 40)));
}

// ---- Command line -------------------------------------------------------------

struct OptionPair {
    // One or more option words separated by blanks, which the test splits; the same words with a
    // dash stand in the other field.
    const char* slash;
    const char* dash;
};

// The instance name puts these cases in the suite "Pairs/WindowsOptions", which keeps them apart
// from the plain TEST cases that use the same suite name without this fixture.
class WindowsOptions : public ::testing::TestWithParam<OptionPair> {};

// "/" starts an option word as "-" does, in the first argument and later.
TEST_P(WindowsOptions, SlashActsAsDash) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    sample_image().write(dir / "S.IMG");
    std::map<std::string, std::map<std::string, TreeEntry>> trees;
    std::map<std::string, ProgramResult> results;
    for (const char* option : {GetParam().slash, GetParam().dash}) {
        // Each spelling gets an empty directory of its own, so the second run meets no files of
        // the first and has nothing to ask about overwriting.
        const fs::path out = dir.path / (option[0] == '/' ? "slash" : "dash");
        fs::create_directories(out);
        std::vector<std::string> args;
        std::istringstream words(option);
        for (std::string w; words >> w;) args.push_back(w);
        // Image and output directory go in after the first option word, and a second word ends up
        // behind them. "/l /ox" becomes "/l", image, directory, "/ox", which tests the slash both
        // as the first argument and later on the line.
        args.insert(args.begin() + 1, program_path(dir / "S.IMG"));
        args.insert(args.begin() + 2, program_output_dir(out.string()));
        results[option] = run_kelvane(args);
        trees[option] = read_tree(out);
    }
    const ProgramResult& s = results[GetParam().slash];
    const ProgramResult& d = results[GetParam().dash];
    EXPECT_EQ(s.exit_code, d.exit_code);
    // The two runs were given different output directories, so equal text also means that the
    // messages do not contain that directory.
    EXPECT_EQ(s.out, d.out);
    EXPECT_EQ(s.err, d.err);
    EXPECT_EQ(trees[GetParam().slash], trees[GetParam().dash]) << describe(trees[GetParam().slash]);
}

INSTANTIATE_TEST_SUITE_P(Pairs, WindowsOptions,
                         ::testing::Values(OptionPair{"/l", "-l"}, OptionPair{"/OE", "-OE"}, OptionPair{"/ox", "-ox"},
                                           OptionPair{"/l /ox", "-l -ox"}, OptionPair{"/e /o", "-e -o"},
                                           OptionPair{"/x /l", "-x -l"}));

// Windows keeps its option rules for words of one dash or a slash: every
// character is a letter of its own ("-h" and "/h" list, "-hx" extracts, also
// after the image), and --help is any word that begins so. A word of two
// dashes that is none of the long options is refused, wherever it stands.
TEST(WindowsOptions, DashWordsAreLettersOneByOne) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    sample_image().write(dir / "S.IMG");
    int run = 0;
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"-h"}, {"/h"}, {"-hx"}, {"-l", "-verbose"}, {"-l", "/long"}}) {
        SCOPED_TRACE(words.back());
        // A numbered directory for each run: a README.TXT left by an earlier one would make the
        // checks for existence below pass or fail for the wrong reason.
        const fs::path out = dir.path / ("out" + std::to_string(++run));
        fs::create_directories(out);
        std::vector<std::string> args = {words[0], program_path(dir / "S.IMG"), program_output_dir(out.string())};
        args.insert(args.end(), words.begin() + 1, words.end());
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("image file : "), std::string::npos) << r.out;
        // E in "-verbose" extracts; O after L in "/long" does too.
        const bool extracts = words.back() != "-h" && words.back() != "/h";
        // Of these words "-hx" alone rebuilds the subdirectories. The E in "-verbose" and the O in
        // "/long" write README.TXT to the output directory but create no SUB/NOTE.TXT.
        EXPECT_EQ(fs::exists(out / "SUB/NOTE.TXT"), words.back() == "-hx") << r.out;
        EXPECT_EQ(fs::exists(out / "README.TXT"), extracts) << r.out;
    }
    // Neither word is spelled exactly --help, yet both have to print the usage: one has more
    // letters behind it, the other is in capitals.
    for (const char* word : {"--helpme", "--HELP"}) {
        SCOPED_TRACE(word);
        const ProgramResult help = run_kelvane({word});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_NE(help.out.find("\nUsage:\n"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
    }
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--l", "S.IMG"}, {"--x", "S.IMG"}, {"-l", "S.IMG", "--long-name"}, {"/l", "S.IMG", "--Jsonl"}}) {
        SCOPED_TRACE(words[0] + " " + words.back());
        // The word to be refused stands first when the image name is last, and otherwise it is the
        // last one: "--l" in the first row, "--long-name" in the third.
        const std::string refused = words.back() == "S.IMG" ? words[0] : words.back();
        const ProgramResult r = run_kelvane(words, "", dir.str());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("\nUsage:\n"), std::string::npos) << r.out;
        // S.IMG is present and a valid "-l" comes first in two rows, so this proves that the bad
        // word stops the run before any image is opened for listing.
        EXPECT_EQ(r.out.find("image file"), std::string::npos) << r.out;
        // The message repeats the word as it was typed: "--Jsonl" keeps its capital and its small
        // letters although other arguments are folded to upper case.
        EXPECT_EQ(r.err, "unknown option " + refused + "\n");
    }
}

TEST(WindowsOptions, SlashDiskTypeCreatesTheImage) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    // Both runs get the same SOURCE_DATE_EPOCH, because the volume serial number would otherwise
    // differ and the images could not be compared byte for byte.
    const ProgramResult slash = run_kelvane({"/i", "A.IMG", "/F720"}, "", dir.str(), {"SOURCE_DATE_EPOCH=1"});
    const ProgramResult dash = run_kelvane({"-i", "B.IMG", "-F720"}, "", dir.str(), {"SOURCE_DATE_EPOCH=1"});
    ASSERT_EQ(slash.exit_code, 0) << slash.out << slash.err;
    ASSERT_EQ(dash.exit_code, 0) << dash.out << dash.err;
    // 80 tracks of 2 heads with 9 sectors of 512 bytes are 737280 bytes.
    EXPECT_EQ(fs::file_size(dir / "A.IMG"), 737280u);
    EXPECT_EQ(read_file(dir / "A.IMG"), read_file(dir / "B.IMG"));
}

// ---- Output directories -------------------------------------------------------

struct OutputDirCase {
    // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores.
    const char* name;
    // The arguments after the image, with {DIR} for the test directory in
    // Windows form (no final backslash).
    std::vector<std::string> args;
    const char* lands_in;  // where README.TXT and SUB\NOTE.TXT land, relative to the test directory
    const char* err = "";  // a pattern that selects nothing is named, and fails the run
};

class WindowsOutputDir : public ::testing::TestWithParam<OutputDirCase> {};

TEST_P(WindowsOutputDir, DriveLetterArgumentPicksTheDirectory) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    sample_image().write(dir / "S.IMG");
    // The program runs in "work", with "out" below it. Wine maps drive Z: to the root of the Linux
    // file system, so "Z:out" means "out" below the current directory, and "Z:" alone means "work"
    // itself.
    fs::create_directories(dir.path / "work" / "out");
    std::string win_dir = program_path(dir.str());
    std::vector<std::string> args = {"-ox", program_path(dir / "S.IMG")};
    for (std::string a : GetParam().args) {
        // {DIR} is five characters long and is replaced once in an argument; the row supplies the
        // backslashes that follow it.
        const std::size_t at = a.find("{DIR}");
        if (at != std::string::npos) a.replace(at, 5, win_dir);
        args.push_back(a);
    }
    const ProgramResult r = run_kelvane(args, "", (dir.path / "work").string());
    // A row with an expected message expects exit code 1, although the files that its first
    // pattern selects are still extracted and are checked below.
    ASSERT_EQ(r.exit_code, *GetParam().err ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(r.err, GetParam().err);
    std::set<std::string> found;
    // The whole test directory is searched, not just the expected place, so a file that landed in
    // the wrong directory shows up as an extra path.
    for (const auto& [p, t] : read_tree(dir.path))
        if (!t.directory && p != "S.IMG") found.insert(p);
    const std::string base = GetParam().lands_in;
    // Every row extracts the full sample: for "work/" the set is work/README.TXT, work/DATA.BIN,
    // work/SUB/NOTE.TXT and work/SUB/DEEP.DIR/X.DAT.
    const std::set<std::string> expected = {base + "README.TXT", base + "SUB/NOTE.TXT", base + "DATA.BIN",
                                            base + "SUB/DEEP.DIR/X.DAT"};
    EXPECT_EQ(found, expected) << r.out;
}

// An existing directory keeps its spelling: "out" is found although the argument is folded. The
// capitals show where the program has to create the directory, as for "made\below\", which becomes
// MADE/BELOW.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowsOutputDir,
    ::testing::Values(OutputDirCase{"Absolute", {"{DIR}\\work\\out"}, "work/out/"},
                      OutputDirCase{"AbsoluteWithBackslash", {"{DIR}\\work\\out\\"}, "work/out/"},
                      OutputDirCase{"LowerCaseDrive", {"z:out"}, "work/out/"},
                      OutputDirCase{"DriveRelative", {"Z:out"}, "work/out/"},
                      OutputDirCase{"DriveAlone", {"Z:"}, "work/"},
                      OutputDirCase{"LaterOneWins", {"Z:", "{DIR}\\work\\out"}, "work/out/"},
                      // No 8.3 pattern holds a separator: a relative path is
                      // the output directory, made where it does not exist
                      // (in capitals, as every argument).
                      OutputDirCase{"RelativeWithBackslash", {"out\\"}, "work/out/"},
                      OutputDirCase{"RelativeWithSlash", {"out/"}, "work/out/"},
                      OutputDirCase{"DotBackslash", {".\\out\\"}, "work/out/"},
                      OutputDirCase{"DotBackslashWithoutTheLast", {".\\out"}, "work/out/"},
                      OutputDirCase{"NewRelative", {"made\\below\\"}, "work/MADE/BELOW/"},
                      OutputDirCase{"Parent", {"..\\work\\out"}, "work/out/"},
                      // After a pattern, a path or a drive-letter argument is
                      // a pattern too, one that selects nothing.
                      OutputDirCase{"SlashAfterAPattern", {"*.*", "out/"}, "work/", "no file matches out/\n"},
                      OutputDirCase{"BackslashAfterAPattern", {"*.*", "out\\"}, "work/", "no file matches out\\\n"},
                      OutputDirCase{"AfterAPattern", {"*.*", "Z:out"}, "work/", "no file matches Z:out\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Upper-casing -------------------------------------------------------------

// Every argument is folded to upper case: a directory typed in another case
// is found, and the header shows the argument as folded, the name as stored.
TEST(WindowsUpperCase, ImageArgumentIsFolded) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    fs::create_directories(dir.path / "Disks");
    sample_image().write(dir / "Disks/Sample.img");
    // Both the directory and the file name differ in case from what is on disk
    // ("Disks/Sample.img"), so the run succeeds only if the lookup ignores case.
    std::string typed = program_path(dir / "disks/SAMPLE.IMG");
    const ProgramResult r = run_kelvane({"-l", typed});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("image file : " + program_path_shown(dir / "DISKS/Sample.img") + "  label : WINDOWS"),
              std::string::npos)
        << r.out;
}

TEST(WindowsUpperCase, NewImageNameIsFolded) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    const ProgramResult r = run_kelvane({"-i", program_path(dir / "new.img"), "-F360"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // program_created_path takes the name as typed and gives the one really found on disk. Later
    // tests depend on this when they ask for "w.img" or "boot.img".
    EXPECT_EQ(program_created_path(dir / "new.img"), dir / "NEW.IMG");
    EXPECT_TRUE(fs::exists(dir / "NEW.IMG"));
    // The test looks at the directory from the Linux side, where a case-sensitive file system
    // keeps the two spellings apart.
    EXPECT_FALSE(fs::exists(dir / "new.img"));
}

TEST(WindowsUpperCase, FileNamesAndPatternsAreFolded) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    // The directory is "Src" and its files are in capitals, while both patterns below are typed in
    // small letters. "*.txt" has to pick ONE.TXT alone out of the three files, and "one.*" has to
    // find it again inside the image.
    make_host_files(dir.path / "Src");
    const ProgramResult made =
        run_kelvane({"-i", program_path(dir / "N.IMG"), program_path(dir / "src/*.txt"), "-F144"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const ProgramResult listed = run_kelvane({"-l", program_path(dir / "N.IMG"), "one.*"});
    EXPECT_EQ(listed_names(listed.out), std::vector<std::string>{"ONE.TXT"}) << listed.out;
}

// ---- Short names --------------------------------------------------------------

TEST(WindowsShortNames, InjectedUnderTheHostsAlias) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    const fs::path src = dir.path / "src";
    fs::create_directories(src);
    const std::vector<std::string> host_names = {
        "a long file name.text", "two.dots.in.name.txt", "plus+sign.txt", "MixedCaseName.Txt", "lower.txt", "UPPER.TXT",
        "semi;colon.c"};
    // Length and contents both depend on the index, so two files that were swapped under each
    // other's alias would be noticed at the end.
    for (std::size_t i = 0; i < host_names.size(); ++i)
        write_file((src / host_names[i]).string(), pattern_bytes(100 + i, static_cast<unsigned>(i)));
    // The expected short names are taken from program_image_name instead of being written out, so
    // the test keeps no alias rules of its own.
    std::map<std::string, std::string> alias;
    for (const std::string& name : host_names) alias[name] = program_image_name((src / name).string(), name);

    const ProgramResult made = run_kelvane({"-i", program_path(dir / "N.IMG"), program_path(src / "*.*"), "-F144"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const ProgramResult listed = run_kelvane({"-l", program_path(dir / "N.IMG")});
    ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    std::vector<std::string> got = listed_names(listed.out);
    std::vector<std::string> expected;
    for (const auto& [name, short_name] : alias) expected.push_back(short_name);
    // The listing follows the order of the host's search, while the map is ordered by long name,
    // so both sides are sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << listed.out;

    // Each file's contents went in under its alias.
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    // Extracting without --long-names gives files under their short names, which lets the loop
    // compare each with its source through the alias map.
    ASSERT_EQ(run_kelvane({"-oe", program_path(dir / "N.IMG"), program_output_dir(out.string())}).exit_code, 0);
    for (const auto& [name, short_name] : alias)
        EXPECT_EQ(read_file((out / short_name).string()), read_file((src / name).string()))
            << name << " as " << short_name;
}

// ---- Regional settings from the profile ----------------------------------------

// A copy of the run's prefix with a server of its own, so that the profile
// can be changed without touching the cases that run beside this one.
class PrivatePrefix {
public:
    PrivatePrefix() {
        const char* shared = std::getenv("WINEPREFIX");
        // Without WINEPREFIX there is nothing to copy: path_ stays empty, and the destructor takes
        // that as the sign that no server was started.
        if (!shared) return;
        // After "cp -al" the registry files in the copy are still the shared ones under a second
        // name. Copying them over with --remove-destination breaks that link first; a plain copy
        // would write into the shared file, and a changed profile would reach the other tests.
        path_ = dir_.path / "prefix";
        // Hard links: the prefix is large, and Wine replaces rather than
        // rewrites the files that change (the registry files are copied).
        const ProgramResult r = run_shell(
            "cp -al " + sh_quote(shared) + " " + sh_quote(path_.string()) + " && for f in " + sh_quote(shared) +
            "/*.reg; do cp --remove-destination \"$f\" " + sh_quote(path_.string()) + "/; done");
        // A constructor returns no value, so the fatal ASSERT macros, which return from the
        // function, cannot be used here.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The server and the services it starts outlive the command that
        // starts them; they must not hold the pipes of a run open.
        const std::string in_prefix = "WINEPREFIX=" + sh_quote(path_.string()) + " WINEDEBUG=-all LC_ALL=C ";
        // With -p the server stays until it is told to stop, so one server serves all the runs of
        // a test; the short "cmd /c exit" then gets the prefix started. The destructor has to end
        // the server.
        run_shell(in_prefix + "wineserver -p </dev/null >/dev/null 2>&1; " + in_prefix +
                  "wine cmd /c exit </dev/null >/dev/null 2>&1");
    }
    // Stops the server that the constructor left running. Members are destroyed after this body,
    // so the server is gone before dir_, which holds its files, goes.
    ~PrivatePrefix() {
        if (!path_.empty())
            run_shell("WINEPREFIX=" + sh_quote(path_.string()) + " wineserver -k </dev/null >/dev/null 2>&1");
    }
    std::vector<std::string> env() const { return {"WINEPREFIX=" + path_.string()}; }
    // Writes one value of the profile, or deletes it when the value is null. An empty string is
    // not the same as null: it leaves a value that is present but empty, and the table of the
    // regional test has a row for each. /f keeps reg from asking for confirmation.
    void set_intl(const std::string& key, const char* value) const {
        const std::string section = "HKCU\\Control Panel\\International";
        const ProgramResult r = value ? run_windows_tool({"reg", "add", section, "/v", key, "/d", value, "/f"}, env())
                                      : run_windows_tool({"reg", "delete", section, "/v", key, "/f"}, env());
        // Deleting a key that is absent fails, which is fine.
        if (value) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
    }

private:
    TempDir dir_;
    fs::path path_;
};

struct RegionalCase {
    const char* short_date;  // nullptr: key absent
    const char* time_format;
    // The expected end of the entry's line, from the date on; the test puts the size column before
    // it and the newline after it.
    const char* readme_line;  // README.TXT: 15 March 1994 14:05
    const char* data_line;    // DATA.BIN: 2 November 2003 00:10
};

TEST(WindowsRegional, ProfileKeysChooseDateOrderAndClock) {
    WINDOWS_BUILD_ONLY();
    // The rows show that the first letter of sShortDate decides the order, in either case: d gives
    // day first, y year first, M month first, with dots whatever the separator was. An iTime
    // beginning with 1 gives 24 hours, "0" gives a or p after the time, and absent or empty values
    // give month first and 24 hours. The year is counted from 1900, so 2003 prints as 103.
    const std::vector<RegionalCase> table = {
        {"dd.MM.yyyy", "1", "15.03.94  14:05 ", "02.11.103  00:10 "},
        {"d/M/yy", "0", "15.03.94  02:05p ", "02.11.103  00:10a "},
        {"yyyy-MM-dd", "1", "94.03.15  14:05 ", "103.11.02  00:10 "},
        {"Y", "0", "94.03.15  02:05p ", "103.11.02  00:10a "},
        {"M/d/yyyy", "0", "03.15.94  02:05p ", "11.02.103  00:10a "},
        {"MM.dd.yy", "1", "03.15.94  14:05 ", "11.02.103  00:10 "},
        {"dd.MM.yyyy", "10", "15.03.94  14:05 ", "02.11.103  00:10 "},
        {nullptr, nullptr, "03.15.94  14:05 ", "11.02.103  00:10 "},
        {"", "", "03.15.94  14:05 ", "11.02.103  00:10 "},
    };
    TempDir dir;
    sample_image().write(dir / "S.IMG");
    // One prefix serves the whole table, because copying and starting it is slow compared with
    // changing two values.
    PrivatePrefix prefix;
    for (const RegionalCase& c : table) {
        SCOPED_TRACE(std::string("sShortDate=") + (c.short_date ? c.short_date : "(absent)") +
                     " iTime=" + (c.time_format ? c.time_format : "(absent)"));
        // Both values are set for each row, since the prefix keeps what the row before wrote; the
        // row with null pointers has to delete them to test their absence.
        prefix.set_intl("sShortDate", c.short_date);
        prefix.set_intl("iTime", c.time_format);
        const ProgramResult r = run_kelvane({"-l", program_path(dir / "S.IMG")}, "", "", prefix.env());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        // The size, the blanks before it and the newline are part of the searched text, so a
        // shifted column or anything printed after the time fails as well.
        EXPECT_NE(r.out.find(std::string("     700  ") + c.readme_line + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("   40000  ") + c.data_line + "\n"), std::string::npos) << r.out;
    }
}

// ---- File times through the host -------------------------------------------------

struct ZoneCase {
    const char* tz;
    long offset_seconds;  // east of UTC; zones without daylight saving, so
                          // that the host's use of today's offset does not show
};

class WindowsFileTimes : public ::testing::TestWithParam<ZoneCase> {};

// An extracted file's last write is the entry's time read as local time; the
// host reads the same local time back when the file is injected again.
TEST_P(WindowsFileTimes, ExtractedAndInjectedAsLocalTime) {
    WINDOWS_BUILD_ONLY();
    // The same zone goes to all three runs. Extraction turns the entry's local time into UTC and
    // injection turns it back, so the listing shows the original times only if both use the same
    // offset.
    const std::vector<std::string> env = {std::string("TZ=") + GetParam().tz};
    TempDir dir;
    sample_image().write(dir / "S.IMG");
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    const ProgramResult x =
        run_kelvane({"-oe", program_path(dir / "S.IMG"), program_output_dir(out.string())}, "", "", env);
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    struct stat st {};
    ASSERT_EQ(stat((out / "README.TXT").c_str(), &st), 0);
    // In Asia/Kolkata, 19800 seconds east, 14:05:16 local time is 08:35:16 UTC; in America/Phoenix
    // the offset is negative, and subtracting it gives 21:05:16 UTC.
    EXPECT_EQ(st.st_mtime, utc(1994, 3, 15, 14, 5, 16) - GetParam().offset_seconds);
    ASSERT_EQ(stat((out / "DATA.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, utc(2003, 11, 2, 0, 10, 0) - GetParam().offset_seconds);

    // "-oe" put the files of the subdirectories beside those of the root, so this one pattern also
    // picks up X.DAT from SUB/DEEP.DIR.
    const ProgramResult i =
        run_kelvane({"-i", program_path(dir / "BACK.IMG"), program_path(out / "*.*"), "-F144"}, "", "", env);
    ASSERT_EQ(i.exit_code, 0) << i.out << i.err;
    const ProgramResult l = run_kelvane({"-l", program_path(dir / "BACK.IMG")}, "", "", env);
    EXPECT_NE(l.out.find("README.TXT                    700  03.15.94  14:05 \n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("DATA.BIN                    40000  11.02.103  00:10 \n"), std::string::npos) << l.out;
    // Midnight on 1 January 1980 lies in 1979 by UTC for the zones east of it. The entry survives
    // only if the lower end of the calendar is applied to the local time and not to UTC.
    EXPECT_NE(l.out.find("X.DAT                         513  01.01.80  00:00 \n"), std::string::npos) << l.out;
}

INSTANTIATE_TEST_SUITE_P(Zones, WindowsFileTimes,
                         ::testing::Values(ZoneCase{"UTC", 0}, ZoneCase{"Asia/Kolkata", 19800},
                                           ZoneCase{"America/Phoenix", -25200}, ZoneCase{"Asia/Kathmandu", 20700}),
                         [](const auto& p) {
                             // A test name may not hold a slash, so "Asia/Kolkata" is shown as
                             // Asia_Kolkata.
                             std::string n = p.param.tz;
                             for (char& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

// A host time outside the DOS calendar is clamped to its ends.
TEST(WindowsFileTimes, HostTimesOutsideTheDosCalendarAreClamped) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    fs::create_directories(dir.path / "src");
    write_file(dir / "src/OLD.TXT", pattern_bytes(5));
    write_file(dir / "src/FAR.TXT", pattern_bytes(6));
    ASSERT_NO_FATAL_FAILURE(set_mtime(dir / "src/OLD.TXT", utc(1975, 6, 1, 12, 0, 0)));
    ASSERT_NO_FATAL_FAILURE(set_mtime(dir / "src/FAR.TXT", utc(2110, 6, 1, 12, 0, 0)));
    ASSERT_EQ(run_kelvane({"-i", program_path(dir / "N.IMG"), program_path(dir / "src/*.*"), "-F144"}).exit_code, 0);
    const ProgramResult l = run_kelvane({"-l", program_path(dir / "N.IMG")});
    EXPECT_NE(l.out.find("OLD.TXT                         5  01.01.80  00:00 \n"), std::string::npos) << l.out;
    // The DOS year has seven bits, so the last one is 1980 + 127 = 2107, which the listing prints
    // as years since 1900: 207. The time is clamped too, to the last minute of that year's last
    // day.
    EXPECT_NE(l.out.find("FAR.TXT                         6  12.31.207  23:59 \n"), std::string::npos) << l.out;
}

// ---- Names from an image ---------------------------------------------------------

// Characters that Windows refuses in names, or that separate paths, become
// "_" before a name from an image reaches the host, and no name reaches a
// device or collapses into another one.
TEST(WindowsHostNames, ForbiddenCharactersBecomeUnderscores) {
    WINDOWS_BUILD_ONLY();
    struct Case {
        // The name and extension fields as they are stored in the entry, without the dot; the test
        // pads them with blanks to 8 and 3 bytes.
        const char* name8;
        const char* ext3;
        const char* host;
    };
    const std::vector<Case> table = {{"A\\B", "TXT", "A_B.TXT"},
                                     {"C:D", "", "C_D"},
                                     {"E<F>", "", "E_F_"},
                                     {"G\"H", "", "G_H"},
                                     {"I|J", "", "I_J"},
                                     {"K?L", "", "K_L"},
                                     {"M*N", "", "M_N"},
                                     {"..", "", "__"},
                                     {"P", "/Q", "P._Q"},
                                     {"\\", "", "_"},
                                     // Device names, and trailing dots that Win32 would drop.
                                     {"CON", "", "_CON"},
                                     {"NUL", "TXT", "_NUL.TXT"},
                                     {"LPT9", "", "_LPT9"},
                                     {"aux", "", "_aux"},
                                     {"R.", "", "R_"}};
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The entry starts under a harmless name, and the raw bytes are then copied over it, the
        // name at offset 0 and the extension at offset 8. That way characters that are not valid
        // in a short name get into the directory unchanged.
        std::vector<std::uint8_t> e = ImageBuilder::make_entry("X", 0x20, 0, 0);
        std::string n = table[i].name8, x = table[i].ext3;
        n.resize(8, ' ');
        x.resize(3, ' ');
        std::copy(n.begin(), n.end(), e.begin());
        std::copy(x.begin(), x.end(), e.begin() + 8);
        // The file is one cluster long: its FAT entry holds the end mark, so the chain stops
        // there.
        const std::uint16_t c = b.free_cluster();
        b.set_fat(c, 0xFFFF);
        const std::vector<std::uint8_t> data = pattern_bytes(10, static_cast<unsigned>(i));
        b.write_clusters({c}, data);
        // Bytes 26 and 27 hold the first cluster, low byte first, and byte 28 is the lowest byte
        // of the size. Ten bytes fit there, so the upper three size bytes can stay as they are;
        // data of 256 bytes or more would need them.
        e[26] = static_cast<std::uint8_t>(c);
        e[27] = static_cast<std::uint8_t>(c >> 8);
        e[28] = static_cast<std::uint8_t>(data.size());
        b.add_entry(ImageBuilder::root, e);
    }
    b.write(dir / "H.IMG");
    // The output directory lies one level down, in "box". A name such as ".." that managed to
    // climb out of it would leave something in "box", where the count below sees it.
    const fs::path out = dir.path / "box" / "out";
    fs::create_directories(out);
    const ProgramResult r = run_kelvane({"-ox", program_path(dir / "H.IMG"), program_output_dir(out.string())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> expected, found;
    for (const Case& c : table) expected.insert(c.host);
    for (const auto& [p, t] : read_tree(dir.path / "box")) found.insert(p);
    // One more than the number of host names, because the tree of "box" contains the directory
    // "out" itself. Fewer would mean that two names became one, more that a file landed elsewhere.
    EXPECT_EQ(found.size(), expected.size() + 1) << describe(read_tree(dir.path / "box"));
    for (const std::string& h : expected) EXPECT_TRUE(fs::exists(out / h)) << h << "\n" << describe(read_tree(out));
}

// The console's names and the ports numbered 0 or with a superscript digit
// (code page 850: 0xFB, 0xFD, 0xFC) are devices for Win32 as well; the POSIX
// build keeps every one of these names as it is.
TEST(HostDeviceNames, ReservedOnWindowsGetALeadingUnderscore) {
    struct Case {
        const char* name8;
        const char* ext3;
        const char* host;  // UTF-8, as the POSIX build names the file
        bool device;       // for Win32
    };
    // The last three rows are near misses: two digits after COM, CONIN without its dollar sign,
    // and a byte that code page 850 shows as a black square. They must keep their names, so a
    // check of the first three letters would not do.
    const std::vector<Case> table = {
        {"CONIN$", "", "CONIN$", true},
        {"CONOUT$", "TXT", "CONOUT$.TXT", true},
        {"COM0", "", "COM0", true},
        {"LPT0", "LOG", "LPT0.LOG", true},
        {"COM\xFB", "", "COM\xC2\xB9", true},
        {"COM\xFD", "", "COM\xC2\xB2", true},
        {"COM\xFC", "", "COM\xC2\xB3", true},
        {"LPT\xFB", "", "LPT\xC2\xB9", true},
        {"LPT\xFD", "A", "LPT\xC2\xB2.A", true},
        {"LPT\xFC", "", "LPT\xC2\xB3", true},
        {"COM10", "", "COM10", false},
        {"CONIN", "", "CONIN", false},
        {"LPT\xFE", "", "LPT\xE2\x96\xA0", false},
    };
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::vector<std::uint8_t> e = ImageBuilder::make_entry("X", 0x20, 0, 0);
        std::string n = table[i].name8, x = table[i].ext3;
        n.resize(8, ' ');
        x.resize(3, ' ');
        std::copy(n.begin(), n.end(), e.begin());
        std::copy(x.begin(), x.end(), e.begin() + 8);
        const std::uint16_t c = b.free_cluster();
        b.set_fat(c, 0xFFFF);
        // The index seeds the contents, so the check after extraction can tell whether each name
        // received its own file.
        const std::vector<std::uint8_t> data = pattern_bytes(10, static_cast<unsigned>(i));
        b.write_clusters({c}, data);
        e[26] = static_cast<std::uint8_t>(c);
        e[27] = static_cast<std::uint8_t>(c >> 8);
        e[28] = static_cast<std::uint8_t>(data.size());
        b.add_entry(ImageBuilder::root, e);
    }
    b.write(dir / "D.IMG");
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    // This test does not skip on either host. The code page is given so that bytes such as 0xFB
    // have one meaning, and the names are then expected in UTF-8 on disk.
    const ProgramResult r =
        run_kelvane({"-ox", program_path(dir / "D.IMG"), program_output_dir(out.string()), "--codepage=850"}, "", "",
                    {utf8_names_env});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> expected, found;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        // On Windows COM0 is expected as _COM0 and COM10 unchanged; for the POSIX build the
        // underscore is left out in both cases.
        const std::string host = (testing_windows_host() && c.device ? "_" : "") + std::string(c.host);
        expected.insert(host);
        EXPECT_EQ(read_file((out / host).string()), pattern_bytes(10, static_cast<unsigned>(i))) << host;
    }
    for (const auto& [p, t] : read_tree(out)) found.insert(p);
    EXPECT_EQ(found, expected) << describe(read_tree(out));
}

// ---- The same results from both builds ---------------------------------------------

// Runs one command with each build, in a directory of its own holding the
// same files, and gives both results.
struct BothBuilds {
    // Has to be declared before the two paths, which are initialised from it in the order of
    // declaration.
    TempDir dir;
    fs::path posix = dir.path / "posix";
    fs::path windows = dir.path / "windows";
    BothBuilds() {
        fs::create_directories(posix);
        fs::create_directories(windows);
    }
    // `make` gets a directory to fill.
    template <typename Make>
    void prepare(Make make) {
        // The same function fills both directories, one after the other. It should write fixed
        // contents, and fixed times where times reach the result, or the two builds would start
        // from different input.
        make(posix);
        make(windows);
    }
    // An argument "{DIR}/..." is a path below the build's own directory,
    // "{OUT}" the output directory there.
    std::pair<ProgramResult, ProgramResult> run(const std::vector<std::string>& args,
                                                const std::vector<std::string>& env = {}) {
        auto one = [&](KelvaneBuild build, const fs::path& where) {
            std::vector<std::string> a;
            for (std::string s : args) {
                if (s.rfind("{DIR}", 0) == 0) s = program_path_for(build, where.string() + s.substr(5));
                if (s == "{OUT}") s = program_output_dir_for(build, (where / "out").string());
                a.push_back(s);
            }
            // The current directory is the build's own, so a bare name such as "A.IMG" means the
            // same file to both, and the printed text holds no path that would make them differ.
            return run_kelvane_as(build, a, "", where.string(), env);
        };
        // The POSIX result comes first, which the callers' bindings such as [p, w] depend on. The
        // elements in braces are evaluated from left to right, so that build also runs first.
        return {one(KelvaneBuild::posix, posix), one(KelvaneBuild::windows, windows)};
    }
};

void write_oracle_images(const fs::path& d) {
    // Three kinds of input: a plain image, one whose data begins 512 bytes into the file, and a
    // file that is no image at all, so that "*.IMG" also brings out the error messages of both
    // builds.
    sample_image().write((d / "A.IMG").string());
    ImageBuilder small(geometry_360k());
    small.add_file(ImageBuilder::root, "TWO.SEC", pattern_bytes(3000, 9), stamp(1990, 5, 5, 5, 5, 4));
    small.set_label("SMALL      ");
    small.write((d / "B.IMG").string(), 512);                     // behind a header
    write_file((d / "C.IMG").string(), pattern_bytes(20000, 8));  // no disk image
    fs::create_directories(d / "out");
}

TEST(CrossBuild, ListingsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare(write_oracle_images);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "*.IMG"}, {"-l", "A.IMG", "*.TXT", "X.*"}, {"-l", "B.IMG"}}) {
        const auto [p, w] = both.run(args);
        // The codes are compared with each other and not with 0, because "*.IMG" also matches
        // C.IMG, which is no disk image.
        EXPECT_EQ(p.exit_code, w.exit_code) << args[1];
        EXPECT_EQ(p.out, w.out) << args[1];
        EXPECT_EQ(p.err, w.err) << args[1];
    }
}

TEST(CrossBuild, ExtractionsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    for (const char* mode : {"-ox", "-oe"}) {
        SCOPED_TRACE(mode);
        // Both modes need an empty output directory, so each gets a new pair of directories.
        BothBuilds both;
        both.prepare(write_oracle_images);
        // The trees hold file times, so both builds need the same zone. With one that is not UTC,
        // a build that ignored it would be off by 19800 seconds.
        const auto [p, w] = both.run({mode, "A.IMG", "{OUT}"}, {"TZ=Asia/Kolkata"});
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        EXPECT_EQ(p.out, w.out);
        const auto pt = read_tree(both.posix / "out"), wt = read_tree(both.windows / "out");
        // Two empty trees are equal as well, so this keeps the comparison from passing when
        // nothing was extracted.
        EXPECT_FALSE(pt.empty());
        EXPECT_EQ(pt, wt) << "POSIX:\n" << describe(pt) << "Windows:\n" << describe(wt);
    }
}

TEST(CrossBuild, InjectionsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare([](const fs::path& d) {
        write_oracle_images(d);
        make_host_files(d / "SRC");
    });
    const auto [p, w] = both.run({"-i", "A.IMG", "{DIR}/SRC/*.*"});
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_EQ(read_file(both.posix / "A.IMG"), read_file(both.windows / "A.IMG"));
    // B.IMG has a 512-byte header before the disk data. The whole file is compared, so a build
    // that wrote at the wrong offset or touched the header would differ.
    const auto [pt, wt] = both.run({"-it", "B.IMG", "{DIR}/SRC/ONE.TXT", "{DIR}/SRC/TWO.BIN"});
    EXPECT_EQ(read_file(both.posix / "B.IMG"), read_file(both.windows / "B.IMG"));
}

class CrossBuildNewImage : public ::testing::TestWithParam<int> {};

// With SOURCE_DATE_EPOCH the serial number is the same too.
TEST_P(CrossBuildNewImage, ByteForByteTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare([](const fs::path& d) { make_host_files(d / "SRC"); });
    const std::string key = "-F" + std::to_string(GetParam());
    const auto [p, w] = both.run({"-it", "NEW.IMG", "{DIR}/SRC/*.*", key}, {"SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    const std::vector<std::uint8_t> pi = read_file(both.posix / "NEW.IMG"), wi = read_file(both.windows / "NEW.IMG");
    // Two empty files would compare equal, so the size is checked first.
    EXPECT_GT(pi.size(), 0u);
    EXPECT_EQ(pi, wi);
}

// The numbers are written out by hand, so a new disk type has to be added here too. Some of them
// are two spellings of one type, such as 120 and 12, and both are run.
INSTANTIATE_TEST_SUITE_P(EveryDiskType, CrossBuildNewImage,
                         ::testing::Values(160, 180, 200, 205, 320, 360, 400, 410, 720, 800, 820, 120, 12, 144, 14, 148,
                                           16, 164, 168, 172, 288));

TEST(CrossBuild, NewImagesDifferOnlyInTheSerialWithoutAFixedSeed) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    const auto [p, w] = both.run({"-i", "NEW.IMG", "-F144"});
    ASSERT_EQ(p.exit_code, 0);
    ASSERT_EQ(w.exit_code, 0);
    std::vector<std::uint8_t> pi = read_file(both.posix / "NEW.IMG"), wi = read_file(both.windows / "NEW.IMG");
    ASSERT_EQ(pi.size(), wi.size());
    // Without SOURCE_DATE_EPOCH each build chooses its own serial number. A FAT12 boot sector
    // keeps it in the four bytes from offset 39; they are cleared in both copies, and the rest has
    // to agree byte for byte.
    for (std::size_t i = 39; i < 43; ++i) pi[i] = wi[i] = 0;  // the volume serial number
    EXPECT_EQ(pi, wi);
}

// ---- Long names ---------------------------------------------------------------------

// An image with long names of every kind the walk meets: past ASCII, in a
// long directory, beside case flags and a broken run.
void write_long_name_image(const fs::path& d) {
    ImageBuilder b(geometry_1440k());
    // The long-name entries have to come directly before the 8.3 entry that they belong to, and
    // carry a checksum of that short name. Thus each pair of calls stays together and uses the
    // same short name.
    b.add_long_name(ImageBuilder::root, u"A long file name.txt", "ALONGF~1.TXT");
    b.add_file(ImageBuilder::root, "ALONGF~1.TXT", pattern_bytes(700, 1), stamp(1994, 3, 15, 14, 5, 16));
    b.add_long_name(ImageBuilder::root, u"\u00DCbung \u65E5\u672C.doc", "_BUNG_~1.DOC");
    b.add_file(ImageBuilder::root, "_BUNG_~1.DOC", pattern_bytes(300, 2), stamp(2003, 11, 2, 0, 10, 0));
    b.add_file(ImageBuilder::root, "LOWER.TXT", pattern_bytes(30, 3), stamp(2010, 7, 4, 12, 0, 0));
    // Sets the two case flags of LOWER.TXT, 0x08 for the name and 0x10 for the extension. The root
    // follows the boot sector and two FATs of 9 sectors, at byte 9728. Entries 0 to 2 belong to
    // the first file (20 characters need two long entries of 13) and 3 and 4 to the second, so
    // this is entry 5 and byte 9900. A file added before it would move the target.
    b.bytes()[512 + 2 * 9 * 512 + 5 * 32 + 12] = 0x18;
    std::vector<std::vector<std::uint8_t>> broken =
        ImageBuilder::long_name_entries(u"broken checksum.txt", ImageBuilder::make_entry("BROKEN.TXT", 0x20, 0, 0));
    // Byte 13 of a long-name entry is the checksum of the short name. The 19 characters make two
    // entries, and changing one bit in the second leaves a run whose parts no longer agree.
    broken[1][13] ^= 1;
    for (const auto& e : broken) b.add_entry(ImageBuilder::root, e);
    b.add_file(ImageBuilder::root, "BROKEN.TXT", pattern_bytes(40, 4), stamp(2020, 2, 29, 8, 30, 0));
    b.add_long_name(ImageBuilder::root, u"very-long-dir-name", "VERY-L~1");
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "VERY-L~1", 1, stamp(1999, 12, 31, 23, 59, 58));
    // Long names are stored in the directory that holds the file, so this one goes into the new
    // subdirectory, giving a long name below a long name.
    b.add_long_name(sub, u"very-long-file-name.txt", "VERY-L~1.TXT");
    b.add_file(sub, "VERY-L~1.TXT", pattern_bytes(1500, 5), stamp(1980, 1, 1, 0, 0, 0));
    b.write((d / "L.IMG").string());
    fs::create_directories(d / "out");
}

// Host files whose names want long names, with fixed times.
void make_long_named_host_files(const fs::path& dir) {
    fs::create_directories(dir);
    // The letter B is written as \x42 because a hexadecimal escape takes in all the hex digits
    // that follow: "\x9CB" would be read as one number.
    const char* names[] = {"Autounattend.xml", "My Document.txt", "\xC3\x9C\x42UNG lang.doc",
                           "readme.txt",       "UPPER.TXT",       "a.b.c.d"};
    unsigned seed = 20;
    for (const char* name : names) {
        // The seed decides the contents, the size and the second of the time: the first file has
        // 2000 bytes and second 20, the last 2500 bytes and second 25.
        write_file((dir / name).string(), pattern_bytes(100 * seed, seed));
        ASSERT_NO_FATAL_FAILURE(set_mtime((dir / name).string(), utc(2001, 2, 3, 4, 5, static_cast<int>(seed))));
        ++seed;
    }
}

TEST(CrossBuild, LongNameListingsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare(write_long_name_image);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "--long-names", "L.IMG"}, {"-l", "L.IMG", "*.txt", "--long-names"}}) {
        const auto [p, w] = both.run(args);
        EXPECT_EQ(p.exit_code, w.exit_code);
        EXPECT_EQ(p.out, w.out);
        EXPECT_EQ(p.err, w.err);
        // Equal output would also come from two builds that both ignored --long-names; the full
        // long path shows that the option took effect.
        EXPECT_NE(p.out.find("very-long-dir-name\\very-long-file-name.txt"), std::string::npos) << p.out;
    }
}

TEST(CrossBuild, LongNameExtractionsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    for (const char* mode : {"-ox", "-oe"}) {
        SCOPED_TRACE(mode);
        BothBuilds both;
        both.prepare(write_long_name_image);
        const auto [p, w] = both.run({mode, "--long-names", "L.IMG", "{OUT}"}, {utf8_names_env, "TZ=Asia/Kolkata"});
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
        const auto pt = read_tree(both.posix / "out"), wt = read_tree(both.windows / "out");
        // Makes sure that the long name was really used before the trees are compared.
        EXPECT_TRUE(pt.count("A long file name.txt")) << describe(pt);
        EXPECT_EQ(pt, wt) << "POSIX:\n" << describe(pt) << "Windows:\n" << describe(wt);
    }
}

TEST(CrossBuild, LongNameInjectionsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare([](const fs::path& d) { make_long_named_host_files(d / "SRC"); });
    const auto [p, w] = both.run({"-it", "--long-names", "NEW.IMG", "{DIR}/SRC/*.*", "-F144"},
                                 {utf8_names_env, "SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_EQ(read_file(both.posix / "NEW.IMG"), read_file(both.windows / "NEW.IMG"));
    // Once more: every file is present, and neither image changes.
    const auto [p2, w2] = both.run({"-i", "--long-names", "NEW.IMG", "{DIR}/SRC/*.*"}, {utf8_names_env});
    // Files that were put in are reported with "inject file", so the absence of these words shows
    // that the second run found each one already there under its long name.
    EXPECT_EQ(p2.out.find("inject file"), std::string::npos) << p2.out;
    EXPECT_EQ(w2.out.find("inject file"), std::string::npos) << w2.out;
    EXPECT_EQ(read_file(both.posix / "NEW.IMG"), read_file(both.windows / "NEW.IMG"));
}

// Windows cannot tell names apart that differ only in case: the second meets
// the first as an existing file.
TEST(WindowsLongNames, NamesThatDifferInCaseOnlyAskBeforeOverwriting) {
    WINDOWS_BUILD_ONLY();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_long_name(ImageBuilder::root, u"Read Me.txt", "README~1.TXT");
    b.add_file(ImageBuilder::root, "README~1.TXT", pattern_bytes(10, 1));
    b.add_long_name(ImageBuilder::root, u"READ ME.TXT", "README~2.TXT");
    b.add_file(ImageBuilder::root, "README~2.TXT", pattern_bytes(20, 2));
    b.write(dir / "C.IMG");
    fs::create_directories(dir.path / "out");
    const ProgramResult r =
        run_kelvane({"-x", "--long-names", program_path(dir / "C.IMG"), program_output_dir(dir / "out")}, "n");
    // The "n" on standard input answers the one question that is expected, for the second file.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" exist. Do you want destroy it (Y/N) : n\n"), std::string::npos) << r.out;
    const auto tree = read_tree(dir.path / "out");
    ASSERT_EQ(tree.size(), 1u) << describe(tree);
    // The file left is the first one, with its 10 bytes: the answer kept it, and the 20 bytes of
    // the second were not written under any other name.
    EXPECT_EQ(tree.begin()->second.bytes, pattern_bytes(10, 1));
}

// Long names meet the same rules as 8.3 names: no device, no character that
// Windows refuses, no trailing dot or blank that it would drop.
TEST(WindowsLongNames, DeviceNamesAndRefusedCharactersNeverReachTheHost) {
    WINDOWS_BUILD_ONLY();
    struct Case {
        std::u16string long_name;
        const char* name83;
        const char* host;
    };
    // In "name. . ." the five characters after the word are dots and blanks at the end, and each
    // becomes an underscore, giving "name_____". A blank or dot followed by other text is not part
    // of that rule, as the dots before the extensions show.
    const std::vector<Case> table = {
        {u"con.txt", "CON~1.TXT", "_con.txt"},    {u"aux", "AUX~1", "_aux"},
        {u"COM1.log", "COM1~1.LOG", "_COM1.log"}, {u"a<b>c|d.txt", "ABCD~1.TXT", "a_b_c_d.txt"},
        {u"name. . .", "NAME~1", "name_____"},    {u"what?.txt", "WHAT~1.TXT", "what_.txt"}};
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    for (std::size_t i = 0; i < table.size(); ++i) {
        b.add_long_name(ImageBuilder::root, table[i].long_name, table[i].name83);
        b.add_file(ImageBuilder::root, table[i].name83, pattern_bytes(10, static_cast<unsigned>(i)));
    }
    b.write(dir / "D.IMG");
    const fs::path out = dir.path / "box" / "out";
    fs::create_directories(out);
    const ProgramResult r =
        run_kelvane({"-ox", "--long-names", program_path(dir / "D.IMG"), program_output_dir(out.string())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> expected, found;
    for (const Case& c : table) expected.insert(c.host);
    for (const auto& [p, t] : read_tree(out)) found.insert(p);
    EXPECT_EQ(found, expected) << describe(read_tree(dir.path / "box"));
    // The directory "out" is counted as well, so this holds only if nothing was written beside it
    // in "box".
    EXPECT_EQ(read_tree(dir.path / "box").size(), expected.size() + 1);
}

// ---- Images made under Wine, checked by the FAT tools ------------------------------

class WindowsImageChecks : public ::testing::TestWithParam<int> {};

TEST_P(WindowsImageChecks, FsckAndMtoolsAcceptThem) {
    WINDOWS_BUILD_ONLY();
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    TempDir dir;
    make_host_files(dir.path / "src");
    const ProgramResult made = run_kelvane(
        {"-i", program_path(dir / "W.IMG"), program_path(dir / "src/*.*"), "-F" + std::to_string(GetParam())});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    // The path is passed on to Linux tools, which need the name as it is on disk and not as it was
    // typed.
    const std::string image = program_created_path(dir / "w.img");
    // With -n fsck.fat reports problems and changes nothing, so the image that mcopy reads below
    // is still the one the program wrote.
    const ProgramResult fsck = run_shell("fsck.fat -n " + sh_quote(image) + " 2>&1");
    std::istringstream lines(fsck.out);
    for (std::string line; std::getline(lines, line);) {
        // dosfstools 4.2 objects to the label field of 11 blanks, which the
        // format fixes; that report is the only one allowed.
        const bool allowed = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                             line == "Label '' stored in boot sector is not valid." ||
                             line == "  Auto-removing label from boot sector." ||
                             line == "Leaving filesystem unchanged." || line.rfind(image + ": 3 files, ", 0) == 0;
        // Each line of the report has to be a known one, which catches complaints that do not show
        // in the exit code. The summary is accepted with "3 files" alone, so the number of files
        // is checked as well.
        EXPECT_TRUE(allowed) << "fsck.fat: " << line << "\n" << fsck.out;
    }
    // fsck.fat ends with 1 when it has found something to repair, and the accepted report about
    // the label is enough for that; 2 would mean that it could not be run as asked.
    EXPECT_LE(fsck.exit_code, 1) << fsck.out;
    for (const char* name : {"ONE.TXT", "TWO.BIN", "EMPTY.DAT"}) {
        const fs::path back = dir.path / (std::string("back-") + name);
        const ProgramResult r = run_shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + sh_quote(image) + " ::" + name + " " +
                                          sh_quote(back.string()));
        // mcopy reads the file through the FAT by a program independent of this one, so a wrong
        // chain or size appears as different contents in the comparison below.
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(read_file(back.string()), read_file((dir.path / "src" / name).string())) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WindowsImageChecks, ::testing::Values(360, 720, 144, 288));

// ---- National names on this host ----------------------------------------------------

std::string env_value(const char* name, const char* fallback) {
    // A variable that is set but empty counts as unset and gives the fallback.
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string bytes_of(std::initializer_list<int> list) {
    std::string s;
    // The values come as int because 0x84 and the like do not fit a signed char, and a braced list
    // of char would be rejected as narrowing.
    for (const int c : list) s += static_cast<char>(c);
    return s;
}

// On a console the listing shows the characters, whatever the console's own
// code page: the names go to it as wide characters. A terminal on the Linux
// side makes Wine give the program a console.
TEST(WindowsNationalNames, ConsoleShowsTheCharacters) {
    WINDOWS_BUILD_ONLY();
    REQUIRE_TOOL("script");
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.set_label(bytes_of({0x84, 0x88, 0x91, 0x8A}));  // ДИСК in 866, "äêæè" in 437
    b.add_file(ImageBuilder::root, bytes_of({0x86, 0x93, 0x8A}) + ".TXT", pattern_bytes(20));
    b.write(dir / "N.IMG");
    // The command is put together by hand because "script" has to start it on a terminal. LC_ALL
    // is emptied since it would override LC_CTYPE, which is what asks for UTF-8.
    const std::string command = "env LC_ALL= LANG=C LC_CTYPE=C.UTF-8 TZ=UTC WINEDEBUG=-all " +
                                sh_quote(env_value("KELVANE_WINE", "wine")) + " " +
                                sh_quote(env_value("KELVANE_EXE", "kelvane.exe")) + " -l " +
                                sh_quote(program_path(dir / "N.IMG")) + " --codepage=866";
    // "script -c" runs the command on a pseudo-terminal, -e passes on its exit code and -q leaves
    // out the start and end messages. The recording goes to /dev/null, while the text still
    // reaches the captured output.
    const ProgramResult r =
        run_shell("cd " + sh_quote(dir.str()) + " && script -qec " + sh_quote(command) + " /dev/null </dev/null");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ЖУК.TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ДИСК"), std::string::npos) << r.out;
    // Piped, the same run gives the stored bytes.
    const ProgramResult piped = run_kelvane({"-l", program_path(dir / "N.IMG"), "--codepage=866"}, "", dir.str());
    EXPECT_NE(piped.out.find(bytes_of({0x86, 0x93, 0x8A}) + ".TXT      "), std::string::npos) << piped.out;
}

// Without --codepage or KELVANE_CODEPAGE the code page is the OEM code page
// of the system: 850 for Germany, where Wine takes the system's locale from
// the Linux side's character type.
TEST(WindowsNationalNames, DefaultIsTheOemCodePage) {
    WINDOWS_BUILD_ONLY();
    // The two spellings in use, "de_DE.utf8" and "de_DE.UTF-8", both match: -i ignores case, the
    // hyphen is optional, and -x demands the whole line.
    if (run_shell("locale -a | grep -qix 'de_DE.utf-\\?8'").exit_code != 0) {
        if (in_ci()) FAIL() << "locale de_DE.UTF-8 missing in CI";
        GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
    }
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, bytes_of({0x9B, 0x9D}) + ".TXT", pattern_bytes(20));  // øØ in 850, ¢¥ in 437
    b.write(dir / "N.IMG");
    // The locale is a setting of the whole Wine system, so the German one gets a prefix and a
    // server of its own, away from the tests that share the other.
    PrivatePrefix prefix;
    auto extract = [&](const std::vector<std::string>& options, const std::vector<std::string>& env) {
        const fs::path out = dir.path / "out";
        // The lambda is called three times with the same directory, and a file left from the call
        // before would appear in the names it returns.
        fs::remove_all(out);
        fs::create_directories(out);
        ProgramRun run;
        run.argv = {env_value("KELVANE_WINE", "wine"), env_value("KELVANE_EXE", "kelvane.exe"), "-oe",
                    program_path(dir / "N.IMG"), program_output_dir(out.string())};
        run.argv.insert(run.argv.end(), options.begin(), options.end());
        run.cwd = dir.str();
        run.env = prefix.env();
        // An empty LC_ALL lets LC_CTYPE take effect, which is the variable that selects the German
        // locale here; LANG=C covers the other categories.
        run.env.insert(run.env.end(), {"LC_ALL=", "LANG=C", "LC_CTYPE=de_DE.UTF-8", "TZ=UTC", "WINEDEBUG=-all"});
        run.env.insert(run.env.end(), env.begin(), env.end());
        const ProgramResult r = run_program(run);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        return names;
    };
    // The same two stored bytes, 0x9B and 0x9D, are read three times. With nothing given they have
    // to follow code page 850, and then the option and the variable each have to switch to 437.
    EXPECT_EQ(extract({}, {}), std::vector<std::string>{"øØ.TXT"});
    EXPECT_EQ(extract({"--codepage=437"}, {}), std::vector<std::string>{"¢¥.TXT"});
    EXPECT_EQ(extract({}, {"KELVANE_CODEPAGE=437"}), std::vector<std::string>{"¢¥.TXT"});
}

// The same national names go in and come out of both builds.
TEST(CrossBuild, NationalNamesAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare([](const fs::path& d) {
        fs::create_directories(d / "SRC");
        unsigned seed = 1;
        for (const char* name : {"ЖУК.TXT", "ёж.txt", "─┼─.DAT"}) {
            write_file((d / "SRC" / name).string(), pattern_bytes(500 * seed, seed));
            ASSERT_NO_FATAL_FAILURE(set_mtime((d / "SRC" / name).string(), utc(2001, 2, 3, 4, 5, 6)));
            ++seed;
        }
        fs::create_directories(d / "out");
    });
    // One file per argument: the order of a host's search is its own.
    const auto [pi, wi] = both.run(
        {"-i", "NEW.IMG", "-F144", "{DIR}/SRC/ЖУК.TXT", "{DIR}/SRC/ёж.txt", "{DIR}/SRC/─┼─.DAT", "--codepage=866"},
        {"SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(pi.exit_code, 0) << pi.out << pi.err;
    ASSERT_EQ(wi.exit_code, 0) << wi.out << wi.err;
    EXPECT_EQ(read_file(both.posix / "NEW.IMG"), read_file(both.windows / "NEW.IMG"));
    const auto [pl, wl] = both.run({"-l", "NEW.IMG", "--codepage=866"});
    EXPECT_EQ(pl.out, wl.out);
    const auto [px, wx] = both.run({"-ox", "NEW.IMG", "{OUT}", "--codepage=866"});
    EXPECT_EQ(px.out, wx.out);
    const auto pt = read_tree(both.posix / "out"), wt = read_tree(both.windows / "out");
    // Shows that all three files came out, since two empty trees would also pass the comparison
    // that follows.
    EXPECT_EQ(pt.size(), 3u) << describe(pt);
    EXPECT_EQ(pt, wt) << "POSIX:\n" << describe(pt) << "Windows:\n" << describe(wt);
}

}  // namespace

// A new image made by the Windows build starts in an emulator like one made
// on POSIX: its messages, then the hand-over to a bootable hard disk.
TEST(WindowsImageChecks, NewImageBootsInAnEmulator) {
    WINDOWS_BUILD_ONLY();
    REQUIRE_TOOL("qemu-system-x86_64");
    TempDir dir;
    const ProgramResult made = run_kelvane({"-i", program_path(dir / "BOOT.IMG"), "-F144"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string image = program_created_path(dir / "boot.img");
    // The script's exit code is the verdict, and its output is captured with the errors merged in
    // so that a failure shows what happened.
    const ProgramResult boot = run_shell("bash " + sh_quote(source_dir() + "/tests/boot/qemu_boot_check.sh") + " " +
                                         sh_quote(image) + " 2>&1");
    EXPECT_EQ(boot.exit_code, 0) << boot.out;
}

// ---- Directories of the image and host trees ---------------------------------------

// A host file's read-only, hidden and system attributes carry over on
// Windows; every file injected into a directory gets the archive bit.
TEST(WindowsAttributes, ReadOnlyHiddenAndSystemCarryOver) {
    WINDOWS_BUILD_ONLY();
    REQUIRE_TOOL("mattrib");
    TempDir dir;
    fs::create_directories(dir.path / "SRC");
    write_file(dir / "SRC/HIDDEN.SYS", pattern_bytes(100));
    write_file(dir / "SRC/PLAIN.TXT", pattern_bytes(100));
    const ProgramResult set = run_windows_tool({"attrib", "+r", "+h", "+s", program_path(dir / "SRC/HIDDEN.SYS")});
    ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
    const ProgramResult r = run_kelvane(
        {"-i", program_path(dir / "A.IMG"), "-F144", "--to=DOS", program_path(dir / "SRC/*.*")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string image = program_created_path(dir / "A.IMG");
    // Gives mattrib's letters for one file of the image: the text before "::", where the path
    // starts, without its blanks. If mattrib fails and prints no "::", the whole output is
    // returned and the comparison fails.
    const auto letters = [&](const std::string& name) {
        const ProgramResult m = run_shell("mattrib -i " + sh_quote(image) + " " + sh_quote("::DOS/" + name));
        std::string l;
        for (const char c : m.out.substr(0, m.out.find("::")))
            if (c != ' ') l += c;
        return l;
    };
    // What the host keeps of the three (Wine keeps some in the file system's
    // attributes only) is what the entry gets, in mattrib's order.
    const ProgramResult shown = run_windows_tool({"attrib", program_path(dir / "SRC/HIDDEN.SYS")});
    ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    // Keeps what stands before the drive letter, found one place before the colon, because the
    // letter or the path could hold an S, H or R of its own. Output without a colon gives an empty
    // string, which the check of expected below reports.
    const std::string host = shown.out.substr(0, shown.out.find(':') == std::string::npos ? 0 : shown.out.find(':') - 1);
    std::string expected = "A";
    // The order S, H, R is the one in which mattrib prints them, so a host that shows all three
    // gives "ASHR" and one that shows just R gives "AR".
    for (const char c : {'S', 'H', 'R'})
        if (host.find(c) != std::string::npos) expected += c;
    // Without this the test would pass on a host that dropped all three attributes, having proved
    // nothing.
    EXPECT_NE(expected, "A") << "the host kept none of the attributes: " << shown.out;
    EXPECT_EQ(letters("HIDDEN.SYS"), expected) << shown.out;
    EXPECT_EQ(letters("PLAIN.TXT"), "A");
}

// --to and --recursive make the same image on both builds, byte for byte.
TEST(CrossBuild, TreeInjectionsAreTheSame) {
    WINDOWS_BUILD_ONLY();
    BothBuilds both;
    both.prepare([](const fs::path& d) {
        fs::create_directories(d / "TREE" / "SUB" / "DEEP");
        // A directory without files tests that the recursion carries over directories themselves
        // and not merely the paths of files.
        fs::create_directories(d / "TREE" / "EMPTY");
        write_file((d / "TREE" / "ONE.TXT").string(), pattern_bytes(3000, 1));
        write_file((d / "TREE" / "SUB" / "TWO.BIN").string(), pattern_bytes(700, 2));
        write_file((d / "TREE" / "SUB" / "DEEP" / "LAST.DAT").string(), pattern_bytes(20, 3));
        // Long names only where the builds make the aliases themselves.
        fs::create_directories(d / "LONG" / "Sub Dir");
        write_file((d / "LONG" / "Sub Dir" / "Long Name.txt").string(), pattern_bytes(20, 4));
    });
    const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1700000000"};
    for (const bool long_names : {false, true}) {
        SCOPED_TRACE(long_names ? "--long-names" : "8.3 names");
        // The images are new, so BACKUP and 2023 do not exist yet and both levels have to be made
        // before the tree goes in. The two rounds use different image names, so the second does
        // not add to the first.
        std::vector<std::string> args = {"-i", long_names ? "L.IMG" : "S.IMG", "-F144", "--to=BACKUP\\2023",
                                         "--recursive", "{DIR}/TREE"};
        if (long_names) {
            args.push_back("--long-names");
            args.push_back("{DIR}/LONG");
        }
        const auto [p, w] = both.run(args, env);
        ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
        ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
        EXPECT_EQ(p.err, w.err);
        const char* name = long_names ? "L.IMG" : "S.IMG";
        // Comparing whole images covers more than the files: directory entries, their order, the
        // clusters chosen and the generated aliases have to agree too.
        EXPECT_EQ(read_file((both.posix / name).string()), read_file((both.windows / name).string()));
    }
}
