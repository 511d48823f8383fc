// The inject command: small fixed host files into a copy of an image made of
// the fuzzer's bytes. The first byte chooses the options (seed_images.h).
#include <chrono>
#include <filesystem>

#include "checked_host.h"
#include "fuzz_harness.h"
#include "seed_images.h"

void fuzz_target_init() {
    // No output tree: the checked host refuses anything made on the host.
    checked_host::begin("", {});
    std::filesystem::create_directory(scratch_path("host"));
    write_scratch_file("host/small.txt", host_file_small());
    write_scratch_file("host/LARGE.TXT", host_file_large());
    // Names that want long names or the code page.
    write_scratch_file("host/Long name.txt", host_file_small());
    write_scratch_file("host/caf\xC3\xA9.txt", host_file_small());
    // Times a DOS date cannot hold: before 1980 and after 2107.
    write_scratch_file("host/OLD.TXT", host_file_small());
    write_scratch_file("host/FUTURE.TXT", host_file_small());
    const auto now = std::filesystem::last_write_time(scratch_path("host/OLD.TXT"));
    const auto year = std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(scratch_path("host/OLD.TXT"), now - 60 * year);
    std::filesystem::last_write_time(scratch_path("host/FUTURE.TXT"), now + 120 * year);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t option = data[0];
    write_scratch_file("image.img", data + 1, size - 1);
    std::vector<std::string> args = {(option & inject_option::truncate) ? "-it" : "-i", scratch_path("image.img")};
    if (option & inject_option::wildcard) {
        args.push_back(scratch_path("host/*.TXT"));
    } else {
        args.push_back(scratch_path("host/small.txt"));
        if (option & inject_option::large_file) args.push_back(scratch_path("host/LARGE.TXT"));
    }
    if (option & inject_option::long_names) args.push_back("--long-names");
    if (option & inject_option::code_page_850) args.push_back("--codepage=850");
    run_kelvane(args);
    // Injection writes into the image only.
    check_nothing_outside({"image.img", "host"});
    return 0;
}
