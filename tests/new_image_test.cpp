// The table of creatable formats, the boot sector built for each, and the
// blank image file written from it.
#include "inject/new_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "image_builder.h"
#include "inject/boot_code.h"
#include "run_program.h"
#include "temp_dir.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift, because 0x8000 or more shifted by 16 does not fit a
// signed 32-bit int.
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }

// One format as the program must make it: the five numbers of the table and
// everything that follows from them, written out independently here.
struct Format {
    std::uint16_t key;
    int tracks, sectors_per_track, heads, sectors_per_fat;
    int per_cluster, root_entries, total_sectors, media;
    // For key 144, blank_bytes is the boot sector, 18 FAT sectors, 14 of root directory and four
    // more, 37 * 512 = 18944; volume_bytes is 2880 * 512 = 1474560; cylinder_bytes is 18 * 2 * 512
    // = 18432. A blank file is thus far shorter than the volume it describes.
    std::uint32_t blank_bytes, volume_bytes, cylinder_bytes;
};

// Rows stand in the order of disk_types, so a format added there needs its row here at the same
// place. Keys 120 and 12 share one geometry, as do 144 and 14.
const Format formats[] = {
    {160, 40, 8, 1, 1, 2, 112, 320, 0xFD, 7168, 163840, 4096},
    {180, 40, 9, 1, 1, 2, 112, 360, 0xFD, 7168, 184320, 4608},
    {200, 40, 10, 1, 1, 2, 112, 400, 0xFD, 7168, 204800, 5120},
    {205, 41, 10, 1, 1, 2, 112, 410, 0xFD, 7168, 209920, 5120},
    {320, 40, 8, 2, 1, 2, 112, 640, 0xFD, 7168, 327680, 8192},
    {360, 40, 9, 2, 2, 2, 112, 720, 0xFD, 8192, 368640, 9216},
    {400, 40, 10, 2, 2, 2, 112, 800, 0xFD, 8192, 409600, 10240},
    {410, 41, 10, 2, 2, 2, 112, 820, 0xFD, 8192, 419840, 10240},
    {720, 80, 9, 2, 3, 2, 112, 1440, 0xF9, 9216, 737280, 9216},
    {800, 80, 10, 2, 3, 2, 112, 1600, 0xF9, 9216, 819200, 10240},
    {820, 82, 10, 2, 3, 2, 112, 1640, 0xF9, 9216, 839680, 10240},
    {120, 80, 15, 2, 7, 1, 224, 2400, 0xF9, 16896, 1228800, 15360},
    {12, 80, 15, 2, 7, 1, 224, 2400, 0xF9, 16896, 1228800, 15360},
    {144, 80, 18, 2, 9, 1, 224, 2880, 0xF0, 18944, 1474560, 18432},
    {14, 80, 18, 2, 9, 1, 224, 2880, 0xF0, 18944, 1474560, 18432},
    {148, 82, 18, 2, 9, 1, 224, 2952, 0xF0, 18944, 1511424, 18432},
    {16, 80, 20, 2, 10, 1, 224, 3200, 0xF0, 19968, 1638400, 20480},
    {164, 82, 20, 2, 10, 1, 224, 3280, 0xF0, 19968, 1679360, 20480},
    {168, 80, 21, 2, 10, 1, 224, 3360, 0xF0, 19968, 1720320, 21504},
    {172, 82, 21, 2, 10, 1, 224, 3444, 0xF0, 19968, 1763328, 21504},
    {288, 80, 36, 2, 9, 2, 240, 5760, 0xF0, 19456, 2949120, 36864},
};

// gtest finds this through the argument's namespace and prints -F144 in a failure instead of the
// raw bytes of the struct.
void PrintTo(const Format& f, std::ostream* os) { *os << "-F" << f.key; }

class EveryFormat : public testing::TestWithParam<Format> {};

// gtest allows only letters, digits and underscores in these names and wants them distinct, which
// the keys are.
std::string format_name(const testing::TestParamInfo<Format>& info) { return "F" + std::to_string(info.param.key); }

TEST(DiskTypes, TableHoldsTheTwentyOneFormatsInOrder) {
    // The loop indexes formats up to disk_type_count, so unequal lengths must stop the test before
    // it.
    ASSERT_EQ(disk_type_count, static_cast<int>(std::size(formats)));
    for (int i = 0; i < disk_type_count; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(disk_types[i].key, formats[i].key);
    }
}

