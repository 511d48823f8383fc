// The POSIX host's text: code pages through iconv, upper case through a
// UTF-8 locale of its own, the terminal's character set from the locale.
#include "platform/host_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace {

// glibc knows the DOS code pages as "CP437" and as "IBM437"; other C
// libraries may know only one of the two names.
// iconv's value for a converter it could not open.
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

iconv_t open_code_page(int code_page) {
    for (const char* prefix : {"CP", "IBM"}) {
        const std::string name = prefix + std::to_string(code_page);
        const iconv_t cd = iconv_open("UTF-32LE", name.c_str());
        if (cd != no_converter) return cd;
    }
    return no_converter;
}

char32_t convert_byte(iconv_t cd, unsigned char byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* in_p = in;
    char* out_p = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
        sizeof out - out_left != 4)
        return 0;
    return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<unsigned>(out[3]) << 24));
}

// Case rules that do not depend on the user's locale: the C locale's cover
// only ASCII.
locale_t unicode_locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
            if (const locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
        return static_cast<locale_t>(nullptr);
    }();
    return loc;
}

}  // namespace

namespace {

// Counted for the tests only.
unsigned long converter_uses = 0;

}  // namespace

bool host_code_page_chars(int code_page, char32_t (&chars)[128]) {
    ++converter_uses;
    const iconv_t cd = open_code_page(code_page);
    if (cd == no_converter) return false;
    for (int b = 0x80; b <= 0xFF; ++b) chars[b - 0x80] = convert_byte(cd, static_cast<unsigned char>(b));
    iconv_close(cd);
    return true;
}

char32_t host_upper_char(char32_t c) {
    const locale_t loc = unicode_locale();
    if (!loc) return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

char host_ascii_letter(char32_t c) {
    ++converter_uses;
    // glibc transliterates by the thread's LC_CTYPE, and in the C locale
    // it gives "?" for Á: the conversion runs in the Unicode locale.
    const locale_t loc = unicode_locale();
    if (!loc) return 0;
    const locale_t saved = uselocale(loc);
    char letter = 0;
    const iconv_t cd = iconv_open("ASCII//TRANSLIT", "UTF-32LE");
    if (cd != no_converter) {
        char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
        char out[8] = {};
        char* in_p = in;
        char* out_p = out;
        std::size_t in_left = sizeof in, out_left = sizeof out;
        if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1) && in_left == 0 &&
            sizeof out - out_left == 1 && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
            letter = out[0];
        iconv_close(cd);
    }
    uselocale(saved);
    return letter;
}

unsigned long host_converter_uses() { return converter_uses; }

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
