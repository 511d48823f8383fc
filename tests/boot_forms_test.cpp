// Volumes that the jump-and-signature search passes over: parameter blocks
// behind any first bytes, any heads, 1024-byte sectors, the headers of other
// programs' containers, and DOS 1.x disks known by their media byte. What
// must still be refused is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_builder.h"
#include "unit_image.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t window_bytes = 16131;

std::vector<std::uint8_t> with_file(TestGeometry g) {
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(700));
    return b.image();
}

// The first bytes of a boot sector as other systems write them.
void set_start(std::vector<std::uint8_t>& v, std::initializer_list<std::uint8_t> bytes, bool signature) {
    std::copy(bytes.begin(), bytes.end(), v.begin());
    if (!signature) v[510] = v[511] = 0;
}

std::vector<std::uint8_t> e9_jump(TestGeometry g = geometry_1440k()) {
    std::vector<std::uint8_t> v = with_file(g);
    set_start(v, {0xE9, 0x3C, 0x00}, true);
    return v;
}

// A 1440 KB volume with an E9 jump and one boot sector field changed.
std::vector<std::uint8_t> e9_with(int offset, int width, unsigned value) {
    std::vector<std::uint8_t> v = e9_jump();
    for (int i = 0; i < width; ++i) v[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return v;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    return v;
}

std::vector<std::uint8_t> behind(std::vector<std::uint8_t> header, const std::vector<std::uint8_t>& volume) {
    header.insert(header.end(), volume.begin(), volume.end());
    return header;
}

// Apple DiskCopy 4.2's header: name, sizes, checksums, and 0x0100 at its end.
std::vector<std::uint8_t> diskcopy_header() {
    std::vector<std::uint8_t> h(84, 0);
    const char name[] = "-not a Macintosh disk-";
    h[0] = sizeof name - 1;
    std::memcpy(h.data() + 1, name, sizeof name - 1);
    h[0x50] = 0x02;  // format byte
    h[0x52] = 0x01;
    return h;
}

// Anex86's header: a zero word, the header size at 8, the sector size at 16.
std::vector<std::uint8_t> anex86_header(std::uint32_t sector_size) {
    std::vector<std::uint8_t> h(4096, 0);
    h[8 + 1] = 0x10;  // 4096
    h[16] = static_cast<std::uint8_t>(sector_size);
    h[17] = static_cast<std::uint8_t>(sector_size >> 8);
    return h;
}

struct WideCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    long expected_at;  // -1: not a disk image
    BootForm form = BootForm::parameter_block;
};

class WideSearch : public ::testing::TestWithParam<WideCase> {};

// Only files that the jump-and-signature search passes over are tried; the
// result is the same through the whole open.
TEST_P(WideSearch, FindsTheVolumeOrRefusesTheFile) {
    const WideCase& c = GetParam();
    const std::vector<std::uint8_t> file = c.make();
    const std::size_t n = std::min(file.size(), window_bytes);
    ASSERT_EQ(find_boot_sector(file.data(), n), -1) << "the plain search finds it already";
    const std::optional<WideBoot> found = find_wide_boot(file.data(), n, static_cast<long long>(file.size()));
    UnitImage image(file);
    OpenFault result = OpenFault::none;
    const Captured out = capture([&] { result = image.open(); });
    EXPECT_EQ(out.out, "");
    if (c.expected_at < 0) {
        EXPECT_FALSE(found.has_value());
        EXPECT_EQ(result, OpenFault::not_a_disk_image);
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at, static_cast<std::uint32_t>(c.expected_at));
    EXPECT_EQ(found->form, c.form);
    ASSERT_EQ(result, OpenFault::none);
    EXPECT_EQ(image.file().header_offset(), static_cast<std::uint32_t>(c.expected_at));
}

TestGeometry heads_of(std::uint16_t heads, std::uint16_t sectors_per_track) {
    TestGeometry g = geometry_1440k();
    g.heads = heads;
    g.sectors_per_track = sectors_per_track;
    return g;
}

