// How the end-to-end tests run the program, in one place, so that the same
// cases can later run against another host's build (for example under Wine).
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

// Runs the built program with the arguments, standard input and working
// directory given. The environment gets LC_ALL=C and TZ=UTC unless `env`
// sets them otherwise.
ProgramResult run_kelvane(const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& cwd = "", const std::vector<std::string>& env = {});

// A host path as the program under test is given it on its command line.
std::string program_path(const std::string& posix_path);
// An output directory argument for the extract commands.
std::string program_output_dir(const std::string& posix_dir);

// The banner the program prints first on every run.
extern const char* const banner_text;

// The source tree, for files that ship with it.
std::string source_dir();
