/*
 * Settles the run's code page and turns stored image bytes into text for the user. apply_code_page
 * has to run first: it sets show_name_characters, which the display functions read, and selects
 * the page used for conversions. Names pass through code_page_chars to shown_chars, which gives
 * UTF-8 or the printable stored bytes, while pattern_in_code_page goes the other way, from typed
 * UTF-8 to code page bytes.
 */
#include "base/codepage.h"

#include <cstdlib>

#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/code_page.h"
#include "platform/host_text.h"

bool show_name_characters = false;

namespace {

// A decimal number of at most five digits, else -1.
int code_page_number(const std::string& value) {
    // The five-digit cap keeps the value at 99999 at most, so atoi cannot overflow; signs and
    // blanks are refused, while "00437" reads as 437.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(value.c_str());
}

std::string known_list() {
    std::string list;
    for (const int n : known_code_pages()) list += (list.empty() ? "" : " ") + std::to_string(n);
    return list;
}

void select_or_fail(const std::string& value, const char* where) {
    const int number = code_page_number(value);
    if (number >= 0 && select_code_page(number)) return;
    fatal_error(1, "unknown code page %s%s (known: %s)\n", printable(value).c_str(), where, known_list().c_str());
}

}  // namespace

void apply_code_page(const std::optional<std::string>& asked) {
    // Set ahead of the selection, because a failed selection throws and messages are written
    // according to this flag.
    show_name_characters = host_shows_characters();
    if (asked) {
        select_or_fail(*asked, "");
        return;
    }
    const char* variable = std::getenv("KELVANE_CODEPAGE");
    if (variable && *variable) {
        select_or_fail(variable, " in KELVANE_CODEPAGE");
        return;
    }
    if (!select_code_page(host_default_code_page())) select_code_page(437);
}

std::u32string code_page_chars(std::string_view stored) {
    ++name_counts.code_page_conversions;
    std::u32string chars;
    chars.reserve(stored.size());
    for (const char ch : stored) {
        const unsigned char b = static_cast<unsigned char>(ch);
        chars += b < 0x80 ? char32_t{b} : code_page_char(b);
    }
    return chars;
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
    if (!show_name_characters) return printable(stored);
    std::string out;
    for (const char32_t c : chars) {
        // The 0 that stands for an undefined byte is below 0x20, so it turns into "?" here as
        // well.
        if (c < 0x20 || c == 0x7F) out += '?';
        else utf8_append(out, c);
    }
    return out;
}

std::string shown_name(std::string_view stored) {
    if (!show_name_characters) return printable(stored);
    return shown_chars(stored, code_page_chars(stored));
}

std::string shown_name_column(std::string_view stored, std::size_t width) {
    // Every stored byte is shown as one character.
    std::string out = shown_name(stored);
    // Counts stored bytes, not UTF-8 bytes: "é" and two ASCII letters take four bytes of output
    // but get five blanks for a width of 8. A longer name is not cut.
    if (stored.size() < width) out.append(width - stored.size(), ' ');
    return out;
}

void print_shown(std::string_view text) { host_write_text(stdout, text, show_name_characters); }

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

void reset_code_page() {
    show_name_characters = false;
    reset_code_page_selection();
}
