// Names and text between the program and its host: upper case by the host's
// Unicode rules, the terminal the names are shown on, and the names that go
// into host calls. Text inside the program is UTF-8 wherever it comes
// from the host (arguments, names found on the host); names read from an
// image stay in the image's code page until they are shown or reach the host.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The upper-case form of a character by the host's Unicode rules; the same
// in every locale.
char32_t host_upper_char(char32_t c);

// The code page of a run that asks for none: 437 on POSIX, the OEM code page
// on Windows. It may be one the program does not know.
int host_default_code_page();

// Whether names from an image are to be shown as characters (UTF-8 handed to
// host_write_text) rather than as their stored bytes: on POSIX when the
// locale's character set is UTF-8, on Windows when standard output is a
// console.
bool host_shows_characters();

// Writes text to a standard stream, in order with what stdio holds for it.
// Text marked as characters is UTF-8; a Windows console gets it through the
// console's wide interface, so that its own code page does not matter.
// Anything else goes out as bytes.
void host_write_text(std::FILE* stream, std::string_view text, bool characters);

// The arguments after the program name. On Windows they are taken from the
// wide command line, in UTF-8; on POSIX they are argv as given.
std::vector<std::string> host_arguments(int argc, char** argv);

// fopen on a path in the program's text (UTF-8 on Windows); host_remove_file
// in host.h removes one.
std::FILE* host_open_file(const std::string& path, const char* mode);
