// The inject command run as a user runs it: command lines, new images of
// every format, injection into images other tools made, the overwrite
// question and the failures. mtools and fsck.fat check what was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fsck_report.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string intro = std::string(banner_text) + "Injecting file in image\n";

// The image names the build under test gives host files, in the order
// mtools_names lists them.
std::vector<std::string> image_names(const std::vector<std::pair<std::string, std::string>>& host_and_posix_names) {
    std::vector<std::string> names;
    for (const auto& [host, name] : host_and_posix_names) names.push_back(program_image_name(host, name));
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::size_t file_size(const std::string& path) { return static_cast<std::size_t>(fs::file_size(path)); }

// The usage text as the program prints it without arguments, banner cut off.
std::string usage_text() {
    const ProgramResult r = run_kelvane({});
    EXPECT_EQ(r.out.rfind(banner_text, 0), 0u);
    return r.out.substr(std::string(banner_text).size());
}

// dosfstools 4.2 takes the boot sector's label of 11 blanks for an invalid
// one and would remove it; with -n that counts as a change, so it ends with 1.
// Nothing else may be reported.
const std::vector<std::string> blank_label_report = {"Label '' stored in boot sector is not valid.",
                                                     "  Auto-removing label from boot sector."};

void expect_consistent(const std::string& image, bool new_boot_sector) {
    const FsckReport r = fsck(image);
    if (new_boot_sector) {
        EXPECT_EQ(r.complaints, blank_label_report) << r.whole;
        EXPECT_EQ(r.exit_code, 1) << r.whole;
    } else {
        EXPECT_TRUE(r.complaints.empty()) << r.whole;
        EXPECT_EQ(r.exit_code, 0) << r.whole;
    }
}

// A file of the image as mtools reads it.
std::string mtools_read(const std::string& image, const std::string& name) {
    const ProgramResult r = run_shell("mcopy -n -i " + sh_quote(image) + " " + sh_quote("::" + name) + " -");
    EXPECT_EQ(r.exit_code, 0) << "mcopy " << name << ": " << r.err;
    return r.out;
}

// Whether a file of the image holds exactly the bytes; a mismatch is
// described by its sizes and first differing offset, not dumped.
testing::AssertionResult reads_back(const std::string& image, const std::string& name,
                                    const std::vector<std::uint8_t>& bytes) {
    const std::string got = mtools_read(image, name);
    const std::string want = text_of(bytes);
    if (got == want) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return testing::AssertionFailure() << name << ": " << got.size() << " bytes read back, " << want.size()
                                       << " expected, first difference at " << i;
}

// The names in the image's root directory as mtools lists them, sorted.
std::vector<std::string> mtools_names(const std::string& image) {
    const ProgramResult r = run_shell("mdir -b -i " + sh_quote(image) + " ::");
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
    std::sort(names.begin(), names.end());
    return names;
}

std::string inject_line(const std::string& host_path, std::uint32_t free) {
    return "inject file " + host_path + " inject, " + std::to_string(free) + " free on image\n";
}

// A copy of the image grown with zeros to `bytes`, for tools that want the
// whole volume.
std::string padded_copy(const std::string& image, std::size_t bytes, std::size_t skip_header = 0,
                        std::string copy = "") {
    std::vector<std::uint8_t> v = read_file(image);
    v.erase(v.begin(), v.begin() + static_cast<long>(skip_header));
    if (v.size() < bytes) v.resize(bytes, 0);
    if (copy.empty()) copy = image + ".padded";
    write_file(copy, v);
    return copy;
}

// A 1.44 MB volume of the test builder with only its first 18944 bytes, as
// a new image is before it is grown.
void write_short_image(const std::string& path, std::size_t header = 0, std::size_t volume_bytes = 18944) {
    std::vector<std::uint8_t> v = ImageBuilder(geometry_1440k()).image(header);
    v.resize(header + volume_bytes);
    write_file(path, v);
}

// ---- The command line ------------------------------------------------------------

TEST(InjectCommandLine, UsageForTheBareOptionAndForHelp) {
    const std::string usage = usage_text();
    const std::vector<std::vector<std::string>> lines = {
        {"-i"},         {"-it"},          {"i"},        {"-i", "?"},       {"-i", "help"},
        {"-i", "HELP"}, {"-i", "Helpme"}, {"-i", "/?"}, {"-i", "?x", "a"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, intro + usage);
        EXPECT_EQ(r.err, "");
    }
}

// No file to inject: the image is still loaded, stored and grown.
TEST(InjectCommandLine, ImageWithoutFileArgumentsIsStoredAndGrown) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    std::vector<std::uint8_t> v = ImageBuilder(geometry_1440k()).image();
    v[512 + 9 * 512 + 3] = 0x77;  // the second FAT copy disagrees with the first
    v.resize(18944);
    write_file(image, v);

    const ProgramResult r = run_kelvane({"-i", program_path(image)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, intro + "image file : " + program_full_path_shown(image) + "  no label\n1457664 bytes free\n\n\n");
    EXPECT_EQ(r.err, "");
    const std::vector<std::uint8_t> after = read_file(image);
    ASSERT_EQ(after.size(), 1474560u);
    EXPECT_TRUE(std::equal(after.begin() + 512, after.begin() + 512 + 4608, after.begin() + 512 + 4608))
        << "every FAT copy is stored from the FAT in memory";
}

TEST(InjectCommandLine, ImageArgumentWithWildcardsIsTakenAsTypedWithADiskType) {
    TempDir dir;
    write_file(dir / "new1.img", pattern_bytes(3000));
    const ProgramResult r = run_kelvane({"-i", "new*.img", "-F144"}, "", dir.str());
    const std::string image = program_created_path(dir / "new*.img");
    const std::string shown = "image file : " + program_full_path_shown(program_created_path("new*.img"), dir.str());
    // Windows refuses "*" in a file name: the name is still taken as typed,
    // so the image cannot be created, and nothing else is touched.
    if (program_host_name("new*.img") != "new*.img") {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, intro + shown + "  ");
        EXPECT_EQ(r.err, "can't create " + program_path_shown(program_created_path("new*.img")) + "\n");
        EXPECT_FALSE(fs::exists(image));
    } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, intro + shown + "  TYPE : F0\nno label\n1457664 bytes free\n\n\n");
        EXPECT_EQ(file_size(image), 1474560u);
    }
    EXPECT_EQ(read_file(dir / "new1.img"), pattern_bytes(3000));
}

