// The program under faults of its host: standard streams it was started
// without or that cannot be written, host files and images whose reads fail
// (strace makes one request fail), host files too large for FAT. Nothing is
// ever reported as stored that is not, and the exit code says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string mtools_read(const std::string& image, const std::string& name) {
    const ProgramResult r = run_shell("mcopy -n -i " + sh_quote(image) + " " + sh_quote("::" + name) + " -");
    EXPECT_EQ(r.exit_code, 0) << "mcopy " << name << ": " << r.err;
    return r.out;
}

std::vector<std::string> mtools_names(const std::string& image) {
    const ProgramResult r = run_shell("mdir -b -i " + sh_quote(image) + " ::");
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
    std::sort(names.begin(), names.end());
    return names;
}

// fsck.fat finds nothing but the label of 11 blanks that the test builder
// writes, which dosfstools 4.2 takes for an invalid one.
void expect_clean(const std::string& image) {
    const FsckReport r = fsck(image);
    const std::vector<std::string> blank_label = {"Label '' stored in boot sector is not valid.",
                                                  "  Auto-removing label from boot sector."};
    if (r.complaints == blank_label) return;
    EXPECT_TRUE(r.complaints.empty()) << r.whole;
    EXPECT_EQ(r.exit_code, 0) << r.whole;
}

// A whole 1.44 MB volume of the test builder, empty.
void write_blank_image(const std::string& path) { ImageBuilder(geometry_1440k()).write(path); }

// The POSIX build's command line for a shell, run from `cwd`, under the
// program `under` when one is given (the leak checker of a sanitized build
// cannot work under a tracer).
std::string shell_line(const std::string& cwd, const std::vector<std::string>& args, const std::string& under = "") {
    std::string line = "cd " + sh_quote(cwd) + " && LC_ALL=C TZ=UTC ";
    if (!under.empty()) line += "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + under + " ";
    line += sh_quote(KELVANE_BINARY);
    for (const std::string& a : args) line += " " + sh_quote(a);
    return line;
}

// ---- Standard streams ------------------------------------------------------------

// Started without standard output or standard error, the program would
// otherwise open the image under the missing number and print into it.
TEST(StandardStreamsPosixOnly, ClosedStreamsNeverTakeTheImage) {
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    for (const char* closing : {">&-", "2>&-", "<&-", ">&- 2>&-"}) {
        SCOPED_TRACE(closing);
        TempDir dir;
        write_blank_image(dir / "a.img");
        const std::vector<std::uint8_t> data = pattern_bytes(3000);
        write_file(dir / "first.dat", data);
        // The second mention is passed over with a line on standard error.
        const ProgramResult r =
            run_shell(shell_line(dir.str(), {"-i", "a.img", "first.dat", "first.dat"}) + " " + closing);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // What lands past the file's data hides in free clusters from fsck.
        write_blank_image(dir / "b.img");
        run_kelvane({"-i", "b.img", "first.dat", "first.dat"}, "", dir.str());
        EXPECT_TRUE(read_file(dir / "a.img") == read_file(dir / "b.img")) << "the image holds nothing printed";
        EXPECT_EQ(mtools_names(dir / "a.img"), std::vector<std::string>{"FIRST.DAT"});
        EXPECT_EQ(mtools_read(dir / "a.img", "FIRST.DAT"), text_of(data));
        expect_clean(dir / "a.img");
    }
}

// What cannot be written to standard output ends the run with exit code 1;
// an injection still stores its files.
TEST(StandardStreamsPosixOnly, OutputThatFailsIsAWriteError) {
    REQUIRE_TOOL("mcopy");
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "ONE.TXT", pattern_bytes(10));
    b.write(dir / "one.img");
    // A listing larger than the output buffer fails before the end too.
    ImageBuilder many(geometry_1440k());
    for (int i = 0; i < 200; ++i)
        many.add_file(ImageBuilder::root, "F" + std::to_string(i) + ".TXT", pattern_bytes(10));
    many.write(dir / "many.img");
    std::vector<std::string> images;
    for (int i = 0; i < 400; ++i) images.push_back("one.img");
    write_blank_image(dir / "into.img");
    write_file(dir / "new.txt", pattern_bytes(700));

    const std::vector<std::vector<std::string>> lines = {
        {"-l", "one.img"}, {"-l", "many.img"}, {"-x", "one.img", "out/"}, {"-i", "into.img", "new.txt"}, {}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args.empty() ? "usage" : args[0] + " " + args[1]);
        const ProgramResult r = run_shell(shell_line(dir.str(), args) + " >/dev/full");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "write error\n");
    }
    EXPECT_EQ(read_file(dir / "out/ONE.TXT"), pattern_bytes(10));
    EXPECT_EQ(mtools_read(dir / "into.img", "NEW.TXT"), text_of(pattern_bytes(700)));
}

