/*
 * Turns tracks held in memory into the bytes of ImageDisk and Teledisk files. Each of the two
 * builders writes its file header and then lets its track writer append every track to the same
 * output vector, so the order of the calls is the layout of the file. `teledisk_crc` supplies all
 * Teledisk check values, each taken over bytes that are complete by then. No state is kept between
 * calls, so equal arguments give equal files.
 */
#include "container_builder.h"

#include <cstring>
#include <string>

namespace {

// Finds the smallest code whose size, 128 << code, is at least `size`: 512 gives 2, and 600 is
// rounded up to 3 (1024). Sizes up to 128, zero included, give 0.
std::uint8_t size_code_of(std::size_t size) {
    std::uint8_t code = 0;
    while ((128u << code) < size) {
        ++code;
    }
    return code;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Low byte first, and only the low 16 bits are kept: 513 becomes 01 02.
void append_le16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void imagedisk_track(std::vector<std::uint8_t>& out, const BuiltTrack& t) {
    // Without a size table this one size stands for the whole track, so sectors of different sizes
    // need `size_table`. A track without sectors has no first one to ask and gets the code for
    // 512.
    const std::size_t first_size = t.sectors.empty() ? 512 : t.sectors[0].data.size();
    out.push_back(t.mode);
    out.push_back(t.cylinder);
    // The head byte also carries two flags, 80 for the cylinder map and 40 for the head map; here
    // both maps are written or neither.
    out.push_back(static_cast<std::uint8_t>(t.head | (t.id_maps ? 0xC0 : 0)));
    out.push_back(static_cast<std::uint8_t>(t.sectors.size()));
    out.push_back(t.size_table ? 0xFF : size_code_of(first_size));
    for (const BuiltSector& s : t.sectors) {
        out.push_back(s.number);
    }
    if (t.id_maps) {
        out.insert(out.end(), t.sectors.size(), t.cylinder);
        out.insert(out.end(), t.sectors.size(), t.head);
    }
    if (t.size_table) {
        for (const BuiltSector& s : t.sectors) {
            append_le16(out, s.data.size());
        }
    }
    for (const BuiltSector& s : t.sectors) {
        out.push_back(s.imagedisk_record);
        if (s.imagedisk_record == 0) {
            continue;
        }
        // Even record types hold a single fill byte and odd ones the whole sector. `at` throws if
        // a fill record has no data to take the byte from.
        if (s.imagedisk_record % 2 == 0) {
            out.push_back(s.data.at(0));
        } else {
            append(out, s.data);
        }
    }
}

// Run-length records: the first half as literal records of up to 255 bytes;
// the second half as repeats of its first two bytes where they repeat, else
// literal too.
std::vector<std::uint8_t> run_records(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t left = data.size() - i;
        std::size_t repeats = 0;
        // Counts how often the pair at `i` occurs in a row, itself included, and stops at 255
        // because the count is stored in one byte. For 5 5 5 5 5 it gives 2, since the last byte
        // has no partner.
        while (left >= 2 && repeats < 255 && i + repeats * 2 + 1 < data.size() && data[i + repeats * 2] == data[i] &&
               data[i + repeats * 2 + 1] == data[i + 1]) {
            ++repeats;
        }
        // A pair that occurs once takes four bytes in either form and is written as a literal.
        // Five bytes of 5 thus become 1 2 5 5, then 0 1 5.
        if (repeats >= 2) {
            out.insert(out.end(), {1, static_cast<std::uint8_t>(repeats), data[i], data[i + 1]});
            i += repeats * 2;
        } else {
            const std::size_t n = left < 2 ? left : 2;
            out.insert(out.end(), {0, static_cast<std::uint8_t>(n)});
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        }
    }
    return out;
}

// The body is built first because the length in front of it counts the encoding byte too: a raw
// sector of 512 bytes has length 513. With encoding 1 the repeat count is in pairs, here 256, and
// the length is 5.
std::vector<std::uint8_t> teledisk_block(const BuiltSector& s) {
    std::vector<std::uint8_t> body{s.teledisk_encoding};
    if (s.teledisk_encoding == 1) {
        append_le16(body, s.data.size() / 2);
        body.push_back(s.data.at(0));
        body.push_back(s.data.at(1));
    } else if (s.teledisk_encoding == 2) {
        append(body, run_records(s.data));
    } else {
        append(body, s.data);
    }
    std::vector<std::uint8_t> out;
    append_le16(out, body.size());
    append(out, body);
    return out;
}

void teledisk_track(std::vector<std::uint8_t>& out, const BuiltTrack& t) {
    const std::uint8_t header[3] = {static_cast<std::uint8_t>(t.sectors.size()), t.cylinder, t.head};
    out.insert(out.end(), header, header + 3);
    out.push_back(static_cast<std::uint8_t>(teledisk_crc(header, 3)));
    for (const BuiltSector& s : t.sectors) {
        // The check value is the low byte of the CRC over the sector's plain data, not over the
        // encoded block, so it stays the same whichever encoding is chosen.
        out.insert(out.end(), {t.cylinder, t.head, s.number, size_code_of(s.data.size()), s.teledisk_flags,
                               static_cast<std::uint8_t>(teledisk_crc(s.data.data(), s.data.size()))});
        // With either of these two flag bits set, the sector header stands alone and no data block
        // follows it.
        if ((s.teledisk_flags & 0x30) == 0) {
            append(out, teledisk_block(s));
        }
    }
}

}  // namespace

