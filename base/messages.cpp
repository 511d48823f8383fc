/*
 * Formats messages, ends the run by throwing, and asks before a file is destroyed. fatal_error and
 * fatal_on_stdout print nothing themselves: the text travels in a FatalError until print_fatal
 * writes it, whereas error_line writes at once and returns. Standard output is flushed before a
 * message goes to standard error, which keeps the two in order.
 */
#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "platform/message_hook.h"

namespace {

std::string format_message(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass. For "abc" it returns 3; the buffer gets 4 bytes for the terminator, which is
    // then dropped.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

// Messages may hold shown names and host paths, which a console takes as
// characters.
void write_message(std::FILE* stream, const std::string& text) {
    if (stream == stderr)
        if (MessageObserver* observer = message_observer()) observer->before_message(text);
    host_write_text(stream, text, show_name_characters);
}

}  // namespace

void fatal_error(int exit_code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = format_message(format, args);
    va_end(args);
    throw FatalError{exit_code, std::move(message), MessageStream::err};
}

// The message may be empty but not null, since a std::string is built from it.
void fatal_on_stdout(int exit_code, const char* message) { throw FatalError{exit_code, message, MessageStream::out}; }

void print_fatal(const FatalError& error) {
    std::fflush(stdout);
    std::FILE* stream = error.stream == MessageStream::out ? stdout : stderr;
    write_message(stream, error.message);
    std::fflush(stream);
}

// The text must stay exactly memory_error_message, because ends_only_the_image recognises this
// error by comparing it.
void fail_memory() { fatal_error(2, "%s", memory_error_message); }

bool ends_only_the_image(const FatalError& error) {
    // Without names_image the decision rests on stream and text; the exit code plays no part, so
    // rewording either message at its throw would stop a run over several images.
    return error.names_image || (error.stream == MessageStream::err &&
           (error.message == image_error_message || error.message == memory_error_message));
}

void error_line(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    const std::string message = format_message(format, args);
    va_end(args);
    write_message(stderr, message);
}

bool confirm_destroy(const std::string& path, MessageStream stream) {
    const std::string question = "the file " + printable(path) + " exist. Do you want destroy it (Y/N) : ";
    std::FILE* out = stream == MessageStream::out ? stdout : stderr;
    if (stream == MessageStream::out) {
        print_shown(question);
    } else {
        std::fflush(stdout);
        host_write_text(stderr, question, show_name_characters);
    }
    for (;;) {
        const int key = host_read_key();
        if (key < 0) {
            std::fprintf(out, "N\n");
            return false;
        }
        if (key == 'N' || key == 'n' || key == 'Y' || key == 'y' || key == 'O' || key == 'o') {
            std::fprintf(out, "%c\n", key);
            // Only the six accepted keys get here, so whatever is not N means yes, O included.
            return key != 'N' && key != 'n';
        }
    }
}

void say_waiting_for_lock(const std::string& path) {
    error_line("waiting for another process to release %s\n", printable(path).c_str());
}
