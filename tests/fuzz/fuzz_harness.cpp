#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/run.h"

namespace {

std::string make_scratch_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string base;
    if (const char* env = std::getenv("KELVANE_FUZZ_SCRATCH"); env && *env) base = env;
    else if (fs::is_directory("/dev/shm", ec)) base = "/dev/shm";
    else base = fs::temp_directory_path().string();
    std::string pattern = base + "/kelvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror(("kelvane fuzz harness: cannot make a directory under " + base).c_str());
        std::abort();
    }
    return pattern;
}

void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

// The arguments libFuzzer parses, with -close_fd_mask=2 added unless one is
// given: libFuzzer and the sanitizers then report on a copy of the error
// stream while the program's own error stream goes to /dev/null. A
// -artifact_prefix naming the starting directory is added the same way.
std::vector<char*> fuzzer_arguments;

}  // namespace

const std::string& scratch_dir() {
    static const std::string dir = make_scratch_dir();
    return dir;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

void clear_scratch() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch_path(name).c_str(), "wb");
    if (!f) {
        std::perror("kelvane fuzz harness: cannot write into the scratch directory");
        std::abort();
    }
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void write_scratch_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_scratch_file(name, bytes.data(), bytes.size());
}

int run_kelvane(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"kelvane"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return kelvane_main(static_cast<int>(words.size()), argv.data());
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    bool mask_given = false, prefix_given = false;
    for (int i = 0; i < *argc; ++i) {
        fuzzer_arguments.push_back((*argv)[i]);
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) mask_given = true;
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) prefix_given = true;
    }
    static char close_stderr[] = "-close_fd_mask=2";
    if (!mask_given) fuzzer_arguments.push_back(close_stderr);
    // A crash in the command-line target happens in the scratch directory:
    // its input is kept where the fuzzer was started, as without the target.
    static std::string artifact_prefix = "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
    if (!prefix_given) fuzzer_arguments.push_back(artifact_prefix.data());
    fuzzer_arguments.push_back(nullptr);
    *argc = static_cast<int>(fuzzer_arguments.size()) - 1;
    *argv = fuzzer_arguments.data();

    // Answers are read from an empty input (N), the listing goes nowhere, and
    // dates, times and serial numbers do not depend on the machine.
    if (!std::freopen("/dev/null", "rb", stdin) || !std::freopen("/dev/null", "wb", stdout)) std::abort();
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    scratch_dir();
    std::atexit(remove_scratch);
    fuzz_target_init();
    return 0;
}
