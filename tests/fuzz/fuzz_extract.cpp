// The extract commands on an image made of the fuzzer's bytes, into an empty
// directory each time. The first byte chooses the command (seed_images.h).
#include <filesystem>

#include "fuzz_harness.h"
#include "seed_images.h"

void fuzz_target_init() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t option = data[0];
    clear_scratch();
    write_scratch_file("image.img", data + 1, size - 1);
    std::filesystem::create_directory(scratch_path("out"));
    std::string command = (option & extract_option::overwrite) ? "-o" : "-";
    command += (option & extract_option::with_pathnames) ? "x" : "e";
    std::vector<std::string> args = {command, scratch_path("image.img"), scratch_path("out") + "/"};
    if (option & extract_option::long_names) args.push_back("--long-names");
    if (option & extract_option::code_page_866) args.push_back("--codepage=866");
    run_kelvane(args);
    return 0;
}