// A CRC with the highest bit first, starting from 0, so empty input gives 0. The single byte 01 is
// shifted up to 8000 after seven steps, and the eighth carries it out and leaves A097.
std::uint16_t teledisk_crc(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> build_imagedisk(const std::vector<BuiltTrack>& tracks) {
    const std::string header = "IMD 1.18: 24/12/2026 20:00:00\r\nA test disk\r\n\x1A";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (const BuiltTrack& t : tracks) {
        imagedisk_track(out, t);
    }
    return out;
}

std::vector<std::uint8_t> build_teledisk(const std::vector<BuiltTrack>& tracks, bool comment) {
    std::vector<std::uint8_t> out{'T',  'D', 0, 0x2A, 0x15, 0x02, 0x04, static_cast<std::uint8_t>(comment ? 0x80 : 0),
                                  0x00, 0x02};
    // Covers the ten header bytes written so far; the value is computed before its own two bytes
    // are appended.
    append_le16(out, teledisk_crc(out.data(), out.size()));
    if (comment) {
        // The length is given because the text holds a zero byte between its lines, where a plain
        // C string would end: 11 + 1 + 11 = 23.
        const std::string text("A test disk\0second line", 23);
        std::vector<std::uint8_t> block;
        append_le16(block, text.size());
        block.insert(block.end(), {126, 11, 24, 20, 0, 0});
        block.insert(block.end(), text.begin(), text.end());
        // The comment's check value stands in front of the block but covers all of it from the
        // length on, so the block is put together separately first.
        append_le16(out, teledisk_crc(block.data(), block.size()));
        append(out, block);
    }
    for (const BuiltTrack& t : tracks) {
        teledisk_track(out, t);
    }
    // Stands where the next track's sector count would be and ends the list, so a track of 255
    // sectors can't be written.
    out.push_back(0xFF);
    return out;
}

BuiltTrack plain_track(std::uint8_t cylinder, std::uint8_t head, std::uint8_t count, std::uint32_t size,
                       std::uint8_t seed, const std::vector<std::uint8_t>& interleave) {
    BuiltTrack t;
    t.cylinder = cylinder;
    t.head = head;
    for (std::uint8_t i = 0; i < count; ++i) {
        BuiltSector s;
        s.number = interleave.empty() ? static_cast<std::uint8_t>(i + 1) : interleave.at(i);
        s.data.resize(size);
        for (std::uint32_t b = 0; b < size; ++b) {
            // The bytes depend on the sector's number and not on its place, so interleaving moves
            // the data along with the number. With seed, cylinder and head 0, sector 1 starts 7,
            // 20, 33. Bytes two apart differ by 26, so `run_records` finds no repeats in this
            // data.
            s.data[b] = static_cast<std::uint8_t>(seed + s.number * 7 + b * 13 + cylinder * 3 + head);
        }
        t.sectors.push_back(s);
    }
    return t;
}
