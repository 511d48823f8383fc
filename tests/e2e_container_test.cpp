// ImageDisk and Teledisk files, opened by every reading command as a user
// runs them: against the raw images that libdsk's dsktrans wrote them from,
// and on files of the tests' container builder (interleave, fill records,
// mixed sector sizes, missing and bad sectors, damaged files). Injection into
// any container the program does not write is refused, the file untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_builder.h"
#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

void shell_in(const std::string& dir, const std::string& script) {
    const ProgramResult r =
        run_shell("cd " + sh_quote(dir) + " && export MTOOLS_SKIP_CHECK=1 TZ=UTC && set -e\n" + script);
    ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
}

// The output of a listing from the line after "image file : NAME  " on: the
// label line's rest, the entries and the summary.
std::string after_image_name(const std::string& out) {
    const std::size_t at = out.find("image file : ");
    if (at == std::string::npos) return out;
    const std::size_t label = out.find("  ", at + 13);
    return label == std::string::npos ? out : out.substr(label);
}

std::map<std::string, std::vector<std::uint8_t>> file_bytes(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& [path, node] : read_tree(root))
        if (!node.directory) files[path] = node.bytes;
    return files;
}

std::string dos_name(const std::string& name) { return program_host_name(name); }

// ---- dsktrans's containers against their raw images ----------------------------

struct FormatCase {
    const char* key;        // the -F value of the new image
    const char* container;  // dsktrans -otype
};

class DsktransFormats : public testing::TestWithParam<FormatCase> {};

// The key of the 1.232 MB form of 1024-byte sectors among the cases.
constexpr const char* pc98_form = "1232";

// A new image of each format (and the 1.232 MB form of 1024-byte sectors,
// made by mkfs.fat) with files in a subdirectory, written as an ImageDisk
// and a Teledisk file by dsktrans: the listing and the extracted tree of the
// container equal those of the raw image, and the extracted files are the
// host files that went in.
TEST_P(DsktransFormats, ListingAndTreeEqualTheRawImage) {
    const FormatCase c = GetParam();
    // Under Wine one case is enough to show the container opens there.
    if (testing_windows_host() && (std::string(c.key) != "144" || std::string(c.container) != "imd"))
        GTEST_SKIP() << "one ImageDisk case runs under Wine";
    REQUIRE_TOOL("dsktrans");
    REQUIRE_TOOL("mcopy");
    TempDir d;
    write_file(d / "DATA.BIN", pattern_bytes(23456, 7));
    write_file(d / "NOTE.TXT", pattern_bytes(700, 3));
    if (std::string(c.key) == pc98_form) {
        // The PC-98 form has no -F of its own: 77 cylinders of 2 tracks of 8
        // sectors of 1024 bytes, made by mkfs.fat.
        REQUIRE_TOOL("mkfs.fat");
        shell_in(d.str(), "mkfs.fat -C -S 1024 -s 1 -f 2 -r 192 -h 0 -g 2/8 DISK.IMG 1232 >/dev/null\n"
                          "mcopy -i DISK.IMG DATA.BIN ::DATA.BIN");
    } else {
        const ProgramResult made = run_kelvane(
            {"-i", program_path(d / "DISK.IMG"), program_path(d / "DATA.BIN"), std::string("-F") + c.key}, "",
            d.str());
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }
    shell_in(d.str(), "mmd -i DISK.IMG ::SUB && mcopy -i DISK.IMG NOTE.TXT ::SUB/NOTE.TXT\n"
                      "dsktrans -itype raw -otype " + std::string(c.container) +
                          " DISK.IMG DISK.CNT >/dev/null 2>&1");

    const ProgramResult raw_list = run_kelvane({"-l", program_path(d / "DISK.IMG")});
    const ProgramResult list = run_kelvane({"-l", program_path(d / "DISK.CNT")});
    ASSERT_EQ(raw_list.exit_code, 0) << raw_list.err;
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_NE(raw_list.out.find("SUB\\NOTE.TXT"), std::string::npos) << raw_list.out;
    EXPECT_EQ(after_image_name(list.out), after_image_name(raw_list.out));

    fs::create_directories(d.path / "from_raw");
    fs::create_directories(d.path / "from_cnt");
    const ProgramResult raw_x =
        run_kelvane({"-x", program_path(d / "DISK.IMG"), program_output_dir(d / "from_raw")});
    const ProgramResult x = run_kelvane({"-x", program_path(d / "DISK.CNT"), program_output_dir(d / "from_cnt")});
    ASSERT_EQ(raw_x.exit_code, 0) << raw_x.err;
    EXPECT_EQ(x.exit_code, 0) << x.err;
    const auto from_cnt = file_bytes(d.path / "from_cnt");
    EXPECT_EQ(from_cnt, file_bytes(d.path / "from_raw"));
    EXPECT_EQ(from_cnt.at("DATA.BIN"), pattern_bytes(23456, 7));
    EXPECT_EQ(from_cnt.at(dos_name("SUB") + "/NOTE.TXT"), pattern_bytes(700, 3));
}

