// How the end-to-end tests run the program, in one place, so that the same
// cases run against the POSIX build and against the Windows build under Wine.
// Every difference between the two hosts that a case has to know about is
// answered here.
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

// ---- The two builds -----------------------------------------------------------
//
// The cases run against the Windows build when KELVANE_TEST_HOST=wine and
// KELVANE_EXE names kelvane.exe; Wine (KELVANE_WINE, else "wine" on the PATH)
// runs it in the prefix that WINEPREFIX names.

enum class KelvaneBuild { posix, windows };

// The build the cases run against.
KelvaneBuild build_under_test();
bool testing_windows_host();

// run_kelvane, program_path and program_output_dir for a given build, for
// cases that compare the two.
ProgramResult run_kelvane_as(KelvaneBuild build, const std::vector<std::string>& args,
                             const std::string& input = "", const std::string& cwd = "",
                             const std::vector<std::string>& env = {});
std::string program_path_for(KelvaneBuild build, const std::string& posix_path);
std::string program_output_dir_for(KelvaneBuild build, const std::string& posix_dir);

// How the program shows a path given with program_path in its "image file"
// lines: on Windows the argument is upper-cased and only the name that the
// directory search returns keeps the case it has on disk.
std::string program_path_shown(const std::string& posix_path);

// Where a file lands that the program creates under a name given on its
// command line (a new image): on Windows the name is upper-cased before the
// file is created, and the POSIX file system keeps that case.
std::string program_created_path(const std::string& posix_path);

// The name under which a file or directory from an image lands on the host
// under test, given the name the POSIX build gives it: on Windows the
// characters it refuses in names become "_" too, and the host itself drops
// trailing dots and blanks.
std::string program_host_name(const std::string& posix_name);

// Runs a Windows program other than kelvane.exe (cmd, reg) the way the
// Windows build is run: in the same prefix, with the same environment. For
// asking the host itself, as an oracle for what the program reports.
ProgramResult run_windows_tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