TEST(InjectCommandLine, DiskTypeOptions) {
    struct Case {
        std::vector<std::string> options;
        std::size_t size;  // 0: "Bad disk type" and no image
    } cases[] = {
        {{"-F720", "-F144"}, 1474560},
        {{"-F144", "-F720"}, 737280},
        {{"-f360"}, 368640},
        {{"-F144", "-F1440"}, 0},
        {{"-F1440", "-F144"}, 0},
        {{"-F0"}, 0},
        {{"-F"}, 0},
        {{"-F1440"}, 0},
        {{"-FABC"}, 0},
        {{"-F-144"}, 0},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& o : c.options) what += o + " ";
        SCOPED_TRACE(what);
        TempDir dir;
        write_file(dir / "a.txt", pattern_bytes(100));
        std::vector<std::string> args = {"-i", program_path(dir / "new.img"), program_path(dir / "a.txt")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = run_kelvane(args);
        const std::string image = program_created_path(dir / "new.img");
        if (c.size == 0) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, intro + "Bad disk type\n") << "on standard output, before anything else";
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(fs::exists(image)) << "no file is touched";
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(file_size(image), c.size);
            EXPECT_TRUE(reads_back(image, program_image_name(dir / "a.txt", "A.TXT"), pattern_bytes(100)));
        }
    }
}

TEST(InjectCommandLine, BadDiskTypeLeavesAnExistingImageAloneAndAsksNothing) {
    TempDir dir;
    write_file(dir / "old.img", pattern_bytes(5000));
    const ProgramResult r = run_kelvane({"-i", program_path(dir / "old.img"), "-F1440"}, "y");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, intro + "Bad disk type\n");
    EXPECT_EQ(read_file(dir / "old.img"), pattern_bytes(5000));
}

// Right after the option word, "-F144" is the image argument; the next
// argument names files to inject.
TEST(InjectCommandLine, DiskTypeRightAfterTheOptionWordIsTheImageArgument) {
    TempDir dir;
    ImageBuilder(geometry_1440k()).write(dir / "-F144");
    write_file(dir / "a.txt", pattern_bytes(300));
    const ProgramResult r = run_kelvane({"-i", "-F144", "a.txt"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("TYPE"), std::string::npos) << "no new image is made";
    EXPECT_EQ(mtools_names(dir / "-F144"), image_names({{dir / "a.txt", "A.TXT"}}));

    TempDir empty;
    write_file(empty / "a.txt", pattern_bytes(300));
    const ProgramResult none = run_kelvane({"-i", "-F144", "a.txt"}, "", empty.str());
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, intro);
    EXPECT_EQ(none.err, "no file.\n");
}