std::vector<FormatCase> every_format() {
    std::vector<FormatCase> cases;
    for (const char* key : {"160", "180", "200", "205", "320", "360", "400", "410", "720", "800", "820", "120",
                            "12", "144", "14", "148", "16", "164", "168", "172", "288"})
        for (const char* container : {"imd", "tele"}) cases.push_back({key, container});
    for (const char* container : {"imd", "tele"}) cases.push_back({pc98_form, container});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryNewImageFormat, DsktransFormats, testing::ValuesIn(every_format()),
                         [](const testing::TestParamInfo<FormatCase>& param_info) {
                             return std::string(param_info.param.container) + "_F" + param_info.param.key;
                         });

// ---- Containers of the tests' builder ---------------------------------------------

enum class Form { imagedisk, teledisk };

// A 360 KB volume (9 sectors of 512 bytes, 2 heads, 40 cylinders) with a few
// files, as tracks: sectors stored in an interleaved order, every sector of
// one repeated byte as a fill record (ImageDisk 02) or a repeated pattern
// (Teledisk), and on cylinder 1 head 1 an extra sector of another size that
// is no part of the volume.
struct BuiltDisk {
    std::vector<std::uint8_t> raw;
    std::vector<BuiltTrack> tracks;
    std::uint16_t first_b_cluster = 0;  // of B.BIN
};

BuiltDisk build_disk() {
    ImageBuilder b(geometry_360k());
    b.add_file(ImageBuilder::root, "A.BIN", pattern_bytes(3000, 11));
    const std::uint16_t b_first = b.add_file(ImageBuilder::root, "B.BIN", pattern_bytes(5000, 12));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "C.TXT", pattern_bytes(1500, 13));
    BuiltDisk disk;
    disk.raw = b.image();
    disk.first_b_cluster = b_first;
    const std::vector<std::uint8_t> interleave{1, 6, 2, 7, 3, 8, 4, 9, 5};
    for (std::uint8_t c = 0; c < 40; ++c) {
        for (std::uint8_t h = 0; h < 2; ++h) {
            BuiltTrack t;
            t.cylinder = c;
            t.head = h;
            for (std::uint8_t n : interleave) {
                BuiltSector s;
                s.number = n;
                const std::size_t at = ((c * 2u + h) * 9u + (n - 1u)) * 512u;
                s.data.assign(disk.raw.begin() + static_cast<std::ptrdiff_t>(at),
                              disk.raw.begin() + static_cast<std::ptrdiff_t>(at + 512));
                if (std::all_of(s.data.begin(), s.data.end(), [&](std::uint8_t v) { return v == s.data[0]; })) {
                    s.imagedisk_record = 2;
                    s.teledisk_encoding = 1;
                }
                t.sectors.push_back(s);
            }
            // A sector of another size beside the volume's, numbered far
            // off, on a track other than the first (whose sectors give the
            // geometry).
            if (c == 1 && h == 1) {
                BuiltSector odd;
                odd.number = 0x41;
                odd.data.assign(256, 0x5A);
                t.sectors.insert(t.sectors.begin() + 4, odd);
                t.size_table = true;
            }
            disk.tracks.push_back(t);
        }
    }
    return disk;
}

// Where a sector of the 360 KB volume lies; its data clusters are 2 sectors
// from sector 12 on.
struct SectorAddress {
    unsigned cylinder, head, number;
};
SectorAddress address_of_sector(unsigned linear) { return {linear / 18, linear / 9 % 2, linear % 9 + 1}; }
unsigned first_sector_of(std::uint16_t cluster) { return 12 + (cluster - 2u) * 2u; }

BuiltSector& sector_at(BuiltDisk& disk, SectorAddress a) {
    for (BuiltTrack& t : disk.tracks)
        if (t.cylinder == a.cylinder && t.head == a.head)
            for (BuiltSector& s : t.sectors)
                if (s.number == a.number && s.data.size() == 512) return s;
    throw std::runtime_error("no such sector");
}

std::vector<std::uint8_t> write_form(const BuiltDisk& disk, Form form) {
    return form == Form::imagedisk ? build_imagedisk(disk.tracks) : build_teledisk(disk.tracks, true);
}

const char* form_description(Form form) { return form == Form::imagedisk ? "an ImageDisk file" : "a Teledisk file"; }

class BuiltContainer : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (testing_windows_host()) GTEST_SKIP() << "the Wine stage runs one ImageDisk case of dsktrans";
    }
    TempDir d;
    std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_file(d / name, bytes);
        return program_path(d / name);
    }
};

