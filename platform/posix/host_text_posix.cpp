// The POSIX host's text: upper case through a UTF-8 locale of its own, the
// terminal's character set from the locale.
#include "platform/host_text.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/posix/unicode_locale.h"

char32_t host_upper_char(char32_t c) {
    const locale_t loc = unicode_locale();
    if (!loc) return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

int host_default_code_page() { return 437; }

bool host_shows_characters() {
    // Only the character set is read: the category goes back to what it
    // was, so nothing else the program prints changes with the locale.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

void host_write_text(std::FILE* stream, std::string_view text, bool) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::vector<std::string> host_arguments(int argc, char** argv) {
    if (argc < 2) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* host_open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