TEST(InjectCommandLine, OptionsMixWithFileArguments) {
    TempDir dir;
    write_file(dir / "a.txt", pattern_bytes(100, 1));
    write_file(dir / "b.txt", pattern_bytes(200, 2));

    // A disk type after the file arguments still counts.
    ProgramResult r = run_kelvane({"-i", "new.img", "a.txt", "-F720", "b.txt"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(file_size(program_created_path(dir / "new.img")), 737280u);
    EXPECT_EQ(mtools_names(program_created_path(dir / "new.img")),
              image_names({{dir / "a.txt", "A.TXT"}, {dir / "b.txt", "B.TXT"}}));

    // Other option words after the image are ignored: -T does not truncate.
    write_short_image(dir / "t.img");
    r = run_kelvane({"-i", "t.img", "-T", "a.txt", "-O", "-X"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(file_size(dir / "t.img"), 1474560u);
    EXPECT_EQ(mtools_names(dir / "t.img"), image_names({{dir / "a.txt", "A.TXT"}}));

    write_short_image(dir / "u.img");
    r = run_kelvane({"-it", "u.img", "a.txt"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(file_size(dir / "u.img"), 36864u);
}

TEST(InjectCommandLine, EveryMatchingImageInNameOrder) {
    TempDir dir;
    fs::create_directory(dir / "disks");
    for (const char* name : {"b.img", "A.IMG", "c.img"}) ImageBuilder(geometry_360k()).write(dir / "disks/" + name);
    write_file(dir / "disks/notes.txt", pattern_bytes(10));
    fs::create_directory(dir / "disks/d.img");
    write_file(dir / "x.txt", pattern_bytes(1234));

    const ProgramResult r = run_kelvane({"-i", program_path("disks/*.IMG"), "x.txt"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected = intro;
    const std::uint32_t free0 = 354 * 1024;
    for (const char* name : {"A.IMG", "b.img", "c.img"}) {
        expected += "image file : " + program_full_path_shown("disks/" + std::string(name), dir.str()) +
                    "  no label\n" + std::to_string(free0) + " bytes free\n\n\n" +
                    inject_line(program_path_shown("x.txt"), free0 - 2048);
        EXPECT_TRUE(reads_back(dir / "disks/" + name, program_image_name(dir / "x.txt", "X.TXT"), pattern_bytes(1234)))
            << name;
    }
    EXPECT_EQ(r.out, expected);
}

TEST(InjectCommandLine, NoMatchingImage) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "a.txt", pattern_bytes(10));
    for (const std::string& image : {dir / "none*.img", dir / "missing.img", dir / "sub", dir / "nodir/*"}) {
        SCOPED_TRACE(image);
        const ProgramResult r = run_kelvane({"-i", program_path(image), program_path(dir / "a.txt")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, intro);
        EXPECT_EQ(r.err, "no file.\n");
    }
}

// ---- New images of every format ------------------------------------------------------

struct NewFormat {
    std::uint16_t key;
    int per_cluster, root_entries, total_sectors, sectors_per_fat;
    const char* media;
    std::size_t blank_bytes, cylinder_bytes;
    std::size_t volume_bytes() const { return total_sectors * 512u; }
    std::uint32_t free_bytes() const {
        const int system = 1 + 2 * sectors_per_fat + root_entries * 32 / 512;
        return static_cast<std::uint32_t>((total_sectors - system) / per_cluster * per_cluster * 512);
    }
};

void PrintTo(const NewFormat& f, std::ostream* os) { *os << "-F" << f.key; }

const NewFormat new_formats[] = {
    {160, 2, 112, 320, 1, "FD", 7168, 4096},     {180, 2, 112, 360, 1, "FD", 7168, 4608},
    {200, 2, 112, 400, 1, "FD", 7168, 5120},     {205, 2, 112, 410, 1, "FD", 7168, 5120},
    {320, 2, 112, 640, 1, "FD", 7168, 8192},     {360, 2, 112, 720, 2, "FD", 8192, 9216},
    {400, 2, 112, 800, 2, "FD", 8192, 10240},    {410, 2, 112, 820, 2, "FD", 8192, 10240},
    {720, 2, 112, 1440, 3, "F9", 9216, 9216},    {800, 2, 112, 1600, 3, "F9", 9216, 10240},
    {820, 2, 112, 1640, 3, "F9", 9216, 10240},   {120, 1, 224, 2400, 7, "F9", 16896, 15360},
    {12, 1, 224, 2400, 7, "F9", 16896, 15360},   {144, 1, 224, 2880, 9, "F0", 18944, 18432},
    {14, 1, 224, 2880, 9, "F0", 18944, 18432},   {148, 1, 224, 2952, 9, "F0", 18944, 18432},
    {16, 1, 224, 3200, 10, "F0", 19968, 20480},  {164, 1, 224, 3280, 10, "F0", 19968, 20480},
    {168, 1, 224, 3360, 10, "F0", 19968, 21504}, {172, 1, 224, 3444, 10, "F0", 19968, 21504},
    {288, 2, 240, 5760, 9, "F0", 19456, 36864},
};

class EveryNewFormat : public testing::TestWithParam<NewFormat> {};

TEST_P(EveryNewFormat, InjectedFilesReadBackAndTheVolumeIsConsistent) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    const NewFormat& f = GetParam();
    TempDir dir;
    fs::create_directory(dir / "src");
    const struct {
        const char* host;
        const char* image;
        std::size_t bytes;
    } files[] = {{"big.bin", "BIG.BIN", 5000}, {"empty.dat", "EMPTY.DAT", 0}, {"small.txt", "SMALL.TXT", 100}};
    for (const auto& file : files) write_file(dir / "src/" + file.host, pattern_bytes(file.bytes, f.key));

    const std::string image = program_created_path(dir / "new.img");
    const ProgramResult r =
        run_kelvane({"-i", program_path(dir / "new.img"), "-F" + std::to_string(f.key), program_path(dir / "src/*")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::uint32_t cluster = f.per_cluster * 512u;
    std::uint32_t free = f.free_bytes();
    std::string expected = intro + "image file : " + program_full_path_shown(image) + "  TYPE : " + f.media +
                           "\nno label\n" + std::to_string(free) + " bytes free\n\n\n";
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& file : files) {
        free -= static_cast<std::uint32_t>((file.bytes + cluster - 1) / cluster * cluster);
        expected += inject_line(program_path_shown(dir / "src/" + file.host), free);
        names.emplace_back(dir / "src/" + file.host, file.image);
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(file_size(image), f.volume_bytes());
    expect_consistent(image, true);
    EXPECT_EQ(mtools_names(image), image_names(names));
    for (const auto& file : files)
        EXPECT_TRUE(reads_back(image, program_image_name(dir / "src/" + file.host, file.image),
                               pattern_bytes(file.bytes, f.key)))
            << file.image;
}

TEST_P(EveryNewFormat, TruncatedBlankImageEndsOnACylinder) {
    const NewFormat& f = GetParam();
    TempDir dir;
    const std::string image = program_created_path(dir / "new.img");
    const ProgramResult r = run_kelvane({"-it", program_path(dir / "new.img"), "-F" + std::to_string(f.key)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t expected = (f.blank_bytes + f.cylinder_bytes - 1) / f.cylinder_bytes * f.cylinder_bytes;
    EXPECT_EQ(file_size(image), expected);
    const std::vector<std::uint8_t> v = read_file(image);
    for (std::size_t i = f.blank_bytes; i < v.size(); ++i) ASSERT_EQ(v[i], 0xF6) << "filler at " << i;
}

std::string format_name(const testing::TestParamInfo<NewFormat>& info) { return "F" + std::to_string(info.param.key); }

INSTANTIATE_TEST_SUITE_P(Formats, EveryNewFormat, testing::ValuesIn(new_formats), format_name);

// -it grows the file to the cylinder that holds the end of the last file's
// clusters; the data must still be whole when the rest is added.
TEST(InjectTruncated, GrowsToTheCylinderAfterTheData) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    struct Case {
        std::uint16_t key;
        std::size_t file_bytes, expected, volume;
    } cases[] = {
        {144, 0, 36864, 1474560},     {144, 10000, 36864, 1474560}, {144, 19968, 36864, 1474560},
        {144, 19969, 55296, 1474560}, {288, 40000, 73728, 2949120}, {160, 4000, 12288, 163840},
        {160, 3000, 8192, 163840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("-F" + std::to_string(c.key) + " with " + std::to_string(c.file_bytes) + " bytes");
        TempDir dir;
        std::vector<std::string> args = {"-it", program_path(dir / "new.img"), "-F" + std::to_string(c.key)};
        if (c.file_bytes) {
            write_file(dir / "data.bin", pattern_bytes(c.file_bytes));
            args.push_back(program_path(dir / "data.bin"));
        }
        const ProgramResult r = run_kelvane(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string image = program_created_path(dir / "new.img");
        EXPECT_EQ(file_size(image), c.expected);
        const std::string whole = padded_copy(image, c.volume);
        expect_consistent(whole, true);
        if (c.file_bytes) {
            EXPECT_TRUE(
                reads_back(whole, program_image_name(dir / "data.bin", "DATA.BIN"), pattern_bytes(c.file_bytes)));
        }
    }
}

// A volume that ends inside a cylinder: -it rounds up to the cylinder, but
// never past the end of the volume.
TEST(InjectTruncated, GrowsNoFurtherThanTheVolume) {
    TestGeometry g = geometry_1440k();
    g.total_sectors = 2871;  // 79 cylinders of 36 sectors and 27 sectors more
    const std::size_t volume_bytes = 2871 * 512;
    for (std::size_t length : {volume_bytes - 1000, volume_bytes - 36 * 512 + 1000, std::size_t{18944}}) {
        SCOPED_TRACE("image file of " + std::to_string(length) + " bytes");
        TempDir dir;
        std::vector<std::uint8_t> v = ImageBuilder(g).image();
        v.resize(length);
        write_file(dir / "short.img", v);
        const ProgramResult r = run_kelvane({"-it", program_path(dir / "short.img")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(file_size(dir / "short.img"), std::min<std::size_t>(volume_bytes, (length + 18431) / 18432 * 18432));
    }
}

// ---- Images made by other tools ----------------------------------------------------

struct ForeignImage {
    const char* what;
    const char* mkfs_options;
    int kilobytes;
};

void PrintTo(const ForeignImage& f, std::ostream* os) { *os << f.what; }

class IntoForeignImage : public testing::TestWithParam<ForeignImage> {};

// Files already there, a deleted entry and a hole in the FAT, a
// subdirectory: the new files fill the hole first and nothing old changes.
TEST_P(IntoForeignImage, OldFilesStayAndNewOnesReadBack) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    const ForeignImage& f = GetParam();
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(run_shell("mkfs.fat -C " + std::string(f.mkfs_options) + " -n MYDISK " + sh_quote(image) + " " +
                        std::to_string(f.kilobytes) + " >/dev/null")
                  .exit_code,
              0);
    fs::create_directory(dir / "old");
    write_file(dir / "old/keep1.bin", pattern_bytes(3000, 11));
    write_file(dir / "old/gone.bin", pattern_bytes(2500, 12));
    write_file(dir / "old/keep2.bin", pattern_bytes(7000, 13));
    write_file(dir / "old/inner.txt", pattern_bytes(900, 14));
    const std::string mi = " -i " + sh_quote(image);
    ASSERT_EQ(run_shell("cd " + sh_quote(dir / "old") + " && mcopy" + mi + " keep1.bin gone.bin keep2.bin :: && mmd" +
                        mi + " ::SUB && mcopy" + mi + " inner.txt ::SUB && mdel" + mi + " ::GONE.BIN")
                  .exit_code,
              0);

    fs::create_directory(dir / "new");
    write_file(dir / "new/first.dat", pattern_bytes(9000, 21));
    write_file(dir / "new/zero.dat", {});
    write_file(dir / "new/Long File Name.text", pattern_bytes(1500, 22));
    const ProgramResult r = run_kelvane({"-i", program_path(image), program_path(dir / "new/*")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("  label : MYDISK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("inject file " + program_path_shown(dir / "new/Long File Name.text") + " inject, "),
              std::string::npos)
        << r.out;
    const std::string first = program_image_name(dir / "new/first.dat", "FIRST.DAT");
    const std::string zero = program_image_name(dir / "new/zero.dat", "ZERO.DAT");
    const std::string alias = program_image_name(dir / "new/Long File Name.text", "LONGFI~1.TEX");

    expect_consistent(image, false);
    // mtools keeps the names it copied in lower case (with its case flags);
    // the new files, one of them in the slot of the deleted one, do not.
    std::vector<std::string> expected = {first, "keep1.bin", "keep2.bin", alias, "SUB/", zero};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mtools_names(image), expected) << run_shell("mdir -i " + sh_quote(image) + " ::").out;
    EXPECT_TRUE(reads_back(image, "KEEP1.BIN", pattern_bytes(3000, 11)));
    EXPECT_TRUE(reads_back(image, "KEEP2.BIN", pattern_bytes(7000, 13)));
    EXPECT_TRUE(reads_back(image, "SUB/INNER.TXT", pattern_bytes(900, 14)));
    EXPECT_TRUE(reads_back(image, first, pattern_bytes(9000, 21)));
    EXPECT_EQ(mtools_read(image, zero), "");
    EXPECT_TRUE(reads_back(image, alias, pattern_bytes(1500, 22)));
    if (have_tool("7zz")) {
        const ProgramResult z = run_shell("7zz e -so -ssc- " + sh_quote(image) + " FIRST.DAT 2>/dev/null");
        EXPECT_TRUE(z.out == text_of(pattern_bytes(9000, 21)))
            << "7-Zip reads the file too: " << z.out.size() << " bytes";
    }
}

const ForeignImage foreign_images[] = {
    {"Floppy360K", "", 360},
    {"Floppy720K", "", 720},
    {"Floppy1440K", "", 1440},
    {"Floppy2880K", "", 2880},
    {"Fat16Volume", "-a -F 16 -R 1 -g 2/32", 16384},
    // 4029 data clusters in 4086 sectors: 12-bit.
    {"Fat12OfMoreThan4079Clusters", "-F 12 -s 1 -R 1 -g 2/18", 2043},
};

std::string foreign_name(const testing::TestParamInfo<ForeignImage>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Mkfs, IntoForeignImage, testing::ValuesIn(foreign_images), foreign_name);

// The free space as mdir reports it, in bytes.
std::uint32_t mdir_free(const std::string& image) {
    const ProgramResult r = run_shell("mdir -i " + sh_quote(image) + " ::");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("bytes free") == std::string::npos) continue;
        std::string digits;
        for (char c : line)
            if (c >= '0' && c <= '9') digits += c;
        return static_cast<std::uint32_t>(std::stoul(digits));
    }
    ADD_FAILURE() << "mdir reports no free space:\n" << r.out;
    return 0;
}

// The free space in the summary line of the program's listing.
std::uint32_t listed_free(const std::string& image) {
    const ProgramResult r = run_kelvane({"-l", program_path(image)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t files = r.out.rfind(" files, ");
    if (files == std::string::npos) {
        ADD_FAILURE() << "no summary line:\n" << r.out;
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(r.out.substr(files + 8)));
}

// mkfs.fat's 2.88 MB volume has clusters of two sectors and 5727 data
// sectors: its last sector is no cluster. Filled by injection until nothing
// fits, the volume holds every file whole and the image file stays its size.
TEST(InjectPartialLastCluster, FilledUntilNothingFits) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fsck.fat");
    constexpr std::size_t volume_bytes = 2949120;
    for (std::size_t header : {std::size_t{0}, std::size_t{512}}) {
        SCOPED_TRACE("header of " + std::to_string(header) + " bytes");
        TempDir dir;
        const std::string raw = dir / "raw.img";
        ASSERT_EQ(run_shell("mkfs.fat -C " + sh_quote(raw) + " 2880 >/dev/null").exit_code, 0);
        // All but three clusters taken.
        write_file(dir / "fill.bin", pattern_bytes(2860 * 1024, 9));
        ASSERT_EQ(run_shell("mcopy -i " + sh_quote(raw) + " " + sh_quote(dir / "fill.bin") + " ::FILL.BIN").exit_code,
                  0);
        ASSERT_EQ(mdir_free(raw), 3 * 1024u);
        std::vector<std::uint8_t> bytes(header, 'H');
        const std::vector<std::uint8_t> volume = read_file(raw);
        bytes.insert(bytes.end(), volume.begin(), volume.end());
        const std::string image = dir / "disk.img";
        write_file(image, bytes);
        EXPECT_EQ(listed_free(image), 3 * 1024u);

        // A cluster each: the fourth no longer fits.
        const struct {
            const char* host;
            const char* image;
        } files[] = {{"a.bin", "A.BIN"}, {"b.bin", "B.BIN"}, {"c.bin", "C.BIN"}, {"d.bin", "D.BIN"}};
        std::vector<std::string> args = {"-i", program_path(image)};
        for (const auto& f : files) {
            write_file(dir / f.host, pattern_bytes(1024, f.host[0]));
            args.push_back(program_path(dir / f.host));
        }
        const ProgramResult r = run_kelvane(args);
        // The file that found no room makes the run's exit code 1.
        ASSERT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, intro + "image file : " + program_full_path_shown(image) +
                             "  no label\n3072 bytes free\n\n\n" +
                             inject_line(program_path_shown(dir / "a.bin"), 2048) +
                             inject_line(program_path_shown(dir / "b.bin"), 1024) +
                             inject_line(program_path_shown(dir / "c.bin"), 0));
        EXPECT_EQ(file_size(image), header + volume_bytes);

        const std::string whole = padded_copy(image, volume_bytes, header, dir / "volume.img");
        expect_consistent(whole, false);
        EXPECT_TRUE(reads_back(whole, "FILL.BIN", pattern_bytes(2860 * 1024, 9)));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(reads_back(whole, program_image_name(dir / files[i].host, files[i].image),
                                   pattern_bytes(1024, files[i].host[0])));
        EXPECT_EQ(mdir_free(whole), 0u);
        EXPECT_EQ(listed_free(image), 0u);
    }
}

// The form of the FAT follows from the data clusters: 4084 are 12-bit, 4085
// are 16-bit. Files injected at both sides of that bound read back, the
// last of them in the volume's last clusters.
TEST(InjectAtTheBoundBetweenTheForms, VolumeStaysConsistent) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    for (std::uint16_t total_sectors : {4131, 4132}) {
        const std::uint16_t clusters = static_cast<std::uint16_t>(total_sectors - 47);
        SCOPED_TRACE(std::to_string(clusters) + " data clusters");
        TestGeometry g = geometry_1440k();
        g.total_sectors = total_sectors;
        g.sectors_per_fat = 16;
        ImageBuilder b(g);
        b.add_file(ImageBuilder::root, "OLD.BIN", pattern_bytes(3000, 1));
        for (std::uint16_t c = 8; c < clusters - 5; ++c) b.set_fat(c, 0xFFF7);  // bad up to the last seven
        TempDir dir;
        const std::string image = dir / "bound.img";
        b.write(image);
        write_file(dir / "first.bin", pattern_bytes(1500, 2));
        write_file(dir / "last.bin", pattern_bytes(2000, 3));
        const ProgramResult r =
            run_kelvane({"-i", program_path(image), program_path(dir / "first.bin"), program_path(dir / "last.bin")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(inject_line(program_path_shown(dir / "last.bin"), 0)), std::string::npos) << r.out;
        expect_consistent(image, true);
        EXPECT_TRUE(reads_back(image, "OLD.BIN", pattern_bytes(3000, 1)));
        EXPECT_TRUE(reads_back(image, program_image_name(dir / "first.bin", "FIRST.BIN"), pattern_bytes(1500, 2)));
        EXPECT_TRUE(reads_back(image, program_image_name(dir / "last.bin", "LAST.BIN"), pattern_bytes(2000, 3)));
    }
}

// The slots of files mtools deleted: a long name's pieces, whose bytes 12 to
// 21 hold name text where a short entry keeps its high cluster word, then its
// short entry, then a lower-case name, whose entry carries mtools' case
// flags. The new entries take them one by one and keep none of those bytes.
TEST(InjectIntoDeletedSlots, NewEntriesKeepNothingOfTheOldOnes) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(run_shell("mkfs.fat -C " + sh_quote(image) + " 1440 >/dev/null").exit_code, 0);
    fs::create_directory(dir / "old");
    write_file(dir / "old/Long File Name.text", pattern_bytes(2000, 1));
    write_file(dir / "old/notes.txt", pattern_bytes(300, 2));
    const std::string mi = " -i " + sh_quote(image);
    ASSERT_EQ(run_shell("cd " + sh_quote(dir / "old") + " && mcopy" + mi +
                        " 'Long File Name.text' notes.txt :: && mdel" + mi + " '::Long File Name.text' ::notes.txt")
                  .exit_code,
              0);
    const std::vector<std::uint8_t> before = read_file(image);
    const std::size_t root = (before[14] | before[15] << 8) * 512u + before[16] * (before[22] | before[23] << 8) * 512u;
    ASSERT_EQ(before[root + 11], 0x0F) << "the first slot held a piece of the long name";
    ASSERT_EQ(before[root + 3 * 32 + 12] & 0x18, 0x18) << "the fourth slot held mtools' lower-case flags";

    fs::create_directory(dir / "new");
    std::vector<std::pair<std::string, std::string>> names;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        write_file(dir / "new/" + name, pattern_bytes(700, name[0]));
        std::string upper_name = name;
        for (char& ch : upper_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        names.emplace_back(dir / "new/" + name, upper_name);
    }
    const ProgramResult r = run_kelvane({"-i", program_path(image), program_path(dir / "new/*")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(mtools_names(image), image_names(names)) << run_shell("mdir -i " + sh_quote(image) + " ::").out;
    const std::vector<std::uint8_t> after = read_file(image);
    for (std::size_t slot = 0; slot < names.size(); ++slot)
        for (std::size_t k = 12; k < 22; ++k)
            EXPECT_EQ(after[root + slot * 32 + k], 0) << "slot " << slot << ", byte " << k;
    expect_consistent(image, false);
    for (const auto& [host, name] : names)
        EXPECT_TRUE(reads_back(image, program_image_name(host, name), read_file(host)));
}

// Lengths count from the boot sector, so the header comes on top.
TEST(InjectWithHeader, LengthsCountFromTheBootSector) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "-it" : "-i");
        TempDir dir;
        const std::string image = dir / "hdr.img";
        write_short_image(image, 512);
        write_file(dir / "payload.bin", pattern_bytes(10000));
        const ProgramResult r =
            run_kelvane({truncate ? "-it" : "-i", program_path(image), program_path(dir / "payload.bin")});
        const std::string payload = program_image_name(dir / "payload.bin", "PAYLOAD.BIN");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(file_size(image), 512u + (truncate ? 36864u : 1474560u));
        EXPECT_EQ(read_file(image).front(), 'H') << "the header stays";
        EXPECT_TRUE(reads_back(image + "@@512", payload, pattern_bytes(10000)));
        const std::string volume = padded_copy(image, 1474560, 512);
        expect_consistent(volume, true);  // the builder's boot sector has a blank label too
        EXPECT_TRUE(reads_back(volume, payload, pattern_bytes(10000)));
    }
}

// Host names that are no valid short names get aliases; the date and time
// are the file's, in local time.
TEST(InjectHostFiles, AliasesAndLocalTimes) {
    REQUIRE_TOOL("mdir");
    TempDir dir;
    fs::create_directory(dir / "src");
    write_file(dir / "src/Long File Name.text", pattern_bytes(700, 1));
    write_file(dir / "src/Long File Name2.text", pattern_bytes(800, 2));
    write_file(dir / "src/readme.txt", pattern_bytes(900, 3));
    // 1994-01-06 13:30:17 UTC, 14:30:17 in Central Europe
    for (const char* name : {"Long File Name.text", "Long File Name2.text", "readme.txt"}) {
        timespec times[2] = {{757863017, 0}, {757863017, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src/" + name).c_str(), times, 0), 0);
    }
    const std::string zone = "CET-1CEST,M3.5.0,M10.5.0/3";
    const ProgramResult r =
        run_kelvane({"-i", "new.img", "-F144", program_path("src/*")}, "", dir.str(), {"TZ=" + zone});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("inject file " + program_path_shown("src/Long File Name.text") + " inject, "),
              std::string::npos)
        << r.out;
    const std::string image = program_created_path(dir / "new.img");
    EXPECT_EQ(mtools_names(image), image_names({{dir / "src/Long File Name.text", "LONGFI~1.TEX"},
                                                {dir / "src/Long File Name2.text", "LONGFI~2.TEX"},
                                                {dir / "src/readme.txt", "README.TXT"}}));
    EXPECT_TRUE(
        reads_back(image, program_image_name(dir / "src/Long File Name2.text", "LONGFI~2.TEX"), pattern_bytes(800, 2)));
    const ProgramResult listing = run_shell("mdir -i " + sh_quote(image) + " " +
                                            sh_quote("::" + program_image_name(dir / "src/readme.txt", "README.TXT")));
    const std::time_t local = program_local_time_of(757863017, zone);
    std::tm tm{};
    gmtime_r(&local, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d  %H:%M", &tm);
    EXPECT_NE(listing.out.find(when), std::string::npos) << listing.out;
}

// ---- The overwrite question ---------------------------------------------------------

TEST(InjectOverwrite, AnswerDecides) {
    struct Case {
        const char* input;
        const char* echo;
        bool replaced;
    } cases[] = {
        {"n", "n", false},    {"N", "N", false},    {"", "N", false},      {"xqz", "N", false},
        {"abcn", "n", false}, {"y", "y", true},     {"Y", "Y", true},      {"o", "o", true},
        {"O", "O", true},     {"abc y", "y", true}, {"\nq1Yn", "Y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\"");
        TempDir dir;
        ImageBuilder old(geometry_360k());
        old.add_file(ImageBuilder::root, "OLD.TXT", pattern_bytes(2000));
        old.write(dir / "old.img");
        const std::vector<std::uint8_t> before = read_file(dir / "old.img");

        const ProgramResult r = run_kelvane({"-i", "old.img", "-F720"}, c.input, dir.str());
        const std::string typed = program_created_path("old.img");
        const std::string question = intro + "image file : " + program_full_path_shown(typed, dir.str()) +
                                     "  the file " + program_path_shown(typed) +
                                     " exist. Do you want destroy it (Y/N) : " + c.echo + "\n";
        EXPECT_EQ(r.err, "");
        if (c.replaced) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, question + "TYPE : F9\nno label\n" + std::to_string(713 * 1024) + " bytes free\n\n\n");
            // The old file is removed and the image made under the name as given.
            EXPECT_EQ(file_size(program_created_path(dir / "old.img")), 737280u);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, question);
            EXPECT_TRUE(read_file(dir / "old.img") == before) << "the file is kept byte for byte";
        }
    }
}

// A file that is there but cannot be read is there all the same: the
// question comes first. The program runs as another user where the tests
// run as root, who reads every file; the file may be written, not read.
TEST(InjectOverwritePosixOnly, FileThatCannotBeReadIsAskedFor) {
    const RunRestrictions other_user{0, geteuid() == 0 ? 65534 : -1};
    if (other_user.user_id >= 0 && run_kelvane_restricted(other_user, {"--version"}).exit_code != 0)
        GTEST_SKIP() << "user 65534 can run the program from no place here (" << program_for_other_users() << ")";
    for (const char* answer : {"n", "y"}) {
        SCOPED_TRACE(std::string("answer ") + answer);
        TempDir dir;
        fs::permissions(dir.path, fs::perms::all);
        write_file(dir / "old.img", pattern_bytes(5000));
        fs::permissions(dir / "old.img", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);

        const ProgramResult r = run_kelvane_restricted(other_user, {"-i", "old.img", "-F720"}, answer, dir.str());
        const std::string question = intro + "image file : " + program_full_path_shown("old.img", dir.str()) +
                                     "  the file old.img exist. Do you want destroy it (Y/N) : " + answer + "\n";
        EXPECT_EQ(r.err, "");
        if (answer[0] == 'n') {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, question);
            EXPECT_EQ(read_file(dir / "old.img"), pattern_bytes(5000)) << "the file is kept byte for byte";
        } else {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, question + "TYPE : F9\nno label\n" + std::to_string(713 * 1024) + " bytes free\n\n\n");
            EXPECT_EQ(file_size(dir / "old.img"), 737280u);
        }
    }
}

// ---- Failures ------------------------------------------------------------------------

TEST(InjectFailures, NewImageThatCannotBeCreated) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/inside.txt", pattern_bytes(10));
    for (const std::string& path : {std::string("nodir/x.img"), std::string("sub")}) {
        SCOPED_TRACE(path);
        const ProgramResult r = run_kelvane({"-i", program_path(path), "-F144"}, "y", dir.str());
        const std::string typed = program_created_path(path);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, intro + "image file : " + program_full_path_shown(typed, dir.str()) + "  ");
        EXPECT_EQ(r.err, "can't create " + program_path_shown(typed) + "\n");
    }
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_TRUE(fs::exists(dir / "sub/inside.txt"));
}

TEST(InjectFailures, ImageIsNeverInjectedIntoItself) {
    REQUIRE_TOOL("mdir");
    struct Case {
        const char* image;  // as given, from the directory `run`
        const char* files;
        std::vector<std::pair<std::string, std::string>> names;  // host file in `run`, POSIX image name
    } cases[] = {
        {"disks/disk.img", "disks/*", {{"disks/note.txt", "NOTE.TXT"}, {"disks/other.img", "OTHER.IMG"}}},
        {"disks/disk.img", "disks/*.IMG", {{"disks/other.img", "OTHER.IMG"}}},
        {"disks/link.img", "disks/*", {{"disks/note.txt", "NOTE.TXT"}, {"disks/other.img", "OTHER.IMG"}}},
        {"disks/disk.img", "../run/disks/*", {{"disks/note.txt", "NOTE.TXT"}, {"disks/other.img", "OTHER.IMG"}}},
        {"elsewhere.img", "disks/*", {{"disks/note.txt", "NOTE.TXT"}, {"disks/other.img", "OTHER.IMG"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.files);
        TempDir dir;
        fs::create_directories(dir / "run/disks");
        write_short_image(dir / "run/disks/disk.img");  // short enough to fit into itself
        fs::create_symlink("disk.img", dir / "run/disks/link.img");
        fs::create_symlink("disks/disk.img", dir / "run/elsewhere.img");
        write_file(dir / "run/disks/other.img", pattern_bytes(3000));
        write_file(dir / "run/disks/note.txt", pattern_bytes(100));
        const ProgramResult r = run_kelvane({"-i", program_path(c.image), program_path(c.files)}, "", dir / "run");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::pair<std::string, std::string>> names;
        for (const auto& [host, name] : c.names) names.emplace_back(dir / ("run/" + host), name);
        EXPECT_EQ(mtools_names(dir / "run/disks/disk.img"), image_names(names)) << r.out;
    }
}

// A file that is passed over is named on standard error with the reason;
// standard output is as it was, and the run goes on. Files that found no
// room were not stored, and the exit code says so.
TEST(InjectFailures, EveryFilePassedOverIsNamedWithItsReason) {
    TempDir dir;
    TestGeometry g = geometry_1440k();
    g.root_entries = 16;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "OLD.TXT", pattern_bytes(100));
    for (int i = 0; i < 14; ++i)
        b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("F" + std::to_string(i) + ".TXT", 0x20, 0, 0));
    b.write(dir / "disk.img");
    fs::create_directory(dir / "src");
    const std::uint32_t free0 = (2880 - 20 - 1) * 512;
    write_file(dir / "src/a.txt", pattern_bytes(100));
    write_file(dir / "src/big.bin", pattern_bytes(free0 + 1));
    write_file(dir / "src/old.txt", pattern_bytes(100));
    write_file(dir / "src/z.txt", pattern_bytes(100));

    const ProgramResult r = run_kelvane({"-i", program_path(dir / "disk.img"), program_path(dir / "src/*")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, intro + "image file : " + program_full_path_shown(dir / "disk.img") + "  no label\n" +
                         std::to_string(free0) + " bytes free\n\n\n" +
                         inject_line(program_path_shown(dir / "src/a.txt"), free0 - 512));
    EXPECT_EQ(r.err, "can't inject " + program_path_shown(dir / "src/big.bin") + ": not enough free space on image\n" +
                         "can't inject " + program_path_shown(dir / "src/old.txt") + ": name " +
                         program_image_name(dir / "src/old.txt", "OLD.TXT") + " already in root directory\n" +
                         "can't inject " + program_path_shown(dir / "src/z.txt") + ": root directory full\n");
}

// A file name that finds no file, also one in a directory that does not
// exist, is named on standard error and fails the run; the names that find
// files are injected all the same, and every image of the run is processed.
TEST(InjectFailures, NameThatFindsNoFileIsNamed) {
    REQUIRE_TOOL("mdir");
    TempDir dir;
    ImageBuilder(geometry_360k()).write(dir / "a.img");
    ImageBuilder(geometry_360k()).write(dir / "b.img");
    write_file(dir / "here.txt", pattern_bytes(300));
    fs::create_directory(dir / "only.dir");
    const auto shown = [](std::string name) {
        if (testing_windows_host())
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return name;
    };
    const std::string missing = "can't read " + shown("missing.txt") + "\ncan't read " + shown("nodir/a.txt") +
                                "\ncan't read " + shown("*.zip") + "\ncan't read " + shown("only.dir") + "\n";
    const ProgramResult r =
        run_kelvane({"-i", "*.img", "missing.txt", "here.txt", "nodir/a.txt", "*.zip", "only.dir"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, missing + missing);
    for (const char* image : {"a.img", "b.img"}) {
        EXPECT_TRUE(reads_back(dir / image, program_image_name(dir / "here.txt", "HERE.TXT"), pattern_bytes(300)))
            << image;
        EXPECT_EQ(mtools_names(dir / image), image_names({{dir / "here.txt", "HERE.TXT"}})) << image;
    }

    // A new image too: it is made, and the run still fails.
    const ProgramResult made = run_kelvane({"-i", "new.img", "-F720", "missing.txt"}, "", dir.str());
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.err, "can't read " + shown("missing.txt") + "\n");
    EXPECT_EQ(file_size(program_created_path(dir / "new.img")), 737280u);
}

// Writes to files fail past a size, as on a full disk: whatever could not be
// written whole leaves the image as it was before it. What the files written
// before took is stored, the image file is cut back to where they end, and
// the run ends with exit code 1.
struct FullDiskCase {
    const char* what;
    const char* option;  // -i or -it
    bool new_image;      // made with -F144; else a short image of 18944 bytes is there
    std::vector<std::size_t> files;
    unsigned long long limit;  // bytes a file may reach
    const char* out_end;       // what standard output ends with after the inject lines
    const char* err;
    std::size_t injected;  // the first files that are in the image afterwards
    std::size_t length;    // of the image file afterwards; 0: there is none
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.what; }

class InjectFullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(InjectFullDisk, ImageIsLeftAsBeforeWhatCouldNotBeWritten) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    const FullDiskCase& c = GetParam();
    TempDir dir;
    const std::string image = program_created_path(dir / "disk.img");
    if (!c.new_image) write_short_image(image);
    const std::vector<std::uint8_t> before = c.new_image ? std::vector<std::uint8_t>{} : read_file(image);
    std::vector<std::string> args = {c.option, program_path(dir / "disk.img")};
    if (c.new_image) args.push_back("-F144");
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::string name = std::string(1, static_cast<char>('a' + i)) + ".bin";
        write_file(dir / name, pattern_bytes(c.files[i], static_cast<unsigned>(i + 1)));
        args.push_back(program_path(dir / name));
        names.emplace_back(dir / name, std::string(1, static_cast<char>('A' + i)) + ".BIN");
    }

    const ProgramResult r = run_kelvane_restricted({c.limit, -1}, args);
    EXPECT_EQ(r.exit_code, 1);
    std::string err = c.err;
    // The file whose data the image did not take is named before the run ends.
    if (err == "Error in image file\n")
        err = "can't inject " + program_path_shown(names[c.injected].first) + ": the image could not be written\n" + err;
    EXPECT_EQ(r.err, err);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(r.out.find("inject file " + program_path_shown(names[i].first) + " inject, ") != std::string::npos,
                  i < c.injected)
            << r.out;
    const std::string out_end = c.out_end;
    EXPECT_TRUE(r.out.size() >= out_end.size() &&
                r.out.compare(r.out.size() - out_end.size(), out_end.size(), out_end) == 0)
        << r.out;

    if (c.length == 0) {
        EXPECT_FALSE(fs::exists(image)) << "a blank image that was not written whole is removed";
        return;
    }
    ASSERT_TRUE(fs::exists(image));
    EXPECT_EQ(file_size(image), c.length);
    if (c.injected == 0 && !c.new_image) {
        // Free clusters may hold part of the data that failed; nothing points at them.
        const std::vector<std::uint8_t> now = read_file(image);
        const std::size_t data_area = 16896;
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + data_area, before.begin()))
            << "boot sector, FATs and root directory as they were, byte for byte";
    }
    const std::string whole = padded_copy(image, 1474560, 0, dir / "whole.img");
    expect_consistent(whole, true);
    names.resize(c.injected);
    EXPECT_EQ(mtools_names(whole), image_names(names));
    for (std::size_t i = 0; i < c.injected; ++i)
        EXPECT_TRUE(reads_back(whole, program_image_name(names[i].first, names[i].second),
                               pattern_bytes(c.files[i], static_cast<unsigned>(i + 1))));
}

// The data area of the short 1.44 MB image starts at 16896 with clusters of
// 512 bytes: 3000 bytes end at 19968, 30000 at 47104.
const FullDiskCase full_disk_cases[] = {
    {"GrowthToTheVolume", "-i", false, {3000}, 65536, "Disk full !\n", "", 1, 19968},
    {"GrowthToTheCylinder", "-it", false, {30000}, 50000, "Disk full !\n", "", 1, 47104},
    {"GrowthOfANewImage", "-i", true, {3000}, 65536, "Disk full !\n", "", 1, 19968},
    {"DataOfTheSecondFile", "-i", false, {3000, 100000}, 65536, "", "Error in image file\n", 1, 19968},
    {"DataOfTheFirstFile", "-i", false, {100000, 3000}, 65536, "", "Error in image file\n", 0, 18944},
    {"ShortDataOfTheFirstFile", "-i", false, {3000}, 19456, "", "Error in image file\n", 0, 18944},
    {"BlankImage", "-i", true, {3000}, 8192, "TYPE : F0\nError in writing image file\n", "", 0, 0},
};

std::string full_disk_name(const testing::TestParamInfo<FullDiskCase>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Limits, InjectFullDisk, testing::ValuesIn(full_disk_cases), full_disk_name);

// A file system that cannot take the growth: the FAT and the root directory
// are stored, so the volume is consistent up to the files' end, and the
// image file is cut back there.
class InjectDiskFull : public testing::Test {
protected:
    void SetUp() override {
        mount_point_ = dir_ / "small";
        fs::create_directory(mount_point_);
        const ProgramResult r = run_shell("mount -t tmpfs -o size=256k tmpfs " + sh_quote(mount_point_) + " 2>&1");
        if (r.exit_code != 0) {
            if (in_ci()) FAIL() << "cannot mount a tmpfs in CI: " << r.out;
            GTEST_SKIP() << "cannot mount a tmpfs here: " << r.out;
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) run_shell("umount " + sh_quote(mount_point_));
    }
    TempDir dir_;
    std::string mount_point_;
    bool mounted_ = false;
};

TEST_F(InjectDiskFull, GrowingTheImageFails) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    write_file(dir_ / "a.bin", pattern_bytes(100000, 1));
    write_file(dir_ / "b.txt", pattern_bytes(3000, 2));
    const std::string image = program_created_path(mount_point_ + "/new.img");
    const ProgramResult r = run_kelvane({"-i", program_path(mount_point_ + "/new.img"), "-F144",
                                         program_path(dir_ / "a.bin"), program_path(dir_ / "b.txt")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string tail = inject_line(program_path_shown(dir_ / "b.txt"), 1457664 - 100352 - 3072) + "Disk full !\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(file_size(image), 16896u + 100352 + 3072) << "the image ends with the data clusters";

    padded_copy(image, 1474560, 0, dir_ / "whole.img");
    expect_consistent(dir_ / "whole.img", true);
    EXPECT_TRUE(reads_back(dir_ / "whole.img", program_image_name(dir_ / "a.bin", "A.BIN"), pattern_bytes(100000, 1)));
    EXPECT_TRUE(reads_back(dir_ / "whole.img", program_image_name(dir_ / "b.txt", "B.TXT"), pattern_bytes(3000, 2)));
}

}  // namespace

// ---- Two runs at once ------------------------------------------------------------------

// Two injections into one image at the same time: the second waits for the
// first, so that each reads the image as the other left it and neither's
// files are lost or written over.
TEST(InjectConcurrentPosixOnly, TwoRunsKeepEveryFileOfBoth) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    const std::string program = KELVANE_BINARY;
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        write_file(dir / "disk.img", ImageBuilder(geometry_1440k()).image());
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
        for (int k = 0; k < 4; ++k)
            for (const char* side : {"a", "b"}) {
                const std::string name = std::string(side) + std::to_string(k) + ".bin";
                files.emplace_back(name, pattern_bytes(3000 + 1500 * k, static_cast<unsigned>(trial * 8 + k + *side)));
                write_file(dir / (std::string(side) + "/" + name), files.back().second);
            }
        const std::string run_one = sh_quote(program) + " -i disk.img ";
        const ProgramResult r = run_shell("cd " + sh_quote(dir.str()) + " && (" + run_one + "'a/*' >a.out 2>&1 & " +
                                          run_one + "'b/*' >b.out 2>&1; b=$?; wait $!; a=$?; exit $((a + b)))");
        ASSERT_EQ(r.exit_code, 0) << text_of(read_file(dir / "a.out")) << text_of(read_file(dir / "b.out"));
        std::vector<std::string> want;
        for (const auto& [name, bytes] : files) {
            std::string upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            want.push_back(upper);
            EXPECT_TRUE(reads_back(dir / "disk.img", upper, bytes));
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(mtools_names(dir / "disk.img"), want);
        expect_consistent(dir / "disk.img", true);
        if (HasFailure()) break;
    }
}

