// The Windows host's text: upper case by the invariant locale, the console
// through WriteConsoleW, the arguments and the names of files through the
// wide interfaces.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "platform/host_text.h"
#include "platform/win32/wide.h"

namespace {

std::string from_code_page(const char* text, UINT code_page) {
    const int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    if (n <= 0) return text;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, text, -1, w.data(), n);
    return from_wide(w.c_str());
}

bool is_console(std::FILE* stream) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles come as integers
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::wstring to_wide_path(const std::string& utf8) {
    std::wstring w = to_wide(utf8);
    // CreateDirectoryW takes 248 characters in the plain form, the others
    // 260; a relative path counts with the directory it stands in.
    constexpr std::size_t plain_limit = 248;
    const bool absolute = (w.size() >= 3 && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/')) ||
                          (w.size() >= 2 && (w[0] == L'\\' || w[0] == L'/') && (w[1] == L'\\' || w[1] == L'/'));
    if ((absolute && w.size() < plain_limit) || w.rfind(L"\\\\?\\", 0) == 0) return w;
    std::vector<wchar_t> buffer(32768);
    if (!_wfullpath(buffer.data(), w.c_str(), buffer.size())) return w;
    std::wstring full(buffer.data());
    if (full.size() < plain_limit) return w;
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string from_wide(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();  // the terminator
    return s;
}

char32_t host_upper_char(char32_t c) {
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
    const wchar_t in = static_cast<wchar_t>(c);
    wchar_t out = in;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return c;
    return static_cast<char32_t>(out);
}

int host_default_code_page() { return static_cast<int>(GetOEMCP()); }

bool host_shows_characters() { return is_console(stdout); }

void host_write_text(std::FILE* stream, std::string_view text, bool characters) {
    if (characters && is_console(stream)) {
        std::fflush(stream);
        const std::wstring w = to_wide(std::string(text));
        // NOLINTNEXTLINE(performance-no-int-to-ptr): handles come as integers
        const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
        DWORD written = 0;
        if (WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr)) return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::vector<std::string> host_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The wide command line is split as the C library split argv; should
    // the two ever disagree, argv is taken, from the ANSI code page.
    if (wide && count == argc) {
        for (int i = 1; i < count; ++i) args.push_back(from_wide(wide[i]));
    } else {
        for (int i = 1; i < argc; ++i) args.push_back(from_code_page(argv[i], CP_ACP));
    }
    if (wide) LocalFree(wide);
    return args;
}

std::FILE* host_open_file(const std::string& path, const char* mode) {
    return _wfopen(to_wide(path).c_str(), to_wide(mode).c_str());
}
