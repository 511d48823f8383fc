#include "inject/new_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/le.h"
#include "base/messages.h"
#include "base/on_disk.h"
#include "base/text.h"
#include "inject/boot_code.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

const DiskType disk_types[disk_type_count] = {
    {160, 40, 8, 1, 1},  {180, 40, 9, 1, 1},  {200, 40, 10, 1, 1},  {205, 41, 10, 1, 1},  {320, 40, 8, 2, 1},
    {360, 40, 9, 2, 2},  {400, 40, 10, 2, 2}, {410, 41, 10, 2, 2},  {720, 80, 9, 2, 3},   {800, 80, 10, 2, 3},
    {820, 82, 10, 2, 3}, {120, 80, 15, 2, 7}, {12, 80, 15, 2, 7},   {144, 80, 18, 2, 9},  {14, 80, 18, 2, 9},
    {148, 82, 18, 2, 9}, {16, 80, 20, 2, 10}, {164, 82, 20, 2, 10}, {168, 80, 21, 2, 10}, {172, 82, 21, 2, 10},
    {288, 80, 36, 2, 9},
};

namespace {

// atoi's reading of a number, without its undefined behaviour on overflow.
long read_number(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    long value = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (value < 1000000) value = value * 10 + (*s - '0');
    return negative ? -value : value;
}

// The program's own generator, so that a given seed gives the same serial
// number on every host.
struct SerialGenerator {
    std::uint32_t state;
    std::uint32_t draw() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFF;
    }
};

constexpr const char oem_name_text[] = "TARNHOLM";

}  // namespace

DiskType lookup_disk_type(const char* text) {
    const long key = read_number(text);
    for (const DiskType& t : disk_types)
        if (t.key == key) return t;
    fatal_on_stdout(1, "Bad disk type\n");
}

BootLayout boot_layout(DiskType t) {
    const bool high_density = t.sectors_per_track > 11;
    BootLayout b{};
    b.sectors_per_cluster = high_density ? 1 : 2;
    b.root_entries = high_density ? 224 : 112;
    if (t.sectors_per_track == 36) {
        b.sectors_per_cluster = 2;
        b.root_entries = 240;
    }
    b.total_sectors = static_cast<std::uint16_t>(t.tracks * t.sectors_per_track * t.heads);
    // One rule a line, in the order the formats are told apart; two give 0xF0.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (t.sectors_per_track == 36) b.media_descriptor = 0xF0;
    else if (!high_density) b.media_descriptor = t.tracks < 44 ? 0xFD : 0xF9;
    else if (t.tracks <= 44) b.media_descriptor = 0xF0;
    else b.media_descriptor = t.sectors_per_track < 18 ? 0xF9 : 0xF0;
    return b;
}

std::uint32_t new_serial_number() {
    std::uint32_t seed = static_cast<std::uint32_t>(std::time(nullptr));
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(fixed, &end, 10);
        if (*fixed && end && *end == 0) seed = static_cast<std::uint32_t>(v);
    }
    SerialGenerator generator{seed};
    const std::uint32_t high = generator.draw();
    const std::uint32_t low = generator.draw();
    return high * 65536u + low;
}

std::array<std::uint8_t, 512> build_boot_sector(DiskType t) {
    std::array<std::uint8_t, 512> s{};
    const BootLayout b = boot_layout(t);
    using namespace boot_sector;
    s[jump] = jump_opcode;
    s[jump + 1] = 0x3C;  // to the boot code at 62
    s[jump + 2] = 0x90;
    std::memcpy(&s[boot_sector::oem_name], oem_name_text, 8);
    put_le16(&s[bytes_per_sector], 512);
    s[sectors_per_cluster] = b.sectors_per_cluster;
    put_le16(&s[reserved_sectors], 1);
    s[fat_count] = 2;
    put_le16(&s[root_entries], b.root_entries);
    put_le16(&s[total_sectors], b.total_sectors);
    s[media_descriptor] = b.media_descriptor;
    put_le16(&s[sectors_per_fat], t.sectors_per_fat);
    put_le16(&s[sectors_per_track], t.sectors_per_track);
    put_le16(&s[heads], t.heads);
    s[extended_signature] = extended_signature_value;
    put_le32(&s[serial_number], new_serial_number());
    std::memset(&s[volume_label], ' ', 11);
    std::memcpy(&s[file_system_type], "FAT12   ", 8);
    std::memcpy(&s[boot_code_offset], boot_code, boot_code_size);
    s[signature] = signature_first;
    s[signature + 1] = signature_second;
    return s;
}

void create_blank_image(const std::string& path, DiskType t) {
    const std::array<std::uint8_t, 512> boot = build_boot_sector(t);
    const BootLayout b = boot_layout(t);
    // A directory of that name is never removed to make room for an image.
    if (host_path_kind(path) == HostPathKind::directory) fatal_error(1, "can't create %s\n", printable(path).c_str());
    // Whether a file is there is asked of the host, not of an open for
    // reading: a file that cannot be read is there all the same.
    if (host_path_kind(path) != HostPathKind::missing) {
        if (!confirm_destroy(path)) fatal_on_stdout(1, "");
        host_remove_file(path);
    }
    std::FILE* f = host_open_file(path, "wb");
    if (!f) fatal_error(1, "can't create %s\n", printable(path).c_str());
    lock_image_file(f, HostLock::exclusive, [&] { say_waiting_for_lock(path); });

    std::printf("TYPE : %X\n", b.media_descriptor);
    // The boot sector, both FATs, the root directory and 2048 bytes of the
    // data area, in one request.
    const std::size_t fat_bytes = t.sectors_per_fat * 512u;
    const std::size_t root_bytes = b.root_entries * 32u;
    std::vector<std::uint8_t> start(boot.size() + 2 * fat_bytes + root_bytes + 2048, 0);
    std::copy(boot.begin(), boot.end(), start.begin());
    for (std::size_t fat = boot.size(); fat < boot.size() + 2 * fat_bytes; fat += fat_bytes) {
        start[fat] = b.media_descriptor;
        start[fat + 1] = 0xFF;
        start[fat + 2] = 0xFF;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    bool ok = std::fwrite(start.data(), 1, start.size(), f) == start.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A blank image cut short is no image; nothing is left in its place.
        host_remove_file(path);
        fatal_on_stdout(1, "Error in writing image file\n");
    }
}
