#include "seed_images.h"

#include <algorithm>

#include "container_builder.h"
#include "image_builder.h"

const std::vector<std::string> fuzz_targets = {"list", "extract", "inject", "cli", "container"};

namespace {

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// 48 sectors of one-sector clusters, 16 root entries, one FAT sector: 24 KB.
TestGeometry tiny() {
    TestGeometry g;
    g.sectors_per_cluster = 1;
    g.root_entries = 16;
    g.total_sectors = 48;
    g.media = 0xF8;
    g.sectors_per_fat = 1;
    g.sectors_per_track = 8;
    g.heads = 2;
    return g;
}

std::vector<std::uint8_t> raw_entry(const std::string& name11, std::uint8_t attributes, std::uint16_t cluster,
                                    std::uint32_t size) {
    std::vector<std::uint8_t> e = ImageBuilder::make_entry("X", attributes, cluster, size);
    for (std::size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    return e;
}

// A label, files of one and of several clusters, an empty file, a deleted
// entry, a long-name piece, and two levels of subdirectories.
ImageBuilder tree(TestGeometry g = tiny()) {
    ImageBuilder b(g);
    b.set_label("FUZZ DISK");
    b.add_file(ImageBuilder::root, "README.TXT", text("A small disk for the fuzz targets.\r\n"));
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(3 * b.cluster_size() - 100, 5));
    b.add_file(ImageBuilder::root, "EMPTY", {});
    b.add_entry(ImageBuilder::root, raw_entry("\xE5"
                                              "ONE    TXT",
                                              0x20, 0, 10));
    b.add_entry(ImageBuilder::root, raw_entry(std::string("Al\0o\0n\0g\0\0\0", 11), 0x0F, 0, 0));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "A.TXT", text("in SUB\r\n"));
    const std::uint16_t deep = b.add_dir(sub, "DEEP.DIR");
    b.add_file(deep, "FILE.TXT", pattern_bytes(700, 7));
    b.add_file(ImageBuilder::root, "LAST.DOC", text("last\r\n"));
    // A long name (with a character past ASCII) and a name in the code page.
    b.add_long_name(ImageBuilder::root, u"A long name \u00e9t\u00e9.txt", "ALONGN~1.TXT");
    b.add_file(ImageBuilder::root, "ALONGN~1.TXT", text("long\r\n"));
    b.add_file(ImageBuilder::root, "CAF\x90.TXT", text("caf\x82\r\n"));
    return b;
}

// Chains and directories that a damaged disk has: loops, links out of the
// volume, a size past the chain, a directory pointing at its parent and one
// shared by two entries.
ImageBuilder damaged() {
    ImageBuilder b(tiny());
    b.add_file_at(ImageBuilder::root, "LOOP.BIN", pattern_bytes(3 * 512, 9), {10, 11, 12});
    b.set_fat(12, 10);
    b.add_entry(ImageBuilder::root, raw_entry("SHORT   BIN", 0x20, 20, 40000));
    b.set_fat(20, 0xFFF);
    b.add_entry(ImageBuilder::root, raw_entry("OUTSIDE BIN", 0x20, 21, 2000));
    b.set_fat(21, 0xF00);
    b.add_entry(ImageBuilder::root, raw_entry("HUGE    BIN", 0x20, 0, 0xFFFFFFF0u));
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "UP");
    b.add_entry(d, raw_entry("BACK       ", 0x10, d, 0));
    b.add_entry(ImageBuilder::root, raw_entry("TWIN       ", 0x10, d, 0));
    b.add_entry(ImageBuilder::root, raw_entry("NOWHERE    ", 0x10, 0, 0));
    b.add_entry(ImageBuilder::root, raw_entry("A\x01"
                                              "B\x1B"
                                              "[2J TXT",
                                              0x20, 0, 1));
    const std::uint16_t looping = b.add_dir(ImageBuilder::root, "LOOPDIR", 2);
    b.set_fat(b.get_fat(looping), looping);
    return b;
}

// Subdirectories nested deeper than the walk goes.
std::vector<std::uint8_t> deep() {
    TestGeometry g = tiny();
    g.total_sectors = 80;
    ImageBuilder b(g);
    std::uint16_t parent = ImageBuilder::root;
    for (int level = 0; level < 66; ++level) parent = b.add_dir(parent, "D");
    b.add_file(parent, "BOTTOM.TXT", text("bottom\r\n"));
    return b.image();
}

