// Writes the sample image that ships with the sources:
//   kelvane_make_sample samples/sample.img
#include <cstdio>
#include <exception>

#include "unit_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.img\n", argv[0]);
        return 1;
    }
    try {
        write_file(argv[1], sample_image());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
