// The ImageDisk and Teledisk decoders: against libdsk's dsktrans, which
// writes both from raw images, and on files of the tests' container builder
// (interleave, fill records, missing and bad sectors, damaged files).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "container_builder.h"
#include "volume/container_reader.h"
#include "run_program.h"
#include "temp_dir.h"
#include "volume/container.h"

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void decode_and_lay_out(const std::vector<std::uint8_t>& file, LinearVolume& volume) {
    DecodedDisk disk;
    ASSERT_EQ(decode_container(file, disk), ContainerResult::ok);
    ASSERT_EQ(lay_out_volume(disk, volume), ContainerResult::ok);
}

std::vector<std::uint8_t> concat(const BuiltTrack& t) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t n = 1; n <= t.sectors.size(); ++n) {
        for (const BuiltSector& s : t.sectors) {
            if (s.number == n) {
                out.insert(out.end(), s.data.begin(), s.data.end());
            }
        }
    }
    return out;
}

// ---- dsktrans as the oracle --------------------------------------------------

struct OracleCase {
    int kilobytes;
    const char* container_type;  // dsktrans -otype
    const char* mkfs_options = "";
    std::uint32_t sector_size = 512;
};

class DsktransContainer : public testing::TestWithParam<OracleCase> {};

// A FAT volume with a file of random bytes in it, written as the container by
// dsktrans, laid out again equals the raw image byte for byte.
TEST_P(DsktransContainer, LaidOutVolumeEqualsTheRawImage) {
    REQUIRE_TOOL("dsktrans");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    const OracleCase c = GetParam();
    TempDir dir;
    const std::string raw = dir / "disk.img";
    const std::string container = dir / "disk.container";
    const std::string command = "mkfs.fat " + std::string(c.mkfs_options) + " -C " + sh_quote(raw) + " " +
                                std::to_string(c.kilobytes) + " >/dev/null && head -c 60000 /dev/urandom >" +
                                sh_quote(dir / "random.bin") + " && mcopy -i " + sh_quote(raw) + " " +
                                sh_quote(dir / "random.bin") + " ::RANDOM.BIN && dsktrans -itype raw -otype " +
                                c.container_type + " " + sh_quote(raw) + " " + sh_quote(container) + " >/dev/null 2>&1";
    const ProgramResult made = run_shell(command);
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const std::vector<std::uint8_t> file = read_file(container);
    EXPECT_NE(detect_container(file), ContainerKind::none);
    LinearVolume volume;
    decode_and_lay_out(file, volume);
    EXPECT_EQ(volume.sector_size, c.sector_size);
    EXPECT_TRUE(volume.faults.empty());
    EXPECT_TRUE(volume.bytes == read_file(raw)) << "the laid-out volume differs from the raw image";
}

INSTANTIATE_TEST_SUITE_P(FloppyFormats, DsktransContainer,
                         testing::Values(OracleCase{360, "imd"}, OracleCase{720, "imd"}, OracleCase{1200, "imd"},
                                         OracleCase{1440, "imd"}, OracleCase{360, "tele"}, OracleCase{720, "tele"},
                                         OracleCase{1200, "tele"}, OracleCase{1440, "tele"},
                                         // The PC-98 form: 77 cylinders of 2 tracks of 8 sectors of 1024 bytes.
                                         OracleCase{1232, "imd", "-S 1024 -g 2/8", 1024},
                                         OracleCase{1232, "tele", "-S 1024 -g 2/8", 1024}),
                         [](const testing::TestParamInfo<OracleCase>& param_info) {
                             return std::string(param_info.param.container_type) + "_" +
                                    std::to_string(param_info.param.kilobytes) + "k";
                         });

// ---- The detector ------------------------------------------------------------

TEST(ContainerDetect, BySignature) {
    const std::vector<std::uint8_t> imd = build_imagedisk({plain_track(0, 0, 9, 512, 1)});
    std::vector<std::uint8_t> td0 = build_teledisk({plain_track(0, 0, 9, 512, 1)});
    EXPECT_EQ(detect_container(imd), ContainerKind::imagedisk);
    EXPECT_EQ(detect_container(td0), ContainerKind::teledisk);

    // A Teledisk header whose check value does not match is no Teledisk file
    // (a raw file may start with "TD" by chance).
    td0[4] ^= 1;
    EXPECT_EQ(detect_container(td0), ContainerKind::none);
    const std::vector<std::uint8_t> boot{0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0, 2, 1};
    EXPECT_EQ(detect_container(boot), ContainerKind::none);
    EXPECT_EQ(detect_container(std::vector<std::uint8_t>{'I', 'M', 'D'}), ContainerKind::none);
    EXPECT_EQ(detect_container(std::vector<std::uint8_t>{}), ContainerKind::none);
}

