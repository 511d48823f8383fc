// Checks the code page tables built into the program against the running
// Windows host's converter (MultiByteToWideChar): every byte of every known
// page gives the same character. A C1 control character counts as none, as
// the program treats it. Upper case is the tables' own on every host, so it
// is not compared. Run under Wine by the tests; prints each difference and
// exits 1 when there is one.
#include <cstdio>

#include "platform/code_page_data.h"
#include "platform/host_converter.h"

int main() {
    int differences = 0;
    int pages_checked = 0;
    for (const CodePageData& d : code_page_data) {
        char32_t chars[128] = {};
        if (!host_code_page_chars(d.number, chars)) {
            std::printf("code page %d: the host has no converter for it\n", d.number);
            ++differences;
            continue;
        }
        ++pages_checked;
        for (int i = 0; i < 128; ++i) {
            const char32_t host = chars[i] >= 0x80 && chars[i] < 0xA0 ? 0 : chars[i];
            if (host == d.chars[i]) continue;
            std::printf("code page %d, byte 0x%02X: built in U+%04X, host U+%04X\n", d.number, 0x80 + i,
                        static_cast<unsigned>(d.chars[i]), static_cast<unsigned>(host));
            ++differences;
        }
    }
    std::printf("%d code pages checked, %d differences\n", pages_checked, differences);
    return differences == 0 ? 0 : 1;
}
