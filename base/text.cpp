/*
 * Upper-cases ASCII, masks control bytes and splits off a path's directory. The functions keep no
 * state; upcase_string changes its argument in place, the others return a new value.
 */
#include "base/text.h"

#include "platform/ascii.h"
#include "platform/host.h"

char upcase_char(char c) { return ascii_upper(c); }

void upcase_string(std::string& s) {
    for (char& c : s) c = upcase_char(c);
}

// Needs a terminated string, as the terminator alone ends the loop.
void upcase_string(char* s) {
    for (; *s; ++s) *s = upcase_char(*s);
}

std::string printable(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

std::string directory_part(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (host_is_separator(path[i - 1])) return path.substr(0, i);
    return "";
}