// A file of 80 consecutive clusters: more than the read cache holds at once.
std::vector<std::uint8_t> long_file() {
    TestGeometry g = tiny();
    g.total_sectors = 100;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "LONG.BIN", pattern_bytes(80 * 512, 13));
    b.add_file(ImageBuilder::root, "AFTER.TXT", text("after\r\n"));
    return b.image();
}

// The 16-bit form: 4100 clusters, its file cut after a few data clusters.
std::vector<std::uint8_t> fat16_cut() {
    TestGeometry g = tiny();
    g.total_sectors = 4100;
    g.sectors_per_fat = 16;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "WIDE.TXT", pattern_bytes(1500, 3));
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "DIR16");
    b.add_file(d, "IN.TXT", text("sixteen\r\n"));
    const std::vector<std::uint8_t> full = b.image();
    return std::vector<std::uint8_t>(full.begin(), full.begin() + (34 + 16) * 512);
}

// Clusters of four sectors.
std::vector<std::uint8_t> large_clusters() {
    TestGeometry g = tiny();
    g.sectors_per_cluster = 4;
    g.total_sectors = 64;
    return tree(g).image();
}

// No heads: the volume has no cylinder to round a truncated image to.
std::vector<std::uint8_t> no_heads() {
    TestGeometry g = tiny();
    g.heads = 0;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "ONE.TXT", text("one\r\n"));
    const std::vector<std::uint8_t> full = b.image();
    return std::vector<std::uint8_t>(full.begin(), full.begin() + 4 * 512);
}

// Every root entry taken.
std::vector<std::uint8_t> full_root() {
    ImageBuilder b(tiny());
    for (int i = 0; i < 16; ++i) b.add_file(ImageBuilder::root, "F" + std::to_string(i), {});
    return b.image();
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& image, std::size_t length) {
    return std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<long>(length));
}

// A 1.44 MB disk laid out as mkfs.fat and mtools lay it out (their boot
// sector fields, long names as mcopy writes them), cut after its first data
// clusters so that it fits an input.
std::vector<std::uint8_t> mkfs_fat_1440k() {
    ImageBuilder b(geometry_1440k());
    std::uint8_t* boot = b.boot();
    std::copy_n("mkfs.fat", 8, boot + 3);
    boot[36] = 0x00;  // drive number
    boot[38] = 0x29;  // extended boot signature: serial, label and type follow
    boot[39] = 0x78;
    boot[40] = 0x56;
    boot[41] = 0x34;
    boot[42] = 0x12;
    std::copy_n("NO NAME    FAT12   ", 19, boot + 43);
    b.add_long_name(ImageBuilder::root, u"Read me first.txt", "README~1.TXT");
    b.add_file(ImageBuilder::root, "README~1.TXT", text("mtools\r\n"));
    b.add_long_name(ImageBuilder::root, u"Projects", "PROJECTS");
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "PROJECTS");
    b.add_long_name(d, u"notes for the \u00e9t\u00e9 release.md", "NOTESF~1.MD");
    b.add_file(d, "NOTESF~1.MD", pattern_bytes(1200, 4));
    return cut(b.image(), 48 * 1024);
}

// The 16-bit form as mkfs.fat -F 16 makes it: clusters of four sectors, 512
// root entries, cut after a few data clusters.
std::vector<std::uint8_t> mkfs_fat16() {
    TestGeometry g;
    g.sectors_per_cluster = 4;
    g.root_entries = 512;
    g.total_sectors = 20480;
    g.sectors_per_fat = 20;
    g.media = 0xF8;
    g.sectors_per_track = 32;
    g.heads = 2;
    g.reserved_sectors = 4;
    ImageBuilder b(g);
    std::copy_n("mkfs.fat", 8, b.boot() + 3);
    b.add_long_name(ImageBuilder::root, u"Sixteen bit volume.txt", "SIXTEE~1.TXT");
    b.add_file(ImageBuilder::root, "SIXTEE~1.TXT", pattern_bytes(5000, 8));
    b.add_file(b.add_dir(ImageBuilder::root, "SUB"), "IN.TXT", text("in\r\n"));
    return cut(b.image(), b.data_offset() + 6 * b.cluster_size());
}

