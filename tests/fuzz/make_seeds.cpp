// Writes the seed corpus of the fuzz targets, or checks the committed one:
//   kelvane_fuzz_seeds tests/fuzz/corpus          (re)writes it
//   kelvane_fuzz_seeds --check tests/fuzz/corpus  fails when it differs
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "image_builder.h"
#include "seed_images.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] CORPUS_DIR\n", argv[0]);
        return 2;
    }
    // The directory is the last argument in both forms: argv[1] when writing, argv[2] after
    // --check.
    const fs::path corpus = argv[argc - 1];
    int differences = 0;
    for (const std::string& target : fuzz_targets) {
        const fs::path dir = corpus / target;
        // The names generated for this target; a file in its directory that is not among them is
        // left over from an earlier corpus.
        std::set<std::string> made;
        if (!check) fs::create_directories(dir);
        for (const Seed& seed : seeds_of(target)) {
            made.insert(seed.name);
            const fs::path file = dir / seed.name;
            if (!check) {
                write_file(file.string(), seed.bytes);
            } else if (!fs::exists(file) || read_file(file.string()) != seed.bytes) {
                std::fprintf(stderr, "%s differs from what the generator makes\n", file.string().c_str());
                ++differences;
            }
        }
        // Checking creates no directory, so one may be missing here; iterating over it would
        // throw. Its seeds have been counted as differences by then.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (made.count(entry.path().filename().string())) continue;
            if (check) {
                std::fprintf(stderr, "%s is no seed of the generator\n", entry.path().string().c_str());
                ++differences;
            } else {
                // Writing also removes strays, so that a check straight afterwards finds exactly
                // the generated set.
                fs::remove(entry.path());
            }
        }
    }
    if (differences) std::fprintf(stderr, "regenerate the corpus with %s %s\n", argv[0], "tests/fuzz/corpus");
    // Status 1 means the corpus differs, apart from the 2 of a wrong command line. Writing leaves
    // the count at zero.
    return differences ? 1 : 0;
}