// ---- Failed reads ----------------------------------------------------------------

// The place, counted from 1 among all the run's `call` requests (pread64,
// write), of the `which`-th one it makes on the file it opens under `name`;
// 0 when it makes none.
int first_call_on(const std::string& cwd, const std::vector<std::string>& args, const std::string& call,
                  const std::string& name, int which = 1) {
    // The traced run changes what it injects into: it runs on a copy.
    TempDir copy;
    fs::copy(cwd, copy.path, fs::copy_options::recursive);
    const std::string log = copy / "trace";
    run_shell(shell_line(copy.str(), args, "strace -o " + sh_quote(log) + " -e trace=openat,open," + call) +
              " >/dev/null 2>&1");
    std::istringstream lines(text_of(read_file(log)));
    int calls = 0;
    std::string fd;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(call + "(", 0) == 0) {
            ++calls;
            if (!fd.empty() && line.rfind(call + "(" + fd + ",", 0) == 0 && --which == 0) return calls;
        } else if (line.find("\"" + name + "\"") != std::string::npos) {
            const std::size_t eq = line.rfind("= ");
            if (eq != std::string::npos && line.find("O_DIRECTORY") == std::string::npos) fd = line.substr(eq + 2);
        }
    }
    return 0;
}

// Runs the program with the `when`-th `call` request failing (`fault`: the
// strace injection, "error=EIO" or "retval=0").
ProgramResult run_with_fault(const std::string& cwd, const std::vector<std::string>& args, const std::string& call,
                             const std::string& fault, int when) {
    return run_shell(shell_line(
        cwd, args,
        "strace -o /dev/null -e trace=" + call + " -e inject=" + call + ":" + fault + ":when=" + std::to_string(when)));
}

std::string inject_line(const std::string& host_path, std::uint32_t free) {
    return "inject file " + host_path + " inject, " + std::to_string(free) + " free on image\n";
}

// A host file whose read fails, or that ends before its size, is not stored:
// its clusters and its entry are given back, the files before and after it
// are stored, and the exit code is 1.
TEST(HostFileReadFailsPosixOnly, FileIsGivenBackAndNamed) {
    REQUIRE_TOOL("strace");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    struct Case {
        const char* fault;
        int nth_read;  // of data.bin: 70000 bytes take two requests
        const char* message;
    } cases[] = {
        {"error=EIO", 1, "can't read data.bin\n"},
        {"error=EIO", 2, "can't read data.bin\n"},
        {"retval=0", 2, "data.bin changed while it was read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " at read " + std::to_string(c.nth_read));
        TempDir dir;
        write_blank_image(dir / "a.img");
        write_file(dir / "a.bin", pattern_bytes(3000, 1));
        write_file(dir / "data.bin", pattern_bytes(70000, 2));
        write_file(dir / "z.bin", pattern_bytes(100, 3));
        const std::vector<std::string> args = {"-i", "a.img", "a.bin", "data.bin", "z.bin"};
        const int first = first_call_on(dir.str(), args, "read", "data.bin");
        ASSERT_GT(first, 0);
        // The image as it would be without data.bin.
        write_blank_image(dir / "b.img");
        const ProgramResult without = run_kelvane({"-i", "b.img", "a.bin", "z.bin"}, "", dir.str());

        const ProgramResult r = run_with_fault(dir.str(), args, "read", c.fault, first + c.nth_read - 1);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        const std::uint32_t free0 = (2880 - 33) * 512;
        EXPECT_EQ(r.out.substr(r.out.find("inject file ")),
                  inject_line("a.bin", free0 - 3072) + inject_line("z.bin", free0 - 3072 - 512))
            << "the clusters of data.bin are free again";
        EXPECT_EQ(mtools_names(dir / "a.img"), (std::vector<std::string>{"A.BIN", "Z.BIN"}));
        EXPECT_EQ(mtools_read(dir / "a.img", "Z.BIN"), text_of(pattern_bytes(100, 3)));
        expect_clean(dir / "a.img");
        const std::vector<std::uint8_t> got = read_file(dir / "a.img");
        const std::vector<std::uint8_t> want = read_file(dir / "b.img");
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 33 * 512, want.begin()))
            << "boot sector, FATs and root directory as without data.bin";
    }
}