TestGeometry fat16_volume() {
    TestGeometry g = geometry_1440k();
    g.total_sectors = 20000;
    g.sectors_per_cluster = 4;
    g.sectors_per_fat = 20;
    g.root_entries = 512;
    g.media = 0xF8;
    g.heads = 4;
    g.sectors_per_track = 32;
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideSearch,
    ::testing::Values(
        WideCase{"e9_jump", [] { return e9_jump(); }, 0},
        WideCase{"atari_branch_unsigned", [] {
                     std::vector<std::uint8_t> v = with_file(geometry_360k());
                     set_start(v, {0x60, 0x1C, 0x6D}, false);
                     return v;
                 },
                 0},
        WideCase{"no_jump_at_all", [] {
                     std::vector<std::uint8_t> v = with_file(geometry_1440k());
                     set_start(v, {0x00, 0x00, 0x00}, false);
                     return v;
                 },
                 0},
        // An EB jump, but more heads than the plain search takes.
        WideCase{"four_heads", [] { return with_file(heads_of(4, 18)); }, 0},
        WideCase{"sixty_four_heads", [] { return with_file(heads_of(64, 32)); }, 0},
        WideCase{"fat16_with_four_heads", [] { return with_file(fat16_volume()); }, 0},
        WideCase{"sectors_of_1024_bytes", [] { return with_file(geometry_1232k()); }, 0},
        WideCase{"behind_diskcopy_header", [] { return behind(diskcopy_header(), e9_jump()); }, 84},
        WideCase{"behind_anex86_header", [] { return behind(anex86_header(1024), with_file(geometry_1232k())); },
                 4096},
        // Near misses of each check: not a disk image.
        WideCase{"sector_size_256", [] { return e9_with(11, 2, 256); }, -1},
        WideCase{"sector_size_2048", [] { return e9_with(11, 2, 2048); }, -1},
        WideCase{"cluster_of_0_sectors", [] { return e9_with(13, 1, 0); }, -1},
        WideCase{"cluster_of_3_sectors", [] { return e9_with(13, 1, 3); }, -1},
        WideCase{"cluster_of_128_sectors", [] { return e9_with(13, 1, 128); }, -1},
        WideCase{"no_reserved_sectors", [] { return e9_with(14, 2, 0); }, -1},
        WideCase{"no_fats", [] { return e9_with(16, 1, 0); }, -1},
        WideCase{"three_fats", [] { return e9_with(16, 1, 3); }, -1},
        WideCase{"no_root_entries", [] { return e9_with(17, 2, 0); }, -1},
        WideCase{"no_sectors", [] { return e9_with(19, 2, 0); }, -1},
        WideCase{"system_area_larger_than_volume", [] { return e9_with(19, 2, 32); }, -1},
        WideCase{"no_fat_sectors", [] { return e9_with(22, 2, 0); }, -1},
        WideCase{"media_byte_f5", [] { return e9_with(21, 1, 0xF5); }, -1},
        WideCase{"media_byte_not_the_fats_first", [] { return e9_with(21, 1, 0xF9); }, -1},
        WideCase{"fat_second_byte_not_ff", [] { return e9_with(513, 1, 0x0F); }, -1},
        WideCase{"fat16_third_byte_not_ff",
                 [] {
                     std::vector<std::uint8_t> v = with_file(fat16_volume());
                     v[514] = 0x00;
                     return v;
                 },
                 -1},
        // A 1024-byte sector volume whose FAT would start at 1024 but holds
        // a 512-byte sector layout there.
        WideCase{"sector_size_1024_over_a_512_layout", [] { return e9_with(11, 2, 1024); }, -1},
        WideCase{"anex86_header_of_another_sector_size",
                 [] { return behind(anex86_header(256), with_file(geometry_1232k())); }, -1},
        // Behind a header of no known container the search keeps its rules.
        WideCase{"behind_an_unknown_header", [] { return behind(random_bytes(1000, 5), e9_jump()); }, -1},
        WideCase{"random_data", [] { return random_bytes(368640, 7); }, -1},
        WideCase{"zeros", [] { return std::vector<std::uint8_t>(368640, 0); }, -1}),
    CaseName());

// Random files of floppy sizes: the wider search takes none of them.
TEST(WideSearchRandomData, NoRandomFileIsTaken) {
    for (unsigned seed = 0; seed < 300; ++seed) {
        const std::vector<std::uint8_t> v = random_bytes(window_bytes, seed);
        EXPECT_FALSE(find_wide_boot(v.data(), v.size(), 368640).has_value()) << "seed " << seed;
    }
}