// ---- Hand-made ImageDisk files ---------------------------------------------------

TEST(ImageDisk, InterleavedMapsAndFillRecordsLayOutInSectorOrder) {
    std::vector<BuiltTrack> tracks;
    for (std::uint8_t c = 0; c < 3; ++c) {
        for (std::uint8_t h = 0; h < 2; ++h) {
            tracks.push_back(plain_track(c, h, 9, 512, 5, {1, 6, 2, 7, 3, 8, 4, 9, 5}));
        }
    }
    tracks[1].id_maps = true;
    tracks[2].sectors[4].data.assign(512, 0xE5);  // a fill record
    tracks[2].sectors[4].imagedisk_record = 2;
    tracks[3].sectors[0].imagedisk_record = 3;  // deleted data: still good data
    std::vector<std::uint8_t> expected;
    for (const BuiltTrack& t : tracks) {
        const std::vector<std::uint8_t> bytes = concat(t);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    LinearVolume volume;
    decode_and_lay_out(build_imagedisk(tracks), volume);
    EXPECT_EQ(volume.cylinders, 3u);
    EXPECT_EQ(volume.heads, 2u);
    EXPECT_EQ(volume.sectors_per_track, 9u);
    EXPECT_TRUE(volume.faults.empty());
    EXPECT_TRUE(volume.bytes == expected);
}

TEST(ImageDisk, MissingAndBadSectorsAreListedAtTheirPositions) {
    std::vector<BuiltTrack> tracks{plain_track(0, 0, 9, 512, 1), plain_track(0, 1, 9, 512, 2)};
    tracks[1].sectors[3].imagedisk_record = 0;  // head 1, sector 4: not available
    tracks[0].sectors[6].imagedisk_record = 5;  // head 0, sector 7: read with an error
    tracks[1].sectors[8].imagedisk_record = 8;  // head 1, sector 9: fill, deleted, with an error
    const std::vector<std::uint8_t> file = build_imagedisk(tracks);
    DecodedDisk disk;
    ASSERT_EQ(decode_imagedisk(file, disk), ContainerResult::ok);
    ASSERT_NE(disk.find(0, 1, 4), nullptr);
    EXPECT_EQ(disk.find(0, 1, 4)->status, SectorStatus::missing);
    EXPECT_EQ(disk.find(0, 0, 7)->status, SectorStatus::data_error);

    LinearVolume volume;
    ASSERT_EQ(lay_out_volume(disk, volume), ContainerResult::ok);
    ASSERT_EQ(volume.faults.size(), 3u);
    EXPECT_EQ(volume.faults[0].sector_index, 6u);
    EXPECT_EQ(volume.faults[0].status, SectorStatus::data_error);
    EXPECT_EQ(volume.faults[1].sector_index, 12u);
    EXPECT_EQ(volume.faults[1].head, 1);
    EXPECT_EQ(volume.faults[1].number, 4);
    EXPECT_EQ(volume.faults[1].status, SectorStatus::missing);
    EXPECT_EQ(volume.faults[2].sector_index, 17u);
    EXPECT_EQ(volume.faults[2].status, SectorStatus::data_error);
    // What was read with an error is kept; what is missing reads as zeros.
    EXPECT_TRUE(
        std::equal(tracks[0].sectors[6].data.begin(), tracks[0].sectors[6].data.end(), volume.bytes.begin() + 6 * 512));
    EXPECT_EQ(std::count(volume.bytes.begin() + 12 * 512, volume.bytes.begin() + 13 * 512, 0), 512);
}

TEST(ImageDisk, TrackOfMixedSectorSizes) {
    BuiltTrack t = plain_track(0, 0, 3, 512, 3);
    t.size_table = true;
    t.sectors[2].data.resize(1024, 0x42);
    DecodedDisk disk;
    ASSERT_EQ(decode_imagedisk(build_imagedisk({t}), disk), ContainerResult::ok);
    ASSERT_EQ(disk.sectors.size(), 3u);
    EXPECT_EQ(disk.find(0, 0, 3)->size, 1024u);
    EXPECT_TRUE(std::ranges::equal(disk.bytes(*disk.find(0, 0, 3)), t.sectors[2].data));
    // The volume takes the size of the lowest sector; the other does not fit
    // it and counts as missing.
    LinearVolume volume;
    ASSERT_EQ(lay_out_volume(disk, volume), ContainerResult::ok);
    EXPECT_EQ(volume.sector_size, 512u);
    ASSERT_EQ(volume.faults.size(), 1u);
    EXPECT_EQ(volume.faults[0].number, 3);
}

struct DamageCase {
    const char* name;
    std::size_t offset;  // in the track record, after the header's 0x1A
    std::uint8_t value;
    ContainerResult expected;
};

// A track record of one track with 2 sectors of 512 bytes: mode, cylinder,
// head, count, size code, map (2), then the records.
TEST(ImageDisk, DamagedTrackRecordsGiveTheirResult) {
    const DamageCase cases[] = {
        {"mode 6", 0, 6, ContainerResult::bad_mode},
        {"head 2", 2, 2, ContainerResult::bad_head},
        {"size code 7", 4, 7, ContainerResult::bad_size_code},
        {"record type 9", 7, 9, ContainerResult::bad_sector_record},
    };
    const std::vector<std::uint8_t> good = build_imagedisk({plain_track(0, 0, 2, 512, 9)});
    const std::size_t start = static_cast<std::size_t>(std::find(good.begin(), good.end(), 0x1A) - good.begin()) + 1;
    for (const DamageCase& c : cases) {
        std::vector<std::uint8_t> file = good;
        file[start + c.offset] = c.value;
        DecodedDisk disk;
        EXPECT_EQ(decode_imagedisk(file, disk), c.expected) << c.name;
    }
    DecodedDisk disk;
    const std::vector<std::uint8_t> twice =
        build_imagedisk({plain_track(0, 0, 2, 512, 9), plain_track(0, 0, 2, 512, 9)});
    EXPECT_EQ(decode_imagedisk(twice, disk), ContainerResult::duplicate_track);
    const std::vector<std::uint8_t> no_end{'I', 'M', 'D', ' ', '1', '.', '1', '8'};
    EXPECT_EQ(decode_imagedisk(no_end, disk), ContainerResult::truncated);
}

// Every cut of a file ends in a result, never a crash; a cut inside a
// track is a truncated record.
TEST(ImageDisk, EveryCutOfAFileIsARecordThatEndsEarly) {
    std::vector<BuiltTrack> tracks{plain_track(0, 0, 2, 256, 1), plain_track(0, 1, 2, 256, 2)};
    tracks[0].sectors[1].imagedisk_record = 2;
    tracks[0].size_table = true;
    tracks[1].id_maps = true;
    const std::vector<std::uint8_t> file = build_imagedisk(tracks);
    const std::size_t start = static_cast<std::size_t>(std::find(file.begin(), file.end(), 0x1A) - file.begin()) + 1;
    const std::size_t first_track_end = start + 5 + 2 + 4 + 1 + 256 + 2;
    for (std::size_t length = start + 1; length < file.size(); ++length) {
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        DecodedDisk disk;
        const ContainerResult expected = length == first_track_end ? ContainerResult::ok : ContainerResult::truncated;
        EXPECT_EQ(decode_imagedisk(cut, disk), expected) << "cut at " << length;
    }
}

// Fill records cost a byte each: without a bound, 255 sectors of 65535 bytes
// on each of 512 tracks would decode to gigabytes. One track of 100 passes
// the bound already.
TEST(ImageDisk, DecodedSizeIsBounded) {
    std::vector<BuiltTrack> tracks;
    for (std::uint8_t c = 0; c < 1; ++c) {
        BuiltTrack t;
        t.cylinder = c;
        t.size_table = true;
        for (int n = 0; n < 100; ++n) {
            BuiltSector s;
            s.number = static_cast<std::uint8_t>(n);
            s.data.assign(65535, 0);
            s.imagedisk_record = 2;
            t.sectors.push_back(s);
        }
        tracks.push_back(t);
    }
    DecodedDisk disk;
    EXPECT_EQ(decode_imagedisk(build_imagedisk(tracks), disk), ContainerResult::too_large);
}

// ---- Hand-made Teledisk files ------------------------------------------------------

TEST(Teledisk, EveryDataEncodingAndTheCommentBlock) {
    std::vector<BuiltTrack> tracks{plain_track(0, 0, 9, 512, 1, {1, 3, 5, 7, 9, 2, 4, 6, 8}),
                                   plain_track(0, 1, 9, 512, 2)};
    tracks[0].sectors[1].data.assign(512, 0xF6);
    tracks[0].sectors[1].teledisk_encoding = 1;
    for (std::size_t i = 0; i < 512; ++i) {
        tracks[0].sectors[2].data[i] =
            i < 100 ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(i % 2 ? 0xAA : 0x55);
    }
    tracks[0].sectors[2].teledisk_encoding = 2;
    tracks[1].sectors[0].teledisk_flags = 0x04;  // deleted data
    std::vector<std::uint8_t> expected = concat(tracks[0]);
    const std::vector<std::uint8_t> second = concat(tracks[1]);
    expected.insert(expected.end(), second.begin(), second.end());
    for (const bool comment : {false, true}) {
        LinearVolume volume;
        decode_and_lay_out(build_teledisk(tracks, comment), volume);
        EXPECT_TRUE(volume.faults.empty());
        EXPECT_TRUE(volume.bytes == expected) << "comment " << comment;
    }
}

TEST(Teledisk, MissingAndBadSectors) {
    std::vector<BuiltTrack> tracks{plain_track(0, 0, 4, 512, 1)};
    tracks[0].sectors[1].teledisk_flags = 0x20;  // an ID without data
    tracks[0].sectors[2].teledisk_flags = 0x02;  // read with an error
    std::vector<std::uint8_t> file = build_teledisk(tracks);
    DecodedDisk disk;
    ASSERT_EQ(decode_teledisk(file, disk), ContainerResult::ok);
    EXPECT_EQ(disk.find(0, 0, 2)->status, SectorStatus::missing);
    EXPECT_EQ(disk.find(0, 0, 3)->status, SectorStatus::data_error);
    EXPECT_EQ(disk.find(0, 0, 4)->status, SectorStatus::ok);

    // Data that does not match the check value in its header did not read
    // as it was written.
    file[file.size() - 2] ^= 0xFF;  // the last data byte of sector 4
    ASSERT_EQ(decode_teledisk(file, disk), ContainerResult::ok);
    EXPECT_EQ(disk.find(0, 0, 4)->status, SectorStatus::data_error);
}

TEST(Teledisk, DamagedFilesGiveTheirResult) {
    const std::vector<std::uint8_t> good = build_teledisk({plain_track(0, 0, 2, 512, 9)});
    constexpr std::size_t track = 12;
    constexpr std::size_t first_sector = track + 4;
    constexpr std::size_t first_block = first_sector + 6;
    const DamageCase cases[] = {
        {"track check value", track + 3, 0x00, ContainerResult::bad_header_check},
        {"size code 7", first_sector + 3, 7, ContainerResult::bad_size_code},
        {"unknown encoding", first_block + 2, 3, ContainerResult::bad_encoding},
        {"block of another length than the sector", first_block, 0x10, ContainerResult::bad_encoding},
        {"block longer than the file", first_block + 1, 0xF0, ContainerResult::truncated},
    };
    for (const DamageCase& c : cases) {
        std::vector<std::uint8_t> file = good;
        file[c.offset] = c.value;
        DecodedDisk disk;
        EXPECT_EQ(decode_teledisk(file, disk), c.expected) << c.name;
    }
    // Run-length records that would write past the sector.
    BuiltTrack runs = plain_track(0, 0, 1, 512, 0);
    runs.sectors[0].data.assign(512, 0);
    runs.sectors[0].teledisk_encoding = 2;
    std::vector<std::uint8_t> file = build_teledisk({runs});
    file[first_block + 3] = 2;  // the first record's 255 repeats of 4 bytes
    DecodedDisk disk;
    EXPECT_EQ(decode_teledisk(file, disk), ContainerResult::bad_encoding);

    for (std::size_t length = 12; length < good.size(); ++length) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(decode_teledisk(cut, disk), ContainerResult::truncated) << "cut at " << length;
    }
}