// Runs of long-name entries no writer makes (20 parts of 260 units, 21
// parts), names longer than a POSIX host takes (255 x U+00E9 and U+4E2D), a
// run with a gap, and names the safety rule makes equal (".." for a file and
// a directory, "a/b" beside "a_b").
std::vector<std::uint8_t> long_name_runs() {
    TestGeometry g = tiny();
    g.total_sectors = 120;
    ImageBuilder b(g);
    const std::uint16_t d = b.add_dir(ImageBuilder::root, "RUNS", 12);
    const auto run_of = [&](const std::u16string& name, const std::string& name83) {
        for (const auto& e : ImageBuilder::long_name_entries(name, ImageBuilder::make_entry(name83, 0, 0, 0)))
            b.add_entry(d, e);
        b.add_file(d, name83, text(name83));
    };
    run_of(std::u16string(260, u'x'), "TWENTY");
    run_of(std::u16string(273, u'y'), "TWENTY1");
    run_of(std::u16string(255, u'\u00e9'), "EACUTE");
    run_of(std::u16string(255, u'\u4e2d'), "ZHONG");
    {
        auto parts =
            ImageBuilder::long_name_entries(u"a name with a gap in it.txt", ImageBuilder::make_entry("GAP", 0, 0, 0));
        b.add_entry(d, parts[0]);
        b.add_entry(d, parts[2]);
        b.add_file(d, "GAP", text("gap"));
    }
    b.add_long_name(ImageBuilder::root, u"..", "DOTFILE");
    b.add_file(ImageBuilder::root, "DOTFILE", text("dot"));
    b.add_long_name(ImageBuilder::root, u"..", "DOTDIR");
    b.add_file(b.add_dir(ImageBuilder::root, "DOTDIR"), "IN.TXT", text("in"));
    b.add_long_name(ImageBuilder::root, u"a/b", "AB");
    b.add_file(ImageBuilder::root, "AB", text("ab"));
    b.add_long_name(ImageBuilder::root, u"a_b", "A_B");
    b.add_file(b.add_dir(ImageBuilder::root, "A_B"), "IN.TXT", text("in"));
    return b.image();
}

// Directories that start inside one chain, each cluster of it holding empty
// files and a directory that points back into the chain.
std::vector<std::uint8_t> cross_linked() {
    TestGeometry g = tiny();
    g.total_sectors = 80;
    ImageBuilder b(g);
    std::vector<std::uint16_t> chain;
    for (std::uint16_t c = 10; c < 30; ++c) chain.push_back(c);
    b.chain(chain);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint8_t* at = b.cluster_bytes(chain[i]);
        for (int k = 0; k < 15; ++k) {
            const std::vector<std::uint8_t> e =
                raw_entry("F" + std::to_string(100 + i) + static_cast<char>('A' + k) + "   TXT", 0x20, 0, 0);
            std::copy(e.begin(), e.end(), at + k * 32);
        }
        const std::vector<std::uint8_t> e = raw_entry("BACK" + std::to_string(i % 10) + "      ", 0x10, 10, 0);
        std::copy(e.begin(), e.end(), at + 15 * 32);
    }
    for (std::size_t i = 0; i < 10; ++i)
        b.add_entry(ImageBuilder::root, raw_entry("X" + std::to_string(i) + "         ", 0x10, chain[i * 2], 0));
    return b.image();
}

// Boot sectors the jump-and-signature search passes over: another jump, a
// 68000 branch without signature, more than two heads, 1024-byte sectors
// behind an Anex86 header, a 68000 branch behind a VirtualBox header.
std::vector<std::uint8_t> with_start(std::vector<std::uint8_t> image, std::vector<std::uint8_t> start, bool signature) {
    std::copy(start.begin(), start.end(), image.begin());
    if (!signature) image[510] = image[511] = 0;
    return image;
}

TestGeometry with_heads(std::uint16_t heads) {
    TestGeometry g = tiny();
    g.heads = heads;
    return g;
}

TestGeometry sectors_of_1024() {
    TestGeometry g = tiny();
    g.bytes_per_sector = 1024;
    return g;
}

std::vector<std::uint8_t> behind_anex86_header(const std::vector<std::uint8_t>& volume) {
    std::vector<std::uint8_t> v(4096, 0);
    v[9] = 0x10;   // header size 4096
    v[17] = 0x04;  // sector size 1024
    v.insert(v.end(), volume.begin(), volume.end());
    return v;
}

std::vector<std::uint8_t> behind_vdi_header(const std::vector<std::uint8_t>& volume) {
    std::vector<std::uint8_t> v(0x400, 0);
    const std::string line = "<<< Oracle VM VirtualBox Disk Image >>>\n";
    std::copy(line.begin(), line.end(), v.begin());
    v[0x40] = 0x7F;
    v[0x41] = 0x10;
    v[0x42] = 0xDA;
    v[0x43] = 0xBE;
    v[0x159] = 0x04;  // the data at 0x400
    v.insert(v.end(), volume.begin(), volume.end());
    return v;
}