// A read of the image's first bytes that fails, or comes short of the file's
// length, is a failed image read like any other, never taken for a file that
// holds no image.
TEST(ImageReadFailsPosixOnly, FirstBytesAreAnErrorInTheImageFile) {
    REQUIRE_TOOL("strace");
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "ONE.TXT", pattern_bytes(10));
    b.write(dir / "a.img");
    write_file(dir / "new.txt", pattern_bytes(10));
    const std::vector<std::uint8_t> before = read_file(dir / "a.img");
    for (const char* fault : {"error=EIO", "retval=0"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-l", "a.img"}, std::vector<std::string>{"-i", "a.img", "new.txt"}}) {
            SCOPED_TRACE(std::string(fault) + " " + args[0]);
            const int first = first_call_on(dir.str(), args, "pread64", "a.img");
            ASSERT_GT(first, 0);
            const ProgramResult r = run_with_fault(dir.str(), args, "pread64", fault, first);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "Error in image file\n");
            EXPECT_EQ(r.out.find("not a disk image"), std::string::npos) << r.out;
            EXPECT_EQ(read_file(dir / "a.img"), before);
        }
    }
    // A file too short to hold a boot sector is still no disk image.
    write_file(dir / "short.img", pattern_bytes(100));
    const ProgramResult r = run_kelvane({"-l", "short.img"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("this file is not a disk image\n"), std::string::npos);
}

// The requests a run makes on the file it opens under `name`, by call:
// how many of each of `calls` (strace's names) it makes on that file.
std::map<std::string, int> calls_on(const std::string& cwd, const std::vector<std::string>& args,
                                    const std::vector<std::string>& calls, const std::string& name) {
    TempDir copy;
    fs::copy(cwd, copy.path, fs::copy_options::recursive);
    const std::string log = copy / "trace";
    std::string traced = "openat,open";
    for (const std::string& c : calls) traced += "," + c;
    run_shell(shell_line(copy.str(), args, "strace -o " + sh_quote(log) + " -e trace=" + traced) + " >/dev/null 2>&1");
    std::istringstream lines(text_of(read_file(log)));
    std::map<std::string, int> counts;
    std::string fd;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + name + "\"") != std::string::npos && line.rfind("open", 0) == 0) {
            const std::size_t eq = line.rfind("= ");
            if (eq != std::string::npos) fd = line.substr(eq + 2);
            continue;
        }
        for (const std::string& c : calls)
            if (!fd.empty() && line.rfind(c + "(" + fd + ",", 0) == 0) ++counts[c];
    }
    return counts;
}

// A listing never seeks the image: each read names its place itself, the
// first bytes (with the FAT and root directory of a 1.44 MB volume) and a
// directory past them. The directory's read failing is a failed image read
// like any other.
TEST(ImageReadRequestsPosixOnly, ReadsElsewhereNameTheirPlace) {
    REQUIRE_TOOL("strace");
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "BIG.DAT", pattern_bytes(40000));  // 79 clusters, past the 32 KB window
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "IN.TXT", pattern_bytes(10));
    b.write(dir / "a.img");
    const std::vector<std::string> args = {"-l", "a.img"};
    const std::map<std::string, int> counts = calls_on(dir.str(), args, {"lseek", "read", "pread64"}, "a.img");
    EXPECT_EQ(counts, (std::map<std::string, int>{{"pread64", 2}}))
        << "the window with the root directory, then the subdirectory's clusters";

    // Counted among all the process's reads at an offset: a dynamic loader
    // makes some of its own first.
    const int second = first_call_on(dir.str(), args, "pread64", "a.img", 2);
    ASSERT_GT(second, 0);
    const ProgramResult r = run_with_fault(dir.str(), args, "pread64", "error=EIO", second);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error in image file\n");
    EXPECT_EQ(r.out.find("IN.TXT"), std::string::npos) << r.out;
}

// ---- Host files larger than FAT holds ------------------------------------------

TEST(HostFileTooLarge, PassedOverWithItsReason) {
    REQUIRE_TOOL("mcopy");
    TempDir dir;
    write_blank_image(dir / "a.img");
    write_file(dir / "huge.bin", {});
    fs::resize_file(dir / "huge.bin", 4294967301ull);  // sparse: 4 GiB and 5 bytes
    write_file(dir / "small.txt", pattern_bytes(10));
    const ProgramResult r = run_kelvane(
        {"-i", program_path(dir / "a.img"), program_path(dir / "huge.bin"), program_path(dir / "small.txt")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "can't inject " + program_path_shown(dir / "huge.bin") +
                         ": 4 GB or more, larger than a FAT file can be\n");
    EXPECT_EQ(r.out.find("huge"), std::string::npos) << r.out;
    EXPECT_EQ(mtools_names(dir / "a.img"),
              std::vector<std::string>{program_image_name(dir / "small.txt", "SMALL.TXT")});
}

}  // namespace