// The check value, taken several bytes a step, against the polynomial
// worked bit by bit: every length around the step's width and every start,
// so that the tail and the steps meet right.
TEST(Teledisk, CheckValueEqualsTheBitwiseReckoning) {
    const auto bitwise = [](std::span<const std::uint8_t> bytes) {
        std::uint16_t value = 0;
        for (const std::uint8_t b : bytes) {
            value = static_cast<std::uint16_t>(value ^ (b << 8));
            for (int bit = 0; bit < 8; ++bit)
                value = static_cast<std::uint16_t>((value & 0x8000) != 0 ? (value << 1) ^ 0xA097 : value << 1);
        }
        return value;
    };
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + 13);
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
            const auto part = std::span<const std::uint8_t>(bytes).subspan(start, length);
            ASSERT_EQ(teledisk_check_value(part), bitwise(part)) << "from " << start << ", " << length << " bytes";
        }
}

TEST(Teledisk, AdvancedCompressionIsNamed) {
    std::vector<std::uint8_t> file = build_teledisk({plain_track(0, 0, 2, 512, 9)});
    file[0] = 't';
    file[1] = 'd';
    const std::uint16_t check = teledisk_crc(file.data(), 10);
    file[10] = static_cast<std::uint8_t>(check);
    file[11] = static_cast<std::uint8_t>(check >> 8);
    DecodedDisk disk;
    EXPECT_EQ(detect_container(file), ContainerKind::teledisk);
    EXPECT_EQ(decode_container(file, disk), ContainerResult::advanced_compression);
    EXPECT_STREQ(describe(ContainerResult::advanced_compression), "Teledisk advanced compression is not supported");
}

}  // namespace
