// Messages that go to standard error, and the end of the run on a fatal one.
#pragma once

#include <string>

#if defined(__GNUC__)
#define KELVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KELVANE_PRINTF(f, a)
#endif

#include <new>

enum class MessageStream { out, err };

// The end of a run that cannot go on. It is thrown where the fault is found
// and caught only by the entry point, which prints the message and returns
// the exit code; what the run holds on the way up is let go by its owners.
struct FatalError {
    int exit_code = 1;
    std::string message;  // printed as it is; may be empty
    MessageStream stream = MessageStream::err;
    // An error of one image whose message names the image itself: a run
    // over several images prints it as it is and goes on.
    bool names_image = false;
    bool operator==(const FatalError&) const = default;
};

// Ends the run with the formatted message on standard error.
[[noreturn]] void fatal_error(int exit_code, const char* format, ...) KELVANE_PRINTF(2, 3);
// Ends the run with a message (or none) on standard output.
[[noreturn]] void fatal_on_stdout(int exit_code, const char* message);
// Prints the message of the end of a run, after flushing what standard
// output holds, so that the two streams stay in order.
void print_fatal(const FatalError& error);

// "memory overflow", exit code 2: memory for an image's tables or a file's
// data could not be had.
[[noreturn]] void fail_memory();

// The messages of the errors that concern the image being read alone: its
// file could not be read (fail_image_io prints this text), or memory for its
// tables or a file's data could not be had.
inline constexpr char image_error_message[] = "Error in image file\n";
inline constexpr char memory_error_message[] = "memory overflow\n";
// Whether the error ends only the image being read, so that a run over
// several images can go on with the next one.
bool ends_only_the_image(const FatalError& error);

// Runs an allocation; a failed one ends the run with "memory overflow".
template <typename Allocate>
decltype(auto) allocating(Allocate&& allocate) {
    try {
        return allocate();
    } catch (const std::bad_alloc&) {
        fail_memory();
    }
}

// Prints a message on standard error and goes on.
void error_line(const char* format, ...) KELVANE_PRINTF(1, 2);
// Says once, on standard error, that the run waits for another process to
// let go of the image file at `path`.
void say_waiting_for_lock(const std::string& path);

// Asks "the file ... exist. Do you want destroy it (Y/N) : " and waits for
// Y, O or N in either case; other keys are ignored. The end of the input
// answers N, so nothing is destroyed unasked. True when the answer is Y or O.
// The question goes to `stream`: standard error where standard output holds
// records only.
bool confirm_destroy(const std::string& path, MessageStream stream = MessageStream::out);