TEST_P(EveryFormat, LookupGivesTheRowOfItsKey) {
    const Format& f = GetParam();
    const DiskType t = lookup_disk_type(std::to_string(f.key).c_str());
    EXPECT_EQ(t.key, f.key);
    EXPECT_EQ(t.tracks, f.tracks);
    EXPECT_EQ(t.sectors_per_track, f.sectors_per_track);
    EXPECT_EQ(t.heads, f.heads);
    EXPECT_EQ(t.sectors_per_fat, f.sectors_per_fat);
}

// The boot sector of a new image as mtools reads it, field by field.
TEST_P(EveryFormat, BootSectorAsMinfoReadsIt) {
    REQUIRE_TOOL("minfo");
    const Format& f = GetParam();
    const DiskType t = lookup_disk_type(std::to_string(f.key).c_str());
    TempDir dir;
    const std::string path = dir / "blank.img";
    capture([&] { create_blank_image(path, t); });
    // MTOOLS_SKIP_CHECK turns off most of the sanity checks of mtools; the file holds only the
    // start of the volume that its boot sector describes.
    const ProgramResult r = run_shell("MTOOLS_SKIP_CHECK=1 minfo -i '" + path + "' ::");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    char media[48];
    std::snprintf(media, sizeof media, "media descriptor byte: 0x%x", f.media);
    // The newline added to the search text fixes the end of the value: without it "sectors per
    // fat: 1" would also be found in a line that says 10.
    for (const std::string& line :
         {std::string("banner:\"TARNHOLM\""), std::string("sector size: 512 bytes"),
          "cluster size: " + std::to_string(f.per_cluster) + " sectors", std::string("reserved (boot) sectors: 1"),
          std::string("fats: 2"), "max available root directory slots: " + std::to_string(f.root_entries),
          "small size: " + std::to_string(f.total_sectors) + " sectors", std::string(media),
          "sectors per fat: " + std::to_string(f.sectors_per_fat),
          "sectors per track: " + std::to_string(f.sectors_per_track), "heads: " + std::to_string(f.heads),
          std::string("hidden sectors: 0"), std::string("physical drive id: 0x0"), std::string("dos4=0x29"),
          std::string("disk label=\"           \""), std::string("disk type=\"FAT12   \"")})
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    // Where the boot code goes, not what it is, and the signature after it.
    const std::vector<std::uint8_t> s = read_file(path);
    ASSERT_GE(s.size(), 512u);
    // Offset 62 follows the fields of a FAT12 boot sector, which leaves 448 bytes for code before
    // the signature at 510.
    EXPECT_TRUE(std::equal(boot_code, boot_code + boot_code_size, s.begin() + 62));
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
}

// The blank file, byte by byte, and the volume the program then sees in it.
TEST_P(EveryFormat, BlankImageFile) {
    const Format& f = GetParam();
    // The boot sector is built again below and compared with the one in the file. Both carry a
    // serial number, so without a fixed seed the clock could change it between the two.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const DiskType t = lookup_disk_type(std::to_string(f.key).c_str());
    TempDir dir;
    const std::string path = dir / "blank.img";
    const Captured c = capture([&] { create_blank_image(path, t); });
    char type_line[32];
    std::snprintf(type_line, sizeof type_line, "TYPE : %X\n", f.media);
    EXPECT_EQ(c.out, type_line);
    EXPECT_EQ(c.err, "");

    const std::vector<std::uint8_t> img = read_file(path);
    ASSERT_EQ(img.size(), f.blank_bytes);
    const auto boot = build_boot_sector(t);
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), img.begin())) << "boot sector differs";
    const std::size_t fat_bytes = f.sectors_per_fat * 512u;
    for (int copy = 0; copy < 2; ++copy) {
        const std::size_t at = 512 + copy * fat_bytes;
        // Three bytes hold the first two 12-bit entries, which belong to no cluster: F0 FF FF
        // reads as 0xFF0 and 0xFFF. The zeros after them mean free clusters.
        EXPECT_EQ(img[at], f.media) << "FAT copy " << copy;
        EXPECT_EQ(img[at + 1], 0xFF);
        EXPECT_EQ(img[at + 2], 0xFF);
        for (std::size_t i = 3; i < fat_bytes; ++i) ASSERT_EQ(img[at + i], 0) << "FAT copy " << copy << " byte " << i;
    }
    for (std::size_t i = 512 + 2 * fat_bytes; i < img.size(); ++i) ASSERT_EQ(img[i], 0) << "byte " << i;

    UnitImage opened(img);
    ASSERT_EQ(opened.open(), OpenFault::none);
    EXPECT_EQ(opened.file().header_offset(), 0u);
    EXPECT_EQ(opened.volume().geometry.cylinder_bytes, f.cylinder_bytes);
    // The size follows the boot sector, not the length of the file: 1474560 against 18944 bytes
    // for key 144.
    EXPECT_EQ(load_fat(opened.volume()), f.volume_bytes);
    // For key 144 this is 1 + 18 + 224 * 32 / 512 = 33 sectors, which leaves 2847 clusters of one
    // sector, 1457664 bytes. Dividing by per_cluster and multiplying again counts whole clusters
    // only.
    const std::uint32_t system_sectors = 1 + 2 * f.sectors_per_fat + f.root_entries * 32 / 512;
    EXPECT_EQ(free_bytes(opened.volume()), (f.total_sectors - system_sectors) / f.per_cluster * f.per_cluster * 512u);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, testing::ValuesIn(formats), format_name);

