/*
 * Holds the machine code table boot_code to its layout and to its assembly source. The
 * BootCodeTable tests read the array itself, through at, table_text and table_word, and need no
 * tools. The BootCodeSource test works in a TempDir: it looks for a usable assembler, assembles
 * inject/boot_code.S, extracts the text section and compares the bytes with the table; when they
 * differ, the failure text carries both disassemblies. Programs are started through the shell, by
 * run_quiet for success or failure alone and by run_capture for the output alone.
 */
#include "inject/boot_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#ifndef KELVANE_SOURCE_DIR
#error "KELVANE_SOURCE_DIR must name the repository root"
#endif

namespace {

namespace fs = std::filesystem;

// Table index of a boot sector offset, so the checks read in the same
// offsets the boot sector layout is described in.
constexpr std::size_t at(std::size_t sector_offset) {
    // The subtraction is unsigned: an offset below boot_code_offset would wrap to a huge index, so
    // callers must not go under the start of the table.
    return sector_offset - boot_code_offset;
}

std::string table_text(std::size_t sector_offset, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(boot_code) + at(sector_offset), length);
}

// Reads a 16-bit value low byte first, the order x86 stores immediates in: the bytes 64 01 give
// 0x0164.
std::uint16_t table_word(std::size_t sector_offset) {
    return static_cast<std::uint16_t>(boot_code[at(sector_offset)] |
                                      boot_code[at(sector_offset) + 1] << 8);
}

constexpr std::string_view no_system_line = "\n\rNo Systemdisk. Booting from harddisk.\n\r";
constexpr std::string_view cannot_load_text =
    "Cannot load from harddisk.\n\rInsert Systemdisk and press any key.\n\r";

// The code addresses sector offset N as N + 0x100 once it has moved (and
// before, through segment 0x07B0); see inject/boot_code.S.
constexpr std::uint16_t data_bias = 0x100;

TEST(BootCodeTable, NoticeIsNinetySixPrintableBytes) {
    for (std::size_t off = 180; off < 180 + 96; ++off) {
        const unsigned char c = boot_code[at(off)];
        EXPECT_TRUE(c >= 0x20 && c < 0x7F)
            << "byte at sector offset " << off << " is 0x" << std::hex << int{c};
    }
}

// 276 is 180 + 96, the byte after the notice, and the line's 41 characters reach to 316. With no
// zero byte in the notice, one pointer to 180 covers both texts up to the terminator at 317.
TEST(BootCodeTable, NoSystemLineFollowsNoticeAndEndsMessageOne) {
    EXPECT_EQ(table_text(276, no_system_line.size()), no_system_line);
    EXPECT_EQ(boot_code[at(317)], 0) << "message 1 must end at sector offset 317";
}

// The text has 66 characters, so from 318 it fills up to 383 and the zero follows at 384.
TEST(BootCodeTable, MessageTwoTextAndTerminator) {
    EXPECT_EQ(table_text(318, cannot_load_text.size()), cannot_load_text);
    EXPECT_EQ(boot_code[at(384)], 0) << "message 2 must end at sector offset 384";
}

// Byte-level checks that need no assembler: they tie the hard-coded
// numbers in the code to where things really sit in the sector, which is
// what breaks when a part grows or moves but a constant does not follow.

TEST(BootCodeTable, PrintRoutineBeginsAtOffset165) {
    EXPECT_EQ(boot_code[at(165)], 0xFC) << "expected cld at sector offset 165";
}

TEST(BootCodeTable, FarReturnContinuesAtOffset100OfTheCopy) {
    // mov ax,imm16 / push ax / retf as the last bytes before offset 100:
    // the pushed offset must be where the copy's code continues.
    ASSERT_EQ(boot_code[at(95)], 0xB8);
    EXPECT_EQ(boot_code[at(98)], 0x50);
    EXPECT_EQ(boot_code[at(99)], 0xCB);
    // The immediate lies between the opcode at 95 and the push at 98. It must be 100 + 0x100 =
    // 0x0164, as the copy runs with the bias added.
    EXPECT_EQ(table_word(96), 100 + data_bias);
}

TEST(BootCodeTable, MessagesArePrintedFromTheirOffsetsThroughThePrintRoutine) {
    // Each message is printed by mov si,imm16 followed by call rel16.
    std::vector<std::uint16_t> pointers;
    // Looks at each byte position, not at decoded instructions, for BE, two bytes, E8, two bytes.
    // The bound keeps the six bytes of a match ahead of the print routine at 165.
    for (std::size_t off = 62; off + 6 <= 165; ++off) {
        if (boot_code[at(off)] != 0xBE || boot_code[at(off + 3)] != 0xE8)
            continue;
        pointers.push_back(table_word(off + 1));
        const auto rel = static_cast<std::int16_t>(table_word(off + 4));
        // A rel16 displacement is signed and counts from the byte after the call, here off + 6.
        // For a match at 100 it would have to be 59, since 106 + 59 = 165.
        EXPECT_EQ(static_cast<std::ptrdiff_t>(off + 6) + rel, 165)
            << "call at sector offset " << off + 3 << " misses the print routine";
    }
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0], 180 + data_bias) << "message 1 pointer";
    EXPECT_EQ(pointers[1], 318 + data_bias) << "message 2 pointer";
}

