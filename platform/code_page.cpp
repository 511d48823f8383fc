#include "platform/code_page.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/ascii.h"
#include "platform/code_page_data.h"
#include "platform/host_text.h"

namespace {

struct CodePageTables {
    int number = 0;
    char32_t chars[256] = {};
    std::vector<std::pair<char32_t, unsigned char>> bytes;  // sorted by character
    unsigned char upper[256] = {};
};

CodePageTables tables;
unsigned long reads = 0;  // of names, by code_page_chars
bool selected = false;    // a page was chosen; its tables wait for their first use
int chosen = 0;
bool built = false;  // `tables` hold the page in force

// Stored bytes shown as they are, every control byte as "?".
std::string as_stored(std::string_view stored) {
    std::string out(stored);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

bool is_known(int number) {
    const std::vector<int>& known = known_code_pages();
    return std::binary_search(known.begin(), known.end(), number);
}

unsigned char byte_in(const CodePageTables& t, char32_t c) {
    const auto at = std::lower_bound(t.bytes.begin(), t.bytes.end(), std::make_pair(c, static_cast<unsigned char>(0)));
    return at != t.bytes.end() && at->first == c ? at->second : 0;
}

const CodePageData* page_data(int number) {
    for (const CodePageData& d : code_page_data)
        if (d.number == number) return d.available ? &d : nullptr;
    return nullptr;
}

bool build(int number, CodePageTables& t) {
    if (!is_known(number)) return false;
    const CodePageData* data = page_data(number);
    if (!data) return false;
    const char32_t(&upper_half)[128] = data->chars;
    t.number = number;
    t.bytes.clear();
    for (int b = 0; b < 0x80; ++b) t.chars[b] = static_cast<char32_t>(b);
    for (int b = 0x80; b <= 0xFF; ++b) {
        char32_t c = upper_half[b - 0x80];
        // Control characters (some hosts fill the holes of a page with C1
        // codes), ASCII, which the lower half holds, and what is no
        // character at all count as undefined.
        if (c < 0xA0 || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0;
        t.chars[b] = c;
        if (c) t.bytes.emplace_back(c, static_cast<unsigned char>(b));
    }
    // A character that two bytes give is written as the first of them.
    std::sort(t.bytes.begin(), t.bytes.end());
    t.bytes.erase(
        std::unique(t.bytes.begin(), t.bytes.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        t.bytes.end());
    for (int b = 0; b <= 0xFF; ++b) {
        t.upper[b] = static_cast<unsigned char>(ascii_upper(static_cast<char>(b)));
        if (b < 0x80 || !t.chars[b]) continue;
        // An upper-case form that is ASCII (ı gives I on some hosts) is not
        // taken: the hosts disagree on those, and DOS names keep them apart.
        const char32_t u = data->upper[b - 0x80];
        if (u == t.chars[b] || u < 0x80) continue;
        // One the page lacks becomes its plain ASCII capital (Á is A, Ÿ is
        // Y), as DOS upper-cases such letters in names and in what its users
        // type: a small letter kept in a name would make the file impossible
        // to open from DOS.
        if (const unsigned char ub = byte_in(t, u)) {
            t.upper[b] = ub;
        } else {
            const char32_t a = data->ascii[b - 0x80];
            if (a >= 'A' && a <= 'Z') t.upper[b] = static_cast<unsigned char>(a);
        }
    }
    return true;
}

// Only the ASCII half, for a host without a converter for the page.
void ascii_only(int number, CodePageTables& t) {
    t = CodePageTables{};
    t.number = number;
    for (int b = 0; b <= 0xFF; ++b) {
        t.chars[b] = b < 0x80 ? static_cast<char32_t>(b) : 0;
        t.upper[b] = static_cast<unsigned char>(ascii_upper(static_cast<char>(b)));
    }
}

// The tables are made from the build's data when a name first needs them.
const CodePageTables& current() {
    if (built) return tables;
    built = true;
    if (selected) {
        if (!build(chosen, tables)) ascii_only(chosen, tables);
    } else if (!build(host_default_code_page(), tables) && !build(437, tables)) {
        ascii_only(437, tables);
    }
    return tables;
}

}  // namespace

bool show_name_characters = false;

const std::vector<int>& known_code_pages() {
    // 858 is left out: not every Windows converter has it. 864 moves ASCII
    // characters, which the rules of names rely on.
    static const std::vector<int> known = {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869};
    return known;
}

bool select_code_page(int number) {
    if (!is_known(number)) return false;
    selected = true;
    chosen = number;
    built = false;
    return true;
}

int current_code_page() { return selected ? chosen : current().number; }

void reset_code_page_selection() {
    show_name_characters = false;
    tables = CodePageTables{};
    selected = false;
    chosen = 0;
    built = false;
}

char32_t code_page_char(unsigned char byte) { return current().chars[byte]; }

unsigned char code_page_byte(char32_t c) { return c < 0x80 ? 0 : byte_in(current(), c); }

unsigned char code_page_upper(unsigned char byte) { return current().upper[byte]; }

std::size_t utf8_decode_one(std::string_view text, std::size_t i, char32_t* out) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t c = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *out = c;
    return length;
}

bool utf8_decode(std::string_view text, std::u32string& out) {
    std::u32string decoded;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = utf8_decode_one(text, i, &c);
        if (length == 0) return false;
        decoded += c;
        i += length;
    }
    out = std::move(decoded);
    return true;
}

void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string code_page_to_utf8(std::string_view stored, char undefined) {
    std::string out;
    for (const char ch : stored) {
        const unsigned char b = static_cast<unsigned char>(ch);
        const char32_t c = code_page_char(b);
        if (b < 0x80) out += ch;
        else if (c) utf8_append(out, c);
        else out += undefined;
    }
    return out;
}

bool utf8_to_code_page(std::string_view text, std::string& out, char missing) {
    std::u32string chars;
    if (!utf8_decode(text, chars)) return false;
    std::string converted;
    for (const char32_t c : chars) {
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else if (const unsigned char b = code_page_byte(c)) {
            converted += static_cast<char>(b);
        } else if (missing) {
            converted += missing;
        } else {
            utf8_append(converted, c);
        }
    }
    out = std::move(converted);
    return true;
}

std::u32string code_page_chars(std::string_view stored) {
    ++reads;
    std::u32string chars;
    chars.reserve(stored.size());
    for (const char ch : stored) {
        const unsigned char b = static_cast<unsigned char>(ch);
        chars += b < 0x80 ? char32_t{b} : code_page_char(b);
    }
    return chars;
}

bool is_plain_ascii_name(std::string_view stored) {
    for (const char ch : stored)
        if (ch < 0x20 || ch > 0x7E) return false;  // a char above 0x7F is negative where char is signed
    ++reads;
    return true;
}

std::string chars_to_utf8(const std::u32string& chars, char undefined) {
    std::string out;
    for (const char32_t c : chars) {
        if (c) utf8_append(out, c);
        else out += undefined;
    }
    return out;
}

std::string shown_chars(std::string_view stored, const std::u32string& chars) {
    if (!show_name_characters) return as_stored(stored);
    std::string out;
    for (const char32_t c : chars) {
        if (c < 0x20 || c == 0x7F) out += '?';
        else utf8_append(out, c);
    }
    return out;
}

std::string shown_name(std::string_view stored) {
    if (!show_name_characters) return as_stored(stored);
    return shown_chars(stored, code_page_chars(stored));
}

std::string shown_name_column(std::string_view stored, std::size_t width) {
    // Every stored byte is shown as one character.
    std::string out = shown_name(stored);
    if (stored.size() < width) out.append(width - stored.size(), ' ');
    return out;
}

void print_shown(std::string_view text) { host_write_text(stdout, text, show_name_characters); }

void print_label_line(const std::optional<std::string>& label) {
    if (label) print_shown("label : " + shown_name(*label) + "\n");
    else std::fputs("no label\n", stdout);
}

std::string pattern_in_code_page(std::string_view argument) {
    std::u32string chars;
    if (!utf8_decode(argument, chars)) return std::string(argument);
    std::string out;
    for (const char32_t c : chars) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const unsigned char b = code_page_byte(c)) {
            out += static_cast<char>(code_page_upper(b));
        } else {
            utf8_append(out, c);
        }
    }
    return out;
}

unsigned long code_page_reads() { return reads; }
