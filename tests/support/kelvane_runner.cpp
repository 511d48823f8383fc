#include "kelvane_runner.h"

#ifndef KELVANE_BINARY
#error "KELVANE_BINARY must name the program under test"
#endif

const char* const banner_text = "Kelvane NT - Extract file in tHolm - V 2.00 (C) 2026 the Kelvane developers\n\n";

ProgramResult run_kelvane(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                          const std::vector<std::string>& env) {
    ProgramRun run;
    run.argv.push_back(KELVANE_BINARY);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.input = input;
    run.cwd = cwd;
    run.env = {"LC_ALL=C", "TZ=UTC"};
    run.env.insert(run.env.end(), env.begin(), env.end());
    return run_program(run);
}

std::string program_path(const std::string& posix_path) { return posix_path; }

std::string program_output_dir(const std::string& posix_dir) {
    return posix_dir.empty() || posix_dir.back() == '/' ? posix_dir : posix_dir + "/";
}

std::string source_dir() { return KELVANE_SOURCE_DIR; }
