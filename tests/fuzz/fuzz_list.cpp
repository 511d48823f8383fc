// The list command on an image made of the fuzzer's bytes.
#include "fuzz_harness.h"

void fuzz_target_init() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_scratch_file("image.img", data, size);
    run_kelvane({"-l", scratch_path("image.img")});
    return 0;
}
