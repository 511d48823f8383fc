#include "base/text.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/host.h"

char upcase_char(char c) { return ascii_upper(c); }

void upcase_string(std::string& s) {
    for (char& c : s) c = upcase_char(c);
}

void upcase_string(char* s) {
    for (; *s; ++s) *s = upcase_char(*s);
}

void trim_trailing_blanks(char* s) {
    std::size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') --n;
    s[n] = 0;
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