// "0144" is decimal 144, not octal; a leading blank or plus sign is skipped, and reading stops at
// the first character that is no digit.
TEST(DiskTypes, KeysAreReadAsAtoiReadsThem) {
    struct Case {
        const char* text;
        std::uint16_t key;
    } cases[] = {{"144", 144}, {"14", 14}, {"0144", 144}, {" 720", 720}, {"+360", 360}, {"288XYZ", 288}, {"12", 12}};
    for (const Case& c : cases) EXPECT_EQ(lookup_disk_type(c.text).key, c.key) << '"' << c.text << '"';
}

// "1440" is read whole, not as 144 with a digit left over, and text without digits counts as 0,
// which is no key. The message goes to standard output.
TEST(DiskTypes, UnknownKeysEndTheRun) {
    for (const char* text : {"1440", "0", "", "ABC", "-144", "99999999999"})
        EXPECT_EQ(fatal_error_of([&] { lookup_disk_type(text); }),
                  (FatalError{1, "Bad disk type\n", MessageStream::out}))
            << '"' << text << '"';
}

TEST(DiskTypes, RepeatedGeometriesGiveTheSameBootSector) {
    // The serial number is among the bytes compared, so it has to come from a fixed seed.
    setenv("SOURCE_DATE_EPOCH", "1", 1);
    for (auto [a, b] : {std::pair{"144", "14"}, std::pair{"120", "12"}}) {
        DiskType ta = lookup_disk_type(a), tb = lookup_disk_type(b);
        EXPECT_EQ(build_boot_sector(ta), build_boot_sector(tb)) << a << " and " << b;
    }
}

TEST(SerialNumber, FixedSeedMakesItRepeatableAndEachHalfFifteenBits) {
    for (const char* seed : {"0", "1", "1700000000", "4294967295"}) {
        setenv("SOURCE_DATE_EPOCH", seed, 1);
        const std::uint32_t first = new_serial_number();
        // Asking twice shows that the seed is applied anew at the call; a generator left running
        // would go on to its next number.
        EXPECT_EQ(new_serial_number(), first) << seed;
        EXPECT_LE(first >> 16, 0x7FFFu) << seed;
        EXPECT_LE(first & 0xFFFF, 0x7FFFu) << seed;
        const auto s = build_boot_sector(lookup_disk_type("144"));
        EXPECT_EQ(le32(&s[39]), first) << "the serial number goes to offsets 39..42";
    }
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::uint32_t a = new_serial_number();
    setenv("SOURCE_DATE_EPOCH", "1700000001", 1);
    EXPECT_NE(new_serial_number(), a) << "the seed must change the serial number";
}

// Text that is no number leaves the seed to the clock, like no variable at all.
TEST(SerialNumber, SeedThatIsNoNumberFallsBackToTheTime) {
    // "12x" and "0x10" are refused as a whole, unlike the format keys, where leading digits count.
    for (const char* bad : {"", "12x", "abc", "0x10"}) {
        // The clock is the seed here, so the two numbers are comparable only when taken within the
        // same second. If the second changes, the attempt is dropped and made again, five at most.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t before = std::time(nullptr);
            unsetenv("SOURCE_DATE_EPOCH");
            const std::uint32_t from_clock = new_serial_number();
            setenv("SOURCE_DATE_EPOCH", bad, 1);
            const std::uint32_t from_bad = new_serial_number();
            if (std::time(nullptr) != before) continue;  // the second changed in between
            EXPECT_EQ(from_bad, from_clock) << '"' << bad << '"';
            break;
        }
    }
}

TEST(BlankImage, SameSeedGivesTheSameFileByteForByte) {
    setenv("SOURCE_DATE_EPOCH", "1234567890", 1);
    TempDir dir;
    const DiskType t = lookup_disk_type("288");
    capture([&] {
        create_blank_image(dir / "a.img", t);
        create_blank_image(dir / "b.img", t);
    });
    EXPECT_EQ(read_file(dir / "a.img"), read_file(dir / "b.img"));
}

}  // namespace
