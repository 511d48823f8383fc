// How the end-to-end tests run the program, in one place, so that the same
// cases run against the POSIX build and against the Windows build under Wine.
// Every difference between the two hosts that a case has to know about is
// answered here.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "run_program.h"

// Runs the built program with the arguments, standard input and working
// directory given. The environment gets LC_ALL=C and TZ=UTC unless `env`
// sets them otherwise.
ProgramResult run_kelvane(const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& cwd = "", const std::vector<std::string>& env = {});

// What a failure case holds the program back with; ProgramRun says how each
// is taken. Another user is for the POSIX build only: Wine runs a program
// only for the owner of its prefix.
struct RunRestrictions {
    unsigned long long file_size_limit = 0;  // writes to files fail past this many bytes
    int user_id = -1;
};
ProgramResult run_kelvane_restricted(const RunRestrictions& restrictions, const std::vector<std::string>& args,
                                     const std::string& input = "", const std::string& cwd = "");

// A copy of the POSIX build that every user may run, in a directory of its
// own under the temporary directory; "" where none could be made.
// run_kelvane_restricted runs it for another user.
std::string program_for_other_users();

// A host path as the program under test is given it on its command line.
std::string program_path(const std::string& posix_path);
// An output directory argument for the extract commands.
std::string program_output_dir(const std::string& posix_dir);

// The locale setting under which host names past ASCII reach the program
// whole on both builds: a UTF-8 locale on POSIX, whose output is UTF-8 too;
// under Wine it gives the host's file names UTF-8 and leaves the prefix's
// regional keys alone, while the console keeps its code page.
extern const char* const utf8_names_env;

// Whether the build under test, run with `env`, prints long names as UTF-8;
// otherwise each character past ASCII is its byte in code page 437, or "?".
bool program_prints_utf8(const std::vector<std::string>& env);
// A long name (UTF-8, well-formed) as the build under test prints it.
std::string program_shown_name(const std::string& utf8_name, const std::vector<std::string>& env);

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
ProgramResult run_kelvane_as(KelvaneBuild build, const std::vector<std::string>& args, const std::string& input = "",
                             const std::string& cwd = "", const std::vector<std::string>& env = {});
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

// How the inject command shows an image given with program_path from the
// working directory `cwd` in its "image file" line: the full path. On
// Windows it is the full path of the argument as folded to upper case, the
// working directory in the case it has on disk; pass the name through
// program_created_path where the program does not search for it (a new
// image), since only a searched name keeps its case on disk.
std::string program_full_path_shown(const std::string& posix_path, const std::string& cwd = "");

// The 8.3 name under which the build under test puts the host file at
// `posix_path` into an image, given the name the POSIX build puts it under.
// The Windows build takes the short name that the host itself reports (the
// primary name where the host keeps no alias, in its case on disk), so it is
// asked of the host, never made here.
std::string program_image_name(const std::string& posix_path, const std::string& posix_name);

// The modification time that the build under test gives an extracted file,
// given the one the POSIX build gives it in the zone `tz` (the entry's time as
// local time, with the daylight-saving rule of that date). Windows converts
// with the offset in force today, whatever the date.
std::time_t program_local_mtime(std::time_t posix_mtime, const std::string& tz);

// The local wall-clock time that the build under test reads the host time
// `utc` as in the zone `tz` (for the date and time of an injected file), as
// seconds since 1970 on that wall clock: POSIX takes the offset in force at
// `utc`, Windows the one in force today.
std::time_t program_local_time_of(std::time_t utc, const std::string& tz);

// Whether the host under test can make a directory at this path. The ANSI
// calls of Windows stop at MAX_PATH, and CreateDirectory twelve characters
// before it; POSIX sets no limit that a test reaches.
bool program_directory_fits(const std::string& posix_path);
