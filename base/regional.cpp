#include "base/regional.h"

#include <cstdio>

#include "platform/host.h"

std::uint8_t date_order = 0;
bool clock_12h = false;

void apply_regional_settings(const std::string& short_date, const std::string& time_format) {
    date_order = 0;
    const char first = short_date.empty() ? '\0' : short_date[0];
    if (first == 'D' || first == 'd') date_order = 1;
    if (first == 'Y' || first == 'y') date_order = 2;
    clock_12h = !time_format.empty() && time_format[0] == '0';
}

void read_regional_settings() {
    const HostRegional r = host_regional_values();
    apply_regional_settings(r.short_date, r.time_format);
}

namespace {

// A number as "%02d" prints it: at least two digits.
char* put_two_digits(char* out, unsigned value) {
    if (value < 100) {
        *out++ = static_cast<char>('0' + value / 10);
        *out++ = static_cast<char>('0' + value % 10);
        return out;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (n < 2) digits[n++] = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

char* put_three(char* out, unsigned a, unsigned b, unsigned c) {
    out = put_two_digits(out, a);
    *out++ = '.';
    out = put_two_digits(out, b);
    *out++ = '.';
    out = put_two_digits(out, c);
    *out++ = ' ';
    return out;
}

}  // namespace

char* put_date(char* out, std::uint8_t day, std::uint8_t month, std::uint8_t year) {
    switch (date_order) {
        case 1: return put_three(out, day, month, year);
        case 2: return put_three(out, year, month, day);
        default: return put_three(out, month, day, year);
    }
}

char* put_time(char* out, std::uint8_t hour, std::uint8_t minute, std::uint8_t /*second*/) {
    const int shown = (clock_12h && hour > 12) ? hour - 12 : hour;
    out = put_two_digits(out, static_cast<unsigned>(shown));
    *out++ = ':';
    out = put_two_digits(out, minute);
    if (clock_12h) *out++ = hour < 12 ? 'a' : 'p';
    *out++ = ' ';
    return out;
}

void print_date(std::uint8_t day, std::uint8_t month, std::uint8_t year) {
    char text[16];
    std::fwrite(text, 1, static_cast<std::size_t>(put_date(text, day, month, year) - text), stdout);
}

void print_time(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    char text[16];
    std::fwrite(text, 1, static_cast<std::size_t>(put_time(text, hour, minute, second) - text), stdout);
}

void reset_regional_settings() {
    date_order = 0;
    clock_12h = false;
}
