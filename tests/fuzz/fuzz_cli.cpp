// The whole command line from the fuzzer's bytes: arguments separated by NUL
// bytes, run in a working directory that holds a small image (disk.img), the
// same image cut short (cut.img), two host files and an empty directory out/.
// Every path stays inside that directory: an argument that is absolute or
// climbs out with ".." makes the input uninteresting. A listing (-l first)
// is checked to make and change nothing.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "fuzz_harness.h"
#include "seed_images.h"

namespace {

constexpr std::size_t max_arguments = 32;

std::vector<std::uint8_t> disk_image, cut_image;
std::string first_directory;

bool stays_inside(const std::string& arg) {
    if (arg.find('/') == std::string::npos) return true;
    if (arg[0] == '/') return false;
    for (std::size_t from = 0;;) {
        const std::size_t to = arg.find('/', from);
        if (arg.compare(from, to == std::string::npos ? std::string::npos : to - from, "..") == 0) return false;
        if (to == std::string::npos) return true;
        from = to + 1;
    }
}

}  // namespace

void fuzz_target_init() {
    disk_image = cli_disk_image();
    cut_image = cli_cut_image();
    first_directory = std::filesystem::current_path().string();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    if (size) args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (args.size() == max_arguments) return 0;
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    for (const std::string& a : args)
        if (!stays_inside(a)) return 0;

    clear_scratch();
    write_scratch_file("disk.img", disk_image);
    write_scratch_file("cut.img", cut_image);
    write_scratch_file("host.txt", host_file_small());
    write_scratch_file("LARGE.TXT", host_file_large());
    std::filesystem::create_directory(scratch_path("out"));
    // Only for the run: libFuzzer's own paths are taken from where it started.
    if (chdir(scratch_dir().c_str()) != 0) std::abort();
    run_kelvane(args);
    if (chdir(first_directory.c_str()) != 0) std::abort();
    // A listing makes and changes nothing, unless a later word of one dash
    // is taken for letters that write (-x, -??TXT): of ASCII alone, each
    // letter one a command reads.
    const auto writes = [](const std::string& a) {
        if (a.size() < 2 || a[0] != '-' || a[1] == '-') return false;
        bool writing = false;
        for (const char c : a.substr(1)) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) return false;
            const char up = static_cast<char>(std::toupper(u));
            if (up >= 'A' && up <= 'Z' && std::string("EILOTX").find(up) == std::string::npos) return false;
            writing = writing || std::string("EIOX").find(up) != std::string::npos;
        }
        return writing;
    };
    if (!args.empty() && (args[0] == "-l" || args[0] == "-L") && std::none_of(args.begin() + 1, args.end(), writes)) {
        check_nothing_outside({"disk.img", "cut.img", "host.txt", "LARGE.TXT", "out"});
        if (!std::filesystem::is_empty(scratch_path("out"))) fuzz_check_failed("a listing wrote into out/");
        if (read_scratch_file("disk.img") != disk_image || read_scratch_file("host.txt") != host_file_small())
            fuzz_check_failed("a listing changed a file");
    }
    return 0;
}
