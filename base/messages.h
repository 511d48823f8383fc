// Messages that go to standard error, and the end of the process on a fatal one.
#pragma once

#if defined(__GNUC__)
#define KELVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KELVANE_PRINTF(f, a)
#endif

#include <new>

// Prints the message on standard error (after flushing what standard output
// holds, so that the two streams stay in order) and ends the process.
[[noreturn]] void fatal_error(int exit_code, const char* format, ...) KELVANE_PRINTF(2, 3);

// "memory overflow", exit code 2: memory for an image's tables or a file's
// data could not be had.
[[noreturn]] void fail_memory();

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

#include <string>

// Asks "the file ... exist. Do you want destroy it (Y/N) : " and waits for
// Y, O or N in either case; other keys are ignored. The end of the input
// answers N, so nothing is destroyed unasked. True when the answer is Y or O.
bool confirm_destroy(const std::string& path);