// A file that holds a boot sector the plain search takes is read as it always
// was, even where offset 0 holds a consistent block of another form.
TEST(WideSearchOrder, ThePlainSearchWinsWhereItFindsOne) {
    std::vector<std::uint8_t> v = e9_jump();
    v.resize(window_bytes + 2000);
    ImageBuilder plain(geometry_1440k());
    std::copy(plain.bytes().begin(), plain.bytes().begin() + 516, v.begin() + 700);
    UnitImage image(v);
    ASSERT_EQ(image.open(), OpenFault::none);
    EXPECT_EQ(image.file().header_offset(), 700u);
}

// Every check of the block, each on its own, against a block that passes.
TEST(ParameterBlock, EachCheckNamesItsFault) {
    struct Check {
        int offset, width;
        unsigned value;
        GeometryFault fault;
    };
    const Check checks[] = {
        {11, 2, 4096, GeometryFault::sector_size},  {13, 1, 6, GeometryFault::cluster_not_power_of_two},
        {16, 1, 3, GeometryFault::fat_count},       {17, 2, 0, GeometryFault::no_root_entries},
        {22, 2, 0, GeometryFault::no_fat_sectors},  {21, 1, 0xF7, GeometryFault::media_byte},
        {512, 1, 0xF8, GeometryFault::fat_start},   {14, 2, 0, GeometryFault::no_reserved_sectors},
        {19, 2, 0, GeometryFault::no_sectors},      {22, 2, 128, GeometryFault::fat_too_large},
    };
    const std::vector<std::uint8_t> good = e9_jump();
    ASSERT_EQ(check_parameter_block(good.data(), window_bytes), GeometryFault::ok);
    for (const Check& k : checks) {
        std::vector<std::uint8_t> v = good;
        for (int i = 0; i < k.width; ++i) v[k.offset + i] = static_cast<std::uint8_t>(k.value >> (8 * i));
        EXPECT_EQ(check_parameter_block(v.data(), window_bytes), k.fault) << "offset " << k.offset;
    }
    // A window that ends before the FAT's first bytes takes nothing.
    EXPECT_EQ(check_parameter_block(good.data(), 513), GeometryFault::fat_start);
}

// ---- DOS 1.x --------------------------------------------------------------

struct Dos1Layout {
    std::uint8_t media;
    TestGeometry geometry;
};

TestGeometry dos1_geometry(std::uint8_t media, std::uint8_t cluster, std::uint16_t root, std::uint16_t fat,
                           std::uint16_t track, std::uint16_t heads, std::uint16_t sectors) {
    TestGeometry g;
    g.media = media;
    g.sectors_per_cluster = cluster;
    g.root_entries = root;
    g.sectors_per_fat = fat;
    g.sectors_per_track = track;
    g.heads = heads;
    g.total_sectors = sectors;
    return g;
}

const Dos1Layout dos1_layouts[] = {
    {0xFE, dos1_geometry(0xFE, 1, 64, 1, 8, 1, 320)},
    {0xFC, dos1_geometry(0xFC, 1, 64, 2, 9, 1, 360)},
    {0xFF, dos1_geometry(0xFF, 2, 112, 1, 8, 2, 640)},
    {0xFD, dos1_geometry(0xFD, 2, 112, 2, 9, 2, 720)},
};

// A DOS 1.x disk: the builder's layout with its boot sector blanked, a file
// and a subdirectory in it.
std::vector<std::uint8_t> dos1_disk(const TestGeometry& g) {
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "COMMAND.COM", pattern_bytes(4959));
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(d, "IN.TXT", pattern_bytes(30));
    std::vector<std::uint8_t> v = b.image();
    std::fill(v.begin(), v.begin() + 512, 0xF6);
    return v;
}

