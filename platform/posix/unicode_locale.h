// A locale whose case rules and transliteration cover Unicode, whatever the
// user's locale is (the C locale's cover only ASCII); null when the host has
// none.
#pragma once

#include <locale.h>

inline locale_t unicode_locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
            if (const locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
        return static_cast<locale_t>(nullptr);
    }();
    return loc;
}
