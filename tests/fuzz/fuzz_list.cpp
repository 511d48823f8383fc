// The list command on an image made of the fuzzer's bytes. The first byte
// chooses the options (seed_images.h).
#include <cstdlib>

#include "fuzz_harness.h"
#include "seed_images.h"

void fuzz_target_init() {}

namespace {

// The two national bits are read together as one choice: either alone names its own locale, and
// both set mean en_US. The UTF-8 bit counts only when neither is set, so German plus UTF-8 still
// gives de_DE.UTF-8.
const char* locale_of(std::uint8_t option) {
    switch (option & (list_option::german_locale | list_option::swedish_locale)) {
        case list_option::german_locale: return "de_DE.UTF-8";
        case list_option::swedish_locale: return "sv_SE.UTF-8";
        case list_option::german_locale | list_option::swedish_locale: return "en_US.UTF-8";
        default: return (option & list_option::utf8_locale) ? "C.UTF-8" : "C";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t option = data[0];
    // An input of one byte is all option and leaves an empty image, which is still listed.
    write_scratch_file("image.img", data + 1, size - 1);
    std::vector<std::string> args = {"-l", scratch_path("image.img")};
    if (option & list_option::long_names) args.push_back("--long-names");
    if (option & list_option::code_page_866) args.push_back("--codepage=866");
    if (option & list_option::deleted) args.push_back("--deleted");
    if (option & list_option::json) args.push_back("--json");
    if (option & list_option::hashes) args.push_back("--hash=sha256,sha1,md5");
    // Set before the run and put back to C after it, so that one input's locale does not carry
    // over into the next.
    setenv("LC_ALL", locale_of(option), 1);
    run_kelvane(args);
    setenv("LC_ALL", "C", 1);
    return 0;
}