TEST(Dos1MediaByte, EachFormatOpensWithTheGeometryOfItsMediaByte) {
    for (const Dos1Layout& l : dos1_layouts) {
        SCOPED_TRACE(testing::Message() << "media " << std::hex << int{l.media});
        const std::size_t track = std::size_t{l.geometry.sectors_per_track} * 512;
        std::vector<std::uint8_t> v = dos1_disk(l.geometry);
        // The whole file, and the file without its last track.
        for (const std::size_t cut : {std::size_t{0}, track}) {
            std::vector<std::uint8_t> file(v.begin(), v.end() - static_cast<long>(cut));
            UnitImage image(file);
            image.load();
            const VolumeGeometry& g = image.volume().geometry;
            EXPECT_EQ(g.params.media_descriptor, l.media);
            EXPECT_EQ(g.params.total_sectors, l.geometry.total_sectors);
            EXPECT_EQ(g.params.root_entries, l.geometry.root_entries);
            EXPECT_EQ(g.params.sectors_per_fat, l.geometry.sectors_per_fat);
            EXPECT_EQ(g.cluster_size, l.geometry.sectors_per_cluster * 512u);
            EXPECT_EQ(g.cylinder_bytes, track * l.geometry.heads);
            ASSERT_TRUE(image.volume().root.bytes.size() >= 32);
            EXPECT_EQ(std::string(image.volume().root.bytes.begin(), image.volume().root.bytes.begin() + 11),
                      "COMMAND COM");
        }
    }
}

TEST(Dos1MediaByte, NearMissesAreNotDiskImages) {
    for (const Dos1Layout& l : dos1_layouts) {
        SCOPED_TRACE(testing::Message() << "media " << std::hex << int{l.media});
        const std::size_t track = std::size_t{l.geometry.sectors_per_track} * 512;
        const std::vector<std::uint8_t> v = dos1_disk(l.geometry);
        const std::size_t root = 512 + 2u * l.geometry.sectors_per_fat * 512;
        const std::vector<std::pair<const char*, std::function<void(std::vector<std::uint8_t>&)>>> misses = {
            {"more than the last track missing", [&](auto& f) { f.resize(f.size() - track - 512); }},
            {"a sector longer", [&](auto& f) { f.resize(f.size() + 512); }},
            {"second FAT byte not FF", [](auto& f) { f[513] = 0xF0; }},
            {"third FAT byte not FF", [](auto& f) { f[514] = 0x00; }},
            {"a name of control characters in the root", [&](auto& f) { f[root + 32 * 5] = 0x01; }},
            {"a lower-case name in the root", [&](auto& f) { f[root + 1] = 'o'; }},
            {"an attribute bit no entry has", [&](auto& f) { f[root + 11] = 0x80; }},
        };
        for (const auto& [what, change] : misses) {
            std::vector<std::uint8_t> f = v;
            change(f);
            UnitImage image(f);
            EXPECT_EQ(image.open(), OpenFault::not_a_disk_image) << what;
        }
    }
}

// A media byte outside the table names no geometry.
TEST(Dos1MediaByte, AnUnknownMediaByteIsNoDos1Disk) {
    std::vector<std::uint8_t> v = dos1_disk(dos1_layouts[3].geometry);
    v[512] = 0xFB;
    UnitImage image(v);
    EXPECT_EQ(image.open(), OpenFault::not_a_disk_image);
}

// ---- Container headers ------------------------------------------------------

TEST(ContainerOffsets, HeadersNameWhereTheirVolumeStarts) {
    std::vector<std::uint8_t> vdi(0x200, 0);
    std::memcpy(vdi.data(), "<<< Oracle VM VirtualBox Disk Image >>>\n", 40);
    vdi[0x40] = 0x7F;
    vdi[0x41] = 0x10;
    vdi[0x42] = 0xDA;
    vdi[0x43] = 0xBE;
    vdi[0x159] = 0x04;  // 0x400
    std::vector<std::uint8_t> window = vdi;
    window.resize(window_bytes, 0);
    EXPECT_EQ(container_volume_offsets(window.data(), window.size()), std::vector<std::uint32_t>{0x400});
    window[0x43] = 0xBF;
    EXPECT_TRUE(container_volume_offsets(window.data(), window.size()).empty());

    std::vector<std::uint8_t> dc = diskcopy_header();
    dc.resize(window_bytes, 0);
    EXPECT_EQ(container_volume_offsets(dc.data(), dc.size()), std::vector<std::uint32_t>{84});
    // A header cut by the end of the window names nothing.
    EXPECT_TRUE(container_volume_offsets(dc.data(), 83).empty());
    std::vector<std::uint8_t> fdi = anex86_header(512);
    fdi.resize(window_bytes, 1);
    EXPECT_EQ(container_volume_offsets(fdi.data(), fdi.size()), std::vector<std::uint32_t>{4096});
    EXPECT_TRUE(container_volume_offsets(fdi.data(), 4096).empty()) << "the volume must start inside the window";
}

}  // namespace