// A dynamic Virtual PC disk: the footer's copy, the dynamic header at 512
// with its block table at 1536 and blocks of 2 MB, the first block at 2048;
// its sector bitmap (one sector) comes before the data.
std::vector<std::uint8_t> behind_vhd_header(const std::vector<std::uint8_t>& volume) {
    std::vector<std::uint8_t> v(2560, 0);
    const std::string footer = "conectix", dynamic = "cxsparse";
    std::copy(footer.begin(), footer.end(), v.begin());
    std::copy(dynamic.begin(), dynamic.end(), v.begin() + 512);
    v[512 + 22] = 0x06;  // the table at 0x600
    v[512 + 33] = 0x20;  // blocks of 0x200000 bytes
    v[1536 + 3] = 0x04;  // the first block at sector 4
    v.insert(v.end(), volume.begin(), volume.end());
    return v;
}

// The volume as an ImageDisk or Teledisk file, track by track, a sector of
// one byte as a fill record; `faults`: one sector of the data area is
// missing and one was read with an error.
std::vector<std::uint8_t> in_container(const std::vector<std::uint8_t>& volume, bool teledisk, const TestGeometry& g,
                                       bool faults) {
    std::vector<BuiltTrack> tracks;
    const std::size_t track_bytes = std::size_t{g.sectors_per_track} * 512;
    for (std::size_t at = 0, index = 0; at < volume.size(); at += track_bytes, ++index) {
        BuiltTrack t;
        t.cylinder = static_cast<std::uint8_t>(index / g.heads);
        t.head = static_cast<std::uint8_t>(index % g.heads);
        for (std::uint8_t n = 0; n < g.sectors_per_track; ++n) {
            BuiltSector sector;
            sector.number = static_cast<std::uint8_t>(n + 1);
            const std::size_t from = at + std::size_t{n} * 512;
            sector.data.assign(512, 0);
            if (from < volume.size())
                std::copy(volume.begin() + static_cast<std::ptrdiff_t>(from),
                          volume.begin() + static_cast<std::ptrdiff_t>(std::min(from + 512, volume.size())),
                          sector.data.begin());
            if (std::all_of(sector.data.begin(), sector.data.end(),
                            [&](std::uint8_t b) { return b == sector.data[0]; })) {
                sector.imagedisk_record = 2;
                sector.teledisk_encoding = 1;
            }
            t.sectors.push_back(std::move(sector));
        }
        tracks.push_back(std::move(t));
    }
    if (faults && tracks.size() > 2) {
        tracks[2].sectors[3].imagedisk_record = 0;  // missing
        tracks[2].sectors[3].teledisk_flags = 0x20;
        tracks[2].sectors[5].imagedisk_record = 5;  // read with an error
        tracks[2].sectors[5].teledisk_flags = 0x02;
    }
    return teledisk ? build_teledisk(tracks) : build_imagedisk(tracks);
}

// A DOS 1.x disk (media byte FE, no parameter block) of 160 KB, in an
// ImageDisk file.
std::vector<std::uint8_t> dos1_in_imagedisk() {
    TestGeometry g;
    g.media = 0xFE;
    g.sectors_per_cluster = 1;
    g.root_entries = 64;
    g.sectors_per_fat = 1;
    g.sectors_per_track = 8;
    g.heads = 1;
    g.total_sectors = 320;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "COMMAND.COM", pattern_bytes(4959));
    b.add_file(b.add_dir(ImageBuilder::root, "SUB"), "IN.TXT", pattern_bytes(30));
    std::vector<std::uint8_t> v = b.image();
    std::fill(v.begin(), v.begin() + 512, 0xF6);
    return in_container(v, false, g, false);
}

// Two files of one name in the root, and in SUB a deleted file whose name
// a live one has: the second of each is asked about or put beside.
std::vector<std::uint8_t> same_names() {
    ImageBuilder b(tiny());
    b.add_file(ImageBuilder::root, "TWICE.TXT", text("first\r\n"));
    b.add_file(ImageBuilder::root, "TWICE.TXT", text("second\r\n"));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "_GAIN.TXT", text("live\r\n"));
    b.add_entry(sub, raw_entry("\xE5"
                               "GAIN   TXT",
                               0x20, 0, 0));
    return b.image();
}