// A run that finds the image locked by another process says so once and
// waits; listing shares the image with other readers.
TEST(InjectConcurrentPosixOnly, RunThatFindsTheImageLockedSaysItWaits) {
    struct Case {
        const char* holder;  // how the lock is held
        const char* args;
        bool waits;
    } cases[] = {
        {"-x", "-i disk.img note.txt", true},
        {"-x", "-l disk.img", true},
        {"-s", "-i disk.img note.txt", true},
        {"-s", "-l disk.img", false},
    };
    const std::string program = KELVANE_BINARY;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.holder) + " " + c.args);
        TempDir dir;
        write_file(dir / "disk.img", ImageBuilder(geometry_1440k()).image());
        write_file(dir / "note.txt", pattern_bytes(100));
        // The lock is let go once the program has said that it waits, or
        // once it has ended without waiting.
        const ProgramResult r =
            run_shell("cd " + sh_quote(dir.str()) + " && exec 9<disk.img && flock " + c.holder + " 9 && { " +
                      sh_quote(program) + " " + c.args +
                      " >out 2>err 9<&- & } && for i in $(seq 3000); do grep -q waiting err 2>/dev/null && break; "
                      "kill -0 $! 2>/dev/null || break; sleep 0.01; done; flock -u 9; wait $!");
        EXPECT_EQ(r.exit_code, 0) << text_of(read_file(dir / "err"));
        EXPECT_EQ(text_of(read_file(dir / "err")), c.waits ? "waiting for another process to release disk.img\n" : "");
    }
}
