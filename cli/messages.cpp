/*
 * Carries messages to the user. Fatal ones travel as a thrown FatalError holding exit code, text
 * and stream, and print_fatal writes them once caught, while error_line writes at once and lets
 * the run go on. Standard output is flushed first, so that both streams appear in order.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "host.h"
#include "text.h"

void fatal_error(int exit_code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string message(text);
    // vsnprintf returns the full length without the terminator, so 512 or more means the text was
    // cut.
    if (n >= static_cast<int>(sizeof text)) {  // a long name in the message
        message.resize(static_cast<std::size_t>(n));
        // The first pass used up the argument list, so it is started again.
        va_start(args, format);
        std::vsnprintf(message.data(), message.size() + 1, format, args);
        va_end(args);
    }
    throw FatalError{exit_code, std::move(message), MessageStream::err};
}

void fatal_on_stdout(int exit_code, const char* message) {
    throw FatalError{exit_code, message, MessageStream::out};
}

void print_fatal(const FatalError& error) {
    std::fflush(stdout);
    std::FILE* stream = error.stream == MessageStream::out ? stdout : stderr;
    std::fputs(error.message.c_str(), stream);
    std::fflush(stream);
}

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
        // A negative key means no answer can be read, and the file is kept.
        if (key < 0) {
            std::printf("N\n");
            return false;
        }
        // O counts as yes, like Y; other keys are ignored and the next one is read.
        if (key == 'N' || key == 'n' || key == 'Y' || key == 'y' || key == 'O' || key == 'o') {
            std::printf("%c\n", key);
            return key != 'N' && key != 'n';
        }
    }
}
