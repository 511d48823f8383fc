// Runs a program as a user would: arguments, standard input, and what comes
// back on standard output, standard error and as exit code.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exit_code = -1;  // -1 when the program died of a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::vector<std::string> argv;         // argv[0] is the program path
    std::string input;                      // standard input; closed at its end
    std::string cwd;                        // empty: the current directory
    std::vector<std::string> env;           // extra NAME=VALUE settings
    int timeout_seconds = 60;               // killed after this; a hang fails the test
    // Failure cases: nonzero, writes to files fail past this many bytes, as
    // on a full disk (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write
    // itself reports it).
    unsigned long long file_size_limit = 0;
    // Failure cases: 0 or more, the program runs as this user and group
    // (the tests run as root, who reads every file).
    int user_id = -1;
};

ProgramResult run_program(const ProgramRun& run);

// A word for a shell command line: quoted, so that no character in it counts.
std::string sh_quote(const std::string& s);

// Runs a shell command line; its exit code, output and error.
ProgramResult run_shell(const std::string& command);

// Whether a program is on the PATH.
bool have_tool(const std::string& name);

// Skips the test when a tool is missing, but fails it in CI, where every
// oracle must be present.
#define REQUIRE_TOOL(name)                                                       \
    do {                                                                         \
        if (!have_tool(name)) {                                                  \
            if (in_ci()) FAIL() << "tool missing in CI: " << (name);             \
            GTEST_SKIP() << "tool not installed: " << (name);                   \
        }                                                                        \
    } while (0)

bool in_ci();
