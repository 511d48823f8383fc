#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "platform/host.h"

void fatal_error(int exit_code, const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(exit_code);
}

void fail_memory() { fatal_error(2, "memory overflow\n"); }

void error_line(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

bool confirm_destroy(const std::string& path) {
    std::printf("the file %s exist. Do you want destroy it (Y/N) : ", printable(path).c_str());
    for (;;) {
        const int key = host_read_key();
        if (key < 0) {
            std::printf("N\n");
            return false;
        }
        if (key == 'N' || key == 'n' || key == 'Y' || key == 'y' || key == 'O' || key == 'o') {
            std::printf("%c\n", key);
            return key != 'N' && key != 'n';
        }
    }
}
