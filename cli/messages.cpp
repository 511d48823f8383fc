#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal_error(int exit_code, const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(exit_code);
}

void error_line(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
