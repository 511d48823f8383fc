// The Windows host's converter for DOS code pages: MultiByteToWideChar, and
// WideCharToMultiByte's best fit for the ASCII letters.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/host_converter.h"

namespace {

unsigned long converter_uses = 0;

}  // namespace

bool host_code_page_chars(int code_page, char32_t (&chars)[128]) {
    ++converter_uses;
    if (code_page <= 0 || !IsValidCodePage(static_cast<UINT>(code_page))) return false;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char in = static_cast<char>(b);
        wchar_t out[2] = {};
        const int n = MultiByteToWideChar(static_cast<UINT>(code_page), MB_ERR_INVALID_CHARS, &in, 1, out, 2);
        chars[b - 0x80] = n == 1 ? static_cast<char32_t>(out[0]) : 0;
    }
    return true;
}

char host_ascii_letter(char32_t c) {
    ++converter_uses;
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    // US-ASCII with the converter's best fit, which drops the accents.
    const wchar_t in = static_cast<wchar_t>(c);
    char out[4] = {};
    BOOL used_default = FALSE;
    if (WideCharToMultiByte(20127, 0, &in, 1, out, static_cast<int>(sizeof out), nullptr, &used_default) != 1 ||
        used_default)
        return 0;
    return (out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z') ? out[0] : '\0';
}

unsigned long host_converter_uses() { return converter_uses; }