// Interleaved tracks, fill records and a sector of another size read as the
// raw volume: the same listing, and the files extracted whole.
TEST_P(BuiltContainer, ReadsAsTheRawVolume) {
    const BuiltDisk disk = build_disk();
    const std::string raw = put("DISK.IMG", disk.raw);
    const std::string container = put("DISK.CNT", write_form(disk, GetParam()));
    const ProgramResult raw_list = run_kelvane({"-l", raw});
    const ProgramResult list = run_kelvane({"-l", container});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(after_image_name(list.out), after_image_name(raw_list.out));

    fs::create_directories(d.path / "out");
    const ProgramResult x = run_kelvane({"-x", container, program_output_dir(d / "out")});
    EXPECT_EQ(x.exit_code, 0) << x.err;
    const auto files = file_bytes(d.path / "out");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("A.BIN"), pattern_bytes(3000, 11));
    EXPECT_EQ(files.at("B.BIN"), pattern_bytes(5000, 12));
    EXPECT_EQ(files.at(dos_name("SUB") + "/C.TXT"), pattern_bytes(1500, 13));
}

// A sector the file has no copy of ends the image when a file needs it: the
// message names the image and the sector, the files before it are
// extracted, and in a run over several images the next image is read. A
// file whose clusters lie near it but not on it is read whole.
TEST_P(BuiltContainer, MissingSectorEndsTheImageWithItsName) {
    BuiltDisk disk = build_disk();
    // The last sector of B.BIN's third cluster.
    const SectorAddress a = address_of_sector(first_sector_of(static_cast<std::uint16_t>(disk.first_b_cluster + 2)) + 1);
    BuiltSector& s = sector_at(disk, a);
    s.imagedisk_record = 0;
    s.teledisk_flags = 0x20;
    fs::create_directories(d.path / "images");
    const std::string container = put("images/bad.cnt", write_form(disk, GetParam()));
    put("images/good.img", disk.raw);
    const std::string expected = "Error in image file " + program_path_shown(d / "images/bad.cnt") + ": cylinder " +
                                 std::to_string(a.cylinder) + ", head " + std::to_string(a.head) + ", sector " +
                                 std::to_string(a.number) + " is not in " + form_description(GetParam()) + "\n";

    const ProgramResult list = run_kelvane({"-l", container});
    EXPECT_EQ(list.exit_code, 0) << list.err;

    fs::create_directories(d.path / "one");
    const ProgramResult one = run_kelvane({"-e", container, program_output_dir(d / "one")});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(one.err, expected);
    EXPECT_EQ(read_file(d / "one/A.BIN"), pattern_bytes(3000, 11));

    fs::create_directories(d.path / "two");
    const ProgramResult batch =
        run_kelvane({"-oe", program_path(d / "images/*"), program_output_dir(d / "two"), "*.BIN"});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_NE(batch.err.find(expected), std::string::npos) << batch.err;
    EXPECT_NE(batch.out.find("image file : " + program_path_shown(d / "images/good.img")), std::string::npos)
        << batch.out;
    EXPECT_EQ(read_file(d / "two/B.BIN"), pattern_bytes(5000, 12));
}

// A sector read with a data error is used as read and named once in a
// warning; the run succeeds.
TEST_P(BuiltContainer, DataErrorSectorIsUsedAndNamed) {
    BuiltDisk disk = build_disk();
    const SectorAddress a = address_of_sector(first_sector_of(disk.first_b_cluster));
    BuiltSector& s = sector_at(disk, a);
    s.imagedisk_record = s.imagedisk_record == 2 ? 6 : 5;
    s.teledisk_flags = 0x02;
    const std::string container = put("weak.cnt", write_form(disk, GetParam()));
    fs::create_directories(d.path / "out");
    const ProgramResult x = run_kelvane({"-e", container, program_output_dir(d / "out"), "B.BIN"});
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(x.err, "warning: " + program_path_shown(d / "weak.cnt") + ": cylinder " + std::to_string(a.cylinder) +
                         ", head " + std::to_string(a.head) + ", sector " + std::to_string(a.number) +
                         " was read with a data error, used as read\n");
    EXPECT_EQ(read_file(d / "out/B.BIN"), pattern_bytes(5000, 12));
}

