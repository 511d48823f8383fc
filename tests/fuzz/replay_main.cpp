// The fuzz targets without libFuzzer: each file named (or found under a
// directory named) on the command line is run once. The coverage build uses
// it to measure what a corpus reaches.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Named before the targets' set-up, which may change the working directory.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;  // libFuzzer's options
        const std::filesystem::path p = std::filesystem::absolute(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    // The report goes to the error stream as it is now; the program's own
    // error stream goes to /dev/null like its output.
    std::FILE* report = fdopen(dup(2), "w");
    LLVMFuzzerInitialize(&argc, &argv);
    if (!std::freopen("/dev/null", "wb", stderr)) return 2;
    for (const auto& f : files) run_file(f);
    if (report) std::fprintf(report, "replayed %zu inputs\n", files.size());
    return 0;
}
