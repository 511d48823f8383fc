// Constants of the Windows host.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ascii.h"

// "-" and "/" both start an option word, as in every Windows console tool.
inline constexpr bool host_slash_is_option = true;
// Every character after the "-" or "/" is an option letter of its own; a word
// that begins with --help or --version is understood as such.
inline constexpr bool host_long_options = false;
// Windows names are case-insensitive: every argument is used upper-cased.
inline constexpr bool host_keeps_path_case = false;
// The separator put between a directory and a name.
inline constexpr char host_path_separator = '\\';

// Characters that end the directory part of a host path: the backslash, and
// the colon of a drive ("B:DISK.IMA" lies in the current directory of B:).
// Win32 takes "/" inside a path for a backslash, so it ends the directory
// part too; otherwise "C:/SRC/*.TXT" would open its matches as "C:NAME".
constexpr bool host_is_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

// Characters that may not stand in a name the program creates from an image:
// the ones Windows refuses in names, among them both separators.
constexpr bool host_name_char_forbidden(unsigned char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*': return true;
        default: return false;
    }
}

// A later argument that names the output directory: a drive letter and a
// colon ("D:", "D:\OUT", "D:OUT"), or a path that holds a separator
// ("OUT\", "OUT/", ".\OUT"), which no 8.3 pattern does. Arguments arrive
// upper-cased.
inline bool host_is_output_dir_arg(const char* arg) {
    if (arg[0] >= 'A' && arg[0] <= 'Z' && arg[1] == ':') return true;
    for (const char* p = arg; *p; ++p)
        if (*p == '\\' || *p == '/') return true;
    return false;
}

// The number of a COM or LPT device: a digit, or a superscript one, two or
// three (UTF-8), which Win32 takes for a device too.
inline bool host_port_number(const std::string& s) {
    return (s.size() == 1 && s[0] >= '0' && s[0] <= '9') || s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3";
}

// Win32 drops trailing dots and blanks from a name and takes CON, NUL, AUX,
// PRN, CONIN$, CONOUT$, COM0..COM9 and LPT0..LPT9 (with any extension) for
// devices: a name from an image must neither collapse into another one nor
// reach a device.
inline void host_fit_name(std::string& name) {
    for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    ascii_upper_in_place(base);
    const bool numbered = base.size() >= 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                          host_port_number(base.substr(3));
    if (numbered || base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CONIN$" ||
        base == "CONOUT$")
        name = "_" + name;
}

// The longest name a directory entry takes: 255 UTF-16 units.
inline constexpr std::size_t host_name_limit = 255;
inline constexpr bool host_name_limit_in_utf16 = true;