// A missing sector of the root directory ends the listing with its name.
TEST_P(BuiltContainer, MissingRootSectorIsNamedOnListing) {
    BuiltDisk disk = build_disk();
    BuiltSector& s = sector_at(disk, {0, 0, 6});  // the root directory's first sector
    s.imagedisk_record = 0;
    s.teledisk_flags = 0x20;
    const std::string container = put("root.cnt", write_form(disk, GetParam()));
    const ProgramResult list = run_kelvane({"-l", container});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err, "Error in image file " + program_path_shown(d / "root.cnt") +
                            ": cylinder 0, head 0, sector 6 is not in " + form_description(GetParam()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(BothForms, BuiltContainer, testing::Values(Form::imagedisk, Form::teledisk),
                         [](const testing::TestParamInfo<Form>& param_info) {
                             return param_info.param == Form::imagedisk ? "imd" : "td0";
                         });

// Files that cannot be decoded are named with the reason, exit code 1, and
// a run over several images goes on.
TEST(BuiltContainerDamage, UndecodableFilesAreNamed) {
    if (testing_windows_host()) GTEST_SKIP() << "the Wine stage runs one ImageDisk case of dsktrans";
    TempDir d;
    const BuiltDisk disk = build_disk();
    std::vector<std::uint8_t> cut = build_imagedisk(disk.tracks);
    cut.resize(cut.size() - 100);
    // Teledisk's advanced compression: the same header with "td" and its
    // check value made again.
    std::vector<std::uint8_t> advanced = build_teledisk(disk.tracks);
    advanced[0] = 't';
    advanced[1] = 'd';
    const std::uint16_t check = teledisk_crc(advanced.data(), 10);
    advanced[10] = static_cast<std::uint8_t>(check);
    advanced[11] = static_cast<std::uint8_t>(check >> 8);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"cut.imd", cut, "an ImageDisk file that cannot be read: a record runs past the end of the file"},
        {"adv.td0", advanced, "a Teledisk file that cannot be read: Teledisk advanced compression is not supported"},
    };
    for (const Case& c : cases) {
        write_file(d / c.name, c.bytes);
        const ProgramResult r = run_kelvane({"-l", program_path(d / c.name)});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, "Error in image file " + program_path_shown(d / c.name) + ": " + c.reason + "\n");
    }
    write_file(d / "z.img", disk.raw);
    const ProgramResult batch = run_kelvane({"-l", program_path(d.str() + "/*")});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_NE(batch.out.find("image file : " + program_path_shown(d / "z.img") + "  no label\n"), std::string::npos)
        << batch.out;
}

// ---- Injection into containers -------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* make;  // a shell command from DISK.IMG to the container
    const char* tool;
    const char* description;
};

class RefusedInjection : public testing::TestWithParam<RefusedCase> {};

// Injection into a container the program reads but does not write is
// refused before anything is written: the message, exit code 1 and the file
// byte for byte as it was.
TEST_P(RefusedInjection, NothingIsWritten) {
    if (testing_windows_host()) GTEST_SKIP() << "the Wine stage runs one ImageDisk case of dsktrans";
    const RefusedCase c = GetParam();
    REQUIRE_TOOL(c.tool);
    REQUIRE_TOOL("mkfs.fat");
    TempDir d;
    shell_in(d.str(), "mkfs.fat -C DISK.IMG 720 >/dev/null\n" + std::string(c.make) + " >/dev/null 2>&1\ncp c c.before");
    write_file(d / "NEW.TXT", pattern_bytes(900, 5));
    for (const char* command : {"-i", "-it"}) {
        const ProgramResult r = run_kelvane({command, program_path(d / "c"), program_path(d / "NEW.TXT")});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.err, "can't inject into " + program_path(d / "c") + ": " + c.description +
                             ", convert it to a raw image first\n");
        const ProgramResult same = run_shell("cmp " + sh_quote(d / "c") + " " + sh_quote(d / "c.before"));
        EXPECT_EQ(same.exit_code, 0) << command << ": " << same.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryContainer, RefusedInjection,
    testing::Values(RefusedCase{"imd", "dsktrans -itype raw -otype imd DISK.IMG c", "dsktrans", "an ImageDisk file"},
                    RefusedCase{"td0", "dsktrans -itype raw -otype tele DISK.IMG c", "dsktrans", "a Teledisk file"},
                    RefusedCase{"dsk", "dsktrans -itype raw -otype dsk DISK.IMG c", "dsktrans", "a CPCEMU disk file"},
                    RefusedCase{"edsk", "dsktrans -itype raw -otype edsk DISK.IMG c", "dsktrans",
                                "an extended CPCEMU disk file"},
                    RefusedCase{"ldbs", "dsktrans -itype raw -otype ldbs DISK.IMG c", "dsktrans",
                                "a LibDsk block store"},
                    RefusedCase{"vpc", "qemu-img convert -f raw -O vpc DISK.IMG c", "qemu-img", "a Virtual PC disk"},
                    RefusedCase{"vdi", "qemu-img convert -f raw -O vdi DISK.IMG c", "qemu-img", "a VirtualBox disk"},
                    // DiskCopy 4.2: the 84-byte header, its last word 0x0100, then the disk.
                    RefusedCase{"dc42", "{ printf '\\004DISK'; head -c 77 /dev/zero; printf '\\001\\000'; cat DISK.IMG; } | tee c", "sh",
                                "an Apple DiskCopy file"}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
