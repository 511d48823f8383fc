// Constants of the POSIX host.
#pragma once

#include <cstddef>
#include <string>

// Only "-" starts an option word: "/" starts an absolute path.
inline constexpr bool host_slash_is_option = false;
// A first argument of two dashes is a long option, as this host's tools have
// them: only --help and --version are known, any other is refused. -h asks
// for help.
inline constexpr bool host_long_options = true;
// Host paths given on the command line are used as typed.
inline constexpr bool host_keeps_path_case = true;
// The separator put between a directory and a name.
inline constexpr char host_path_separator = '/';

// Characters that end the directory part of a host path.
constexpr bool host_is_separator(char c) { return c == '/'; }

// Characters that may not stand in a name the program creates from an image.
constexpr bool host_name_char_forbidden(unsigned char c) { return c == '/'; }

// A later argument that names the output directory: on this host any
// argument holding a "/".
inline bool host_is_output_dir_arg(const char* arg) {
    for (const char* p = arg; *p; ++p)
        if (*p == '/') return true;
    return false;
}

// Every name the checks above let through is an ordinary file name here.
inline void host_fit_name(std::string&) {}

// The longest name a directory entry takes: NAME_MAX bytes of UTF-8 on the
// file systems of this host.
inline constexpr std::size_t host_name_limit = 255;
inline constexpr bool host_name_limit_in_utf16 = false;
