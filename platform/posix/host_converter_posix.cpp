// The POSIX host's converter for DOS code pages: iconv.
#include "platform/host_converter.h"

#include <iconv.h>

#include <string>

#include "platform/posix/unicode_locale.h"

namespace {

// iconv's value for a converter it could not open.
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

// glibc knows the DOS code pages as "CP437" and as "IBM437"; other C
// libraries may know only one of the two names.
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