// The start of the containers known by their signature that are not
// decoded, each before a volume.
std::vector<std::uint8_t> behind_signature(const std::string& signature, std::size_t at,
                                           const std::vector<std::uint8_t>& volume) {
    std::vector<std::uint8_t> v(1024, 0);
    std::copy(signature.begin(), signature.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
    v.insert(v.end(), volume.begin(), volume.end());
    return v;
}

// Deleted entries as they are left behind: a long-named file whose run is
// deleted too, a file stored around a cluster in use, a deleted directory of
// deleted files, and deleted directories that lead back into themselves.
std::vector<std::uint8_t> deleted_entries() {
    ImageBuilder b(tiny());
    auto deleted = [](std::vector<std::uint8_t> e) {
        e[0] = 0xE5;
        return e;
    };
    const std::vector<std::uint8_t> file = raw_entry("ALONGN~1TXT", 0x20, 3, 700);
    for (const std::vector<std::uint8_t>& part : ImageBuilder::long_name_entries(u"A long name.txt", file))
        b.add_entry(ImageBuilder::root, deleted(part));
    b.add_entry(ImageBuilder::root, deleted(file));
    b.write_clusters({3, 5}, pattern_bytes(700, 3));
    b.add_file_at(ImageBuilder::root, "KEPT.TXT", text("kept"), {4});
    const std::uint16_t dir = b.add_dir(ImageBuilder::root, "GONE");
    b.add_entry(dir, deleted(raw_entry("INNER   TXT", 0x20, 8, 300)));
    b.add_entry(dir, deleted(raw_entry("SELF       ", 0x10, dir, 0)));
    b.set_fat(dir, 0);
    b.add_entry(ImageBuilder::root, deleted(raw_entry("LOOP       ", 0x10, dir, 0)));
    b.add_entry(ImageBuilder::root, deleted(raw_entry("HUGE    BIN", 0x20, 6, 0xFFFFFFFF)));
    // The directory's own entry deleted too, as mdeltree leaves it.
    std::vector<std::uint8_t> image = b.image();
    const std::string name = "GONE       \x10";
    const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
    if (at != image.end()) *at = 0xE5;
    return image;
}

// Seventeen levels of directories with long names of 255 units: past the
// longest path a POSIX host takes. At the bottom a directory and a file of
// one name, and a file beside them.
std::vector<std::uint8_t> deep_long_names() {
    TestGeometry g = tiny();
    g.sectors_per_cluster = 2;
    g.root_entries = 32;
    g.total_sectors = 120;
    ImageBuilder b(g);
    std::uint16_t parent = ImageBuilder::root;
    for (int level = 0; level < 17; ++level) {
        const std::string name83 = "LEVEL" + std::to_string(level);
        b.add_long_name(parent, std::u16string(255, static_cast<char16_t>(u'a' + level)), name83);
        parent = b.add_dir(parent, name83);
    }
    b.add_file(b.add_dir(parent, "SAME"), "IN.TXT", text("in\r\n"));
    b.add_file(parent, "SAME", text("same\r\n"));
    b.add_file(parent, "BOTTOM.TXT", text("bottom\r\n"));
    return b.image();
}

std::vector<Seed> image_seeds() {
    const std::vector<std::uint8_t> t = tree().image();
    return {
        {"tree", t},
        {"tree_behind_header", tree().image(300)},
        {"tree_cut_in_data", cut(t, 8 * 512)},
        {"system_area_only", cut(t, 4 * 512)},
        {"damaged", damaged().image()},
        {"fat16_cut", fat16_cut()},
        {"large_clusters", large_clusters()},
        {"no_heads", no_heads()},
        {"full_root", full_root()},
        {"deep", deep()},
        {"long_file", long_file()},
        {"not_an_image", text(std::string(600, 'x'))},
        {"mkfs_fat_1440k", mkfs_fat_1440k()},
        {"mkfs_fat16", mkfs_fat16()},
        {"long_name_runs", long_name_runs()},
        {"cross_linked", cross_linked()},
        {"e9_jump", with_start(t, {0xE9, 0x3C, 0x00}, true)},
        {"atari_branch", with_start(t, {0x60, 0x1C, 0x00}, false)},
        {"four_heads", tree(with_heads(4)).image()},
        {"sectors_of_1024_behind_anex86", behind_anex86_header(tree(sectors_of_1024()).image())},
        {"atari_behind_vdi", behind_vdi_header(with_start(t, {0x60, 0x1C, 0x00}, false))},
        {"deep_long_names", deep_long_names()},
        {"atari_behind_vhd", behind_vhd_header(with_start(t, {0x60, 0x1C, 0x00}, false))},
        {"tree_in_imagedisk", in_container(t, false, tiny(), true)},
        {"tree_in_teledisk", in_container(t, true, tiny(), true)},
        {"damaged_in_imagedisk", in_container(damaged().image(), false, tiny(), false)},
        {"dos1_in_imagedisk", dos1_in_imagedisk()},
        {"same_names", same_names()},
    };
}

// Images in every container, for the records of --json that name it.
std::vector<Seed> container_image_seeds() {
    const std::vector<std::uint8_t> t = tree().image();
    std::vector<std::uint8_t> diskcopy(84, 0);
    diskcopy[0] = 4;
    diskcopy[82] = 0x01;
    diskcopy.insert(diskcopy.end(), t.begin(), t.end());
    return {
        {"tree_in_imagedisk", in_container(t, false, tiny(), true)},
        {"tree_in_teledisk", in_container(t, true, tiny(), true)},
        {"imagedisk_cut", cut(in_container(t, false, tiny(), false), 2000)},
        {"atari_behind_vhd", behind_vhd_header(with_start(t, {0x60, 0x1C, 0x00}, false))},
        {"atari_behind_vdi", behind_vdi_header(with_start(t, {0x60, 0x1C, 0x00}, false))},
        {"tree_behind_cpc_dsk", behind_signature("MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 0, t)},
        {"tree_behind_cpc_edsk", behind_signature("EXTENDED CPC DSK File\r\nDisk-Info\r\n", 0, t)},
        {"tree_behind_ldbs", behind_signature("LBS\x01", 0, t)},
        {"tree_behind_diskcopy", diskcopy},
    };
}

std::vector<Seed> with_option_byte(const std::vector<Seed>& images, std::uint8_t option) {
    std::vector<Seed> out;
    for (const Seed& s : images) {
        Seed o{s.name, std::vector<std::uint8_t>(s.bytes.size() + 1)};
        o.bytes[0] = option;
        std::copy(s.bytes.begin(), s.bytes.end(), o.bytes.begin() + 1);
        out.push_back(std::move(o));
    }
    return out;
}

// Arguments separated by NUL bytes.
Seed command(const std::string& name, const std::vector<std::string>& args) {
    Seed s{name, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s.bytes.push_back(0);
        s.bytes.insert(s.bytes.end(), args[i].begin(), args[i].end());
    }
    return s;
}

}  // namespace

namespace {

// Two small disks in each container, with every record type the decoders
// know: interleave, fill, missing, error and deleted sectors, a size table,
// every Teledisk data encoding and its comment block.
std::vector<BuiltTrack> container_tracks() {
    std::vector<BuiltTrack> tracks{plain_track(0, 0, 4, 512, 1, {1, 3, 2, 4}), plain_track(0, 1, 4, 512, 2)};
    tracks[0].sectors[1].data.assign(512, 0xF6);
    tracks[0].sectors[1].imagedisk_record = 2;
    tracks[0].sectors[1].teledisk_encoding = 1;
    tracks[0].sectors[2].imagedisk_record = 0;
    tracks[0].sectors[2].teledisk_flags = 0x20;
    tracks[1].sectors[0].imagedisk_record = 5;
    tracks[1].sectors[0].teledisk_flags = 0x02;
    tracks[1].sectors[1].imagedisk_record = 3;
    tracks[1].sectors[1].teledisk_encoding = 2;
    tracks[1].size_table = true;
    tracks[1].id_maps = true;
    return tracks;
}

std::vector<Seed> container_seeds() {
    return {
        {"imagedisk", build_imagedisk(container_tracks())},
        {"teledisk", build_teledisk(container_tracks(), true)},
    };
}

}  // namespace

std::vector<Seed> seeds_of(const std::string& target) {
    if (target == "list") {
        std::vector<Seed> seeds = with_option_byte(image_seeds(), 0);
        for (Seed& s :
             with_option_byte({{"tree", tree().image()}, {"long_name_runs", long_name_runs()}},
                              list_option::long_names | list_option::code_page_866 | list_option::utf8_locale)) {
            s.name += "_long_names";
            seeds.push_back(std::move(s));
        }
        for (Seed& s : with_option_byte({{"deleted_entries", deleted_entries()}, {"tree", tree().image()}},
                                        list_option::deleted | list_option::long_names)) {
            s.name += "_deleted";
            seeds.push_back(std::move(s));
        }
        // The records of --json, with and without the digests.
        for (Seed& s : with_option_byte({{"tree", tree().image()}, {"deleted_entries", deleted_entries()}},
                                        list_option::json | list_option::hashes | list_option::deleted |
                                            list_option::long_names | list_option::utf8_locale)) {
            s.name += "_json_hashes";
            seeds.push_back(std::move(s));
        }
        for (Seed& s : with_option_byte({{"long_name_runs", long_name_runs()}, {"damaged", damaged().image()}},
                                        list_option::json | list_option::code_page_866)) {
            s.name += "_json";
            seeds.push_back(std::move(s));
        }
        for (Seed& s : with_option_byte(container_image_seeds(), list_option::json | list_option::hashes)) {
            s.name += "_json";
            seeds.push_back(std::move(s));
        }
        // The dates and times of the national locales.
        for (const auto& [locale, bits] : {std::pair{"german", list_option::german_locale},
                                          std::pair{"swedish", list_option::swedish_locale},
                                          std::pair{"english", static_cast<std::uint8_t>(list_option::german_locale |
                                                                                         list_option::swedish_locale)}}) {
            for (Seed& s : with_option_byte({{"tree", tree().image()}}, bits)) {
                s.name += std::string("_") + locale;
                seeds.push_back(std::move(s));
            }
        }
        return seeds;
    }
    if (target == "extract") {
        std::vector<Seed> seeds = with_option_byte(image_seeds(), extract_option::with_pathnames);
        for (Seed& s :
             with_option_byte({{"tree", tree().image()}, {"damaged", damaged().image()}}, extract_option::overwrite)) {
            s.name += "_flat";
            seeds.push_back(std::move(s));
        }
        for (Seed& s :
             with_option_byte({{"tree", tree().image()}}, extract_option::with_pathnames | extract_option::long_names |
                                                              extract_option::code_page_866)) {
            s.name += "_long_names";
            seeds.push_back(std::move(s));
        }
        for (Seed& s : with_option_byte({{"long_name_runs", long_name_runs()},
                                         {"mkfs_fat_1440k", mkfs_fat_1440k()},
                                         {"deep_long_names", deep_long_names()}},
                                        extract_option::with_pathnames | extract_option::long_names |
                                            extract_option::utf8_locale | extract_option::through_pool |
                                            extract_option::answer_yes)) {
            s.name += "_long_names_pool_yes";
            seeds.push_back(std::move(s));
        }
        for (Seed& s : with_option_byte({{"deleted_entries", deleted_entries()}, {"tree", tree().image()}},
                                        extract_option::with_pathnames | extract_option::deleted |
                                            extract_option::long_names | extract_option::overwrite)) {
            s.name += "_deleted";
            seeds.push_back(std::move(s));
        }
        // The question for a file there already, answered Y and N.
        for (const std::uint8_t answer : {extract_option::answer_yes, std::uint8_t{0}}) {
            for (Seed& s : with_option_byte({{"same_names", same_names()}},
                                            extract_option::with_pathnames | extract_option::deleted | answer)) {
                s.name += answer ? "_yes" : "_no";
                seeds.push_back(std::move(s));
            }
        }
        return seeds;
    }
    if (target == "inject") {
        std::vector<Seed> seeds = with_option_byte(image_seeds(), 0);
        for (Seed& s :
             with_option_byte({{"system_area_only", cut(tree().image(), 4 * 512)}, {"no_heads", no_heads()}},
                              inject_option::truncate | inject_option::large_file | inject_option::wildcard)) {
            s.name += "_truncated";
            seeds.push_back(std::move(s));
        }
        for (Seed& s :
             with_option_byte({{"tree", tree().image()}},
                              inject_option::wildcard | inject_option::long_names | inject_option::code_page_850)) {
            s.name += "_long_names";
            seeds.push_back(std::move(s));
        }
        // Writes of file data that fail from the first, and from the second
        // file on: the way back of each.
        for (const std::uint8_t budget : {0, 1}) {
            for (Seed& s : with_option_byte({{"tree", tree().image()}, {"mkfs_fat16", mkfs_fat16()}},
                                            inject_option::wildcard | inject_option::write_budget)) {
                s.bytes.insert(s.bytes.begin() + 1, budget);
                s.name += "_write_budget_" + std::to_string(budget);
                seeds.push_back(std::move(s));
            }
        }
        // Into a directory of the image, made where missing.
        for (Seed& s : with_option_byte({{"tree", tree().image()}, {"mkfs_fat16", mkfs_fat16()}},
                                        inject_option::into_directory | inject_option::large_file)) {
            s.name += "_into_directory";
            seeds.push_back(std::move(s));
        }
        // Budgets that fail the second directory made, and the first file
        // after both.
        for (const std::uint8_t budget : {1, 3}) {
            for (Seed& s : with_option_byte({{"tree", tree().image()}},
                                            inject_option::into_directory | inject_option::wildcard |
                                                inject_option::long_names | inject_option::write_budget)) {
                s.bytes.insert(s.bytes.begin() + 1, budget);
                s.name += "_into_directory_long_names_write_budget_" + std::to_string(budget);
                seeds.push_back(std::move(s));
            }
        }
        return seeds;
    }
    if (target == "cli") {
        std::string sixty_four_levels;
        for (int i = 0; i < 64; ++i) sixty_four_levels += "A/";
        return {
            command("list", {"-l", "disk.img"}),
            command("list_patterns", {"-l", "disk.img", "*.TXT", "?????.BIN", "SUB"}),
            command("list_wildcard_images", {"l", "*.img"}),
            command("list_cut", {"-l", "cut.img"}),
            command("list_missing", {"-l", "missing.img"}),
            command("extract_paths", {"-x", "disk.img", "out/"}),
            command("extract_flat_asking", {"-e", "disk.img", "out/", "*.*"}),
            command("extract_here", {"ox", "disk.img"}),
            command("list_long_names", {"-l", "--long-names", "--codepage=850", "disk.img", "*.txt"}),
            command("extract_long_names", {"-x", "disk.img", "out/", "--LONG-NAMES"}),
            command("inject", {"-i", "disk.img", "host.txt"}),
            command("inject_truncated", {"-it", "disk.img", "*.TXT", "host.txt"}),
            command("new_image", {"-i", "new.img", "host.txt", "-F360"}),
            command("new_image_truncated", {"-it", "new.img", "-F144"}),
            command("new_image_over_existing", {"-i", "disk.img", "-F720"}),
            command("bad_disk_type", {"-i", "new.img", "-F1440"}),
            command("help", {"--help"}),
            command("help_word", {"help"}),
            command("question", {"/?"}),
            command("version", {"--version"}),
            command("option_alone", {"-l"}),
            command("no_arguments", {}),
            command("list_json", {"-l", "disk.img", "--json", "--hash=sha256,md5", "--deleted"}),
            command("list_json_hash_sha1", {"-l", "--json", "--hash=sha1", "cut.img", "disk.img", "missing.img"}),
            command("list_hash_text", {"-l", "disk.img", "--hash=md5"}),
            command("list_hash_unknown", {"-l", "disk.img", "--hash=crc"}),
            command("extract_json", {"-x", "disk.img", "out/", "--json", "--hash=sha256,sha1,md5", "--long-names"}),
            command("extract_json_flat", {"-e", "disk.img", "out/", "--json", "*.TXT"}),
            command("extract_image_dirs", {"-x", "--image-dirs", "*.img", "out/"}),
            command("inject_to", {"-i", "disk.img", "host.txt", "LARGE.TXT", "--to=SUB/NEW/DEEP"}),
            command("inject_to_file", {"-i", "disk.img", "host.txt", "--to=SUB/A.TXT/X"}),
            command("inject_to_long_names", {"-i", "disk.img", "host.txt", "--to=A long folder", "--long-names"}),
            command("inject_recursive", {"-i", "disk.img", "out", "host.txt", "--recursive"}),
            command("inject_recursive_to", {"-i", "new.img", "*", "--recursive", "--to=TREE", "-F720"}),
            command("inject_recursive_twice", {"-i", "disk.img", "out", "out", "--recursive"}),
            command("inject_recursive_too_deep",
                    {"-i", "new.img", "out", "--recursive", "-F720", "--to=" + sixty_four_levels}),
            command("extract_into_missing", {"-x", "disk.img", "out/a/b/"}),
            command("inject_directory_plain", {"-i", "disk.img", "out"}),
        };
    }
    if (target == "container") return container_seeds();
    return {};
}

std::vector<std::uint8_t> cli_disk_image() { return tree().image(); }

std::vector<std::uint8_t> cli_cut_image() { return cut(tree().image(), 4 * 512 + 100); }

std::vector<std::uint8_t> host_file_small() { return text("A host file to inject.\r\n"); }

std::vector<std::uint8_t> host_file_large() { return pattern_bytes(5000, 11); }
