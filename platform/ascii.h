// ASCII letter case: the one case rule that holds on every host and in every
// DOS code page. Bytes above 0x7F are never touched.
#pragma once

#include <string>

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline void ascii_upper_in_place(std::string& s) {
    for (char& c : s) c = ascii_upper(c);
}
