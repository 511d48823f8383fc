#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "base/codepage.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/host_text.h"

namespace {

// Messages may hold shown names and host paths, which a console takes as
// characters.
void write_error(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    host_write_text(stderr, text, show_name_characters);
}

}  // namespace

void fatal_error(int exit_code, const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    write_error(format, args);
    va_end(args);
    std::exit(exit_code);
}

void fail_memory() { fatal_error(2, "memory overflow\n"); }

void error_line(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    write_error(format, args);
    va_end(args);
}

bool confirm_destroy(const std::string& path) {
    print_shown("the file " + printable(path) + " exist. Do you want destroy it (Y/N) : ");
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