// ---- the table against its source -----------------------------------

std::string shell_quote(const std::string& s) {
    // Inside single quotes the shell takes each character literally except the quote itself, which
    // has to be written by closing, escaping and reopening: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The exit status is dropped, so a caller that needs to know of success looks for the file the
// command should have made. A failed start comes back as text and so ends up in the failure
// message.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "(could not run: " + command + ")\n";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

bool run_quiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

class TempDir {
public:
    // mkdtemp overwrites the X characters in place, hence the writable string. On failure path_
    // stays empty, which the user must test for and which keeps the destructor from removing
    // anything.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelvane-boot-code-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload reports a failed removal without throwing a filesystem
            // error, which must not leave a destructor.
            fs::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Toolchain {
    std::string as;
    std::string objcopy;
};

// A plain `as` on a non-x86 host is the wrong assembler, so each
// candidate must turn a real 16-bit instruction into the right byte.
std::optional<Toolchain> find_toolchain(const fs::path& dir) {
    const fs::path probe_src = dir / "probe.S";
    const fs::path probe_obj = dir / "probe.o";
    const fs::path probe_bin = dir / "probe.bin";
    {
        // The inner scope closes the stream, so the source is written out before the assembler
        // reads it.
        std::ofstream src(probe_src);
        src << ".code16\n.text\ncld\n";
    }
    for (const char* prefix : {"", "x86_64-linux-gnu-", "i686-linux-gnu-"}) {
        const Toolchain tools{std::string(prefix) + "as", std::string(prefix) + "objcopy"};
        if (!run_quiet(tools.as + " --32 -o " + shell_quote(probe_obj.string()) + " " +
                       shell_quote(probe_src.string())))
            continue;
        if (!run_quiet(tools.objcopy + " -O binary -j .text " +
                       shell_quote(probe_obj.string()) + " " + shell_quote(probe_bin.string())))
            continue;
        if (read_bytes(probe_bin) == std::vector<std::uint8_t>{0xFC})
            return tools;
    }
    return std::nullopt;
}

// A raw binary has no headers, so the machine and the start address must be given. Counting from
// 62 makes the listing show sector offsets.
std::string disassembly(const fs::path& binary) {
    return run_capture("objdump -D -b binary -mi8086 --adjust-vma=62 " +
                       shell_quote(binary.string()));
}

TEST(BootCodeSource, AssemblesToTheTable) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty()) << "could not make a temporary directory";

    const auto tools = find_toolchain(tmp.path());
    if (!tools) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string_view(ci) == "true")
            FAIL() << "no GNU assembler for x86 found; CI must be able to check "
                      "inject/boot_code.S against the table";
        GTEST_SKIP() << "no GNU assembler for x86 found";
    }

    const fs::path source = fs::path(KELVANE_SOURCE_DIR) / "inject" / "boot_code.S";
    ASSERT_TRUE(fs::exists(source)) << source;
    const fs::path object = tmp.path() / "boot_code.o";
    const fs::path assembled = tmp.path() / "assembled.bin";

    const std::string as_output = run_capture(tools->as + " --32 -o " +
                                              shell_quote(object.string()) + " " +
                                              shell_quote(source.string()));
    ASSERT_TRUE(fs::exists(object)) << "assembling " << source << " failed:\n" << as_output;
    const std::string objcopy_output =
        run_capture(tools->objcopy + " -O binary -j .text " + shell_quote(object.string()) +
                    " " + shell_quote(assembled.string()));
    ASSERT_TRUE(fs::exists(assembled)) << "objcopy failed:\n" << objcopy_output;

    const std::vector<std::uint8_t> got = read_bytes(assembled);
    const std::vector<std::uint8_t> want(boot_code, boot_code + boot_code_size);
    if (got == want)
        return;

    std::ostringstream why;
    why << "inject/boot_code.S assembles to " << got.size()
        << " bytes that differ from the table in inject/boot_code.cpp ("
        << boot_code_size << " bytes); regenerate it with\n"
        << "    tests/boot/regen_table.sh > inject/boot_code.cpp\n";
    // If one side is just a longer copy of the other, no difference is found here, and only the
    // two sizes above tell them apart.
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i]) {
            why << "first difference at sector offset " << boot_code_offset + i << "\n";
            break;
        }
    }
    const fs::path table_bin = tmp.path() / "table.bin";
    write_bytes(table_bin, boot_code, boot_code_size);
    why << "--- assembled from source:\n" << disassembly(assembled)
        << "--- table:\n" << disassembly(table_bin);
    FAIL() << why.str();
}

}  // namespace
