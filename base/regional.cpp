/*
 * Derives the date order and clock from the host's regional values and writes dates and times
 * accordingly. read_regional_settings passes the host's strings to regional_settings_from, and the
 * resulting settings go into each put or print call. The put functions write into the caller's
 * buffer without a terminator and return the end, from which the print functions take the length.
 */
#include "base/regional.h"

#include <cstdio>

#include "platform/host.h"

RegionalSettings regional_settings_from(const std::string& short_date, const std::string& time_format) {
    RegionalSettings settings;
    // Only the first character decides: "dd/MM/yy" gives day first and "yyyy-MM-dd" year first,
    // while "M/d/yy" or an empty string keeps the month-first default.
    const char first = short_date.empty() ? '\0' : short_date[0];
    if (first == 'D' || first == 'd') settings.date_order = DateOrder::day_month_year;
    if (first == 'Y' || first == 'y') settings.date_order = DateOrder::year_month_day;
    // A leading "0" selects the 12-hour clock; an empty or different value leaves 24 hours.
    settings.clock_12h = !time_format.empty() && time_format[0] == '0';
    return settings;
}

RegionalSettings read_regional_settings() {
    const HostRegional r = host_regional_values();
    return regional_settings_from(r.short_date, r.time_format);
}

namespace {

// A number as "%02d" prints it: at least two digits. The fields of a DOS
// date and time fit in a byte; a year from 2000 on takes three digits.
char* put_two_digits(char* out, std::uint8_t value) {
    // A year of 104 puts out "1" here and leaves 4, which the lines below write as "04", giving
    // "104".
    if (value >= 100) {
        *out++ = static_cast<char>('0' + value / 100);
        value = static_cast<std::uint8_t>(value % 100);
    }
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* put_three(char* out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    out = put_two_digits(out, a);
    *out++ = '.';
    out = put_two_digits(out, b);
    *out++ = '.';
    out = put_two_digits(out, c);
    *out++ = ' ';
    return out;
}

}  // namespace

char* put_date(char* out, const RegionalSettings& settings, std::uint8_t day, std::uint8_t month, std::uint8_t year) {
    switch (settings.date_order) {
        case DateOrder::day_month_year: return put_three(out, day, month, year);
        case DateOrder::year_month_day: return put_three(out, year, month, day);
        case DateOrder::month_day_year: break;
    }
    return put_three(out, month, day, year);
}

char* put_time(char* out, const RegionalSettings& settings, std::uint8_t hour, std::uint8_t minute,
               std::uint8_t /*second*/) {
    const bool clock_12h = settings.clock_12h;
    // Hour 13 is shown as 01 and 12 stays 12, both with "p"; hour 0 stays 00, with "a".
    const auto shown = static_cast<std::uint8_t>((clock_12h && hour > 12) ? hour - 12 : hour);
    out = put_two_digits(out, shown);
    *out++ = ':';
    out = put_two_digits(out, minute);
    if (clock_12h) *out++ = hour < 12 ? 'a' : 'p';
    *out++ = ' ';
    return out;
}

void print_date(const RegionalSettings& settings, std::uint8_t day, std::uint8_t month, std::uint8_t year) {
    // Three byte values of up to three digits and three separators make 12 characters at most, so
    // 16 suffice.
    char text[16];
    std::fwrite(text, 1, static_cast<std::size_t>(put_date(text, settings, day, month, year) - text), stdout);
}

void print_time(const RegionalSettings& settings, std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    char text[16];
    std::fwrite(text, 1, static_cast<std::size_t>(put_time(text, settings, hour, minute, second) - text), stdout);
}
