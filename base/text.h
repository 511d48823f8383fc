// String operations shared by the command line and the directory decoding.
#pragma once

#include <string>
#include <string_view>

// Folds a to z to capitals; every other byte, 128..255 included, is kept.
char upcase_char(char c);
void upcase_string(std::string& s);
void upcase_string(char* s);

// A name or label as it may be shown on a terminal: bytes below 0x20 and 0x7F
// become "?", so that an image cannot send control sequences.
std::string printable(std::string_view s);

// The directory part of a host path, up to and including its last separator;
// empty when it has none (the current directory).
std::string directory_part(const std::string& path);
