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

void print_date(std::uint8_t day, std::uint8_t month, std::uint8_t year) {
    switch (date_order) {
        case 1: std::printf("%02d.%02d.%02d ", day, month, year); break;
        case 2: std::printf("%02d.%02d.%02d ", year, month, day); break;
        default: std::printf("%02d.%02d.%02d ", month, day, year); break;
    }
}

void print_time(std::uint8_t hour, std::uint8_t minute, std::uint8_t /*second*/) {
    const int shown = (clock_12h && hour > 12) ? hour - 12 : hour;
    std::printf("%02d:%02d", shown, minute);
    if (clock_12h) std::fputs(hour < 12 ? "a" : "p", stdout);
    std::fputs(" ", stdout);
}

void reset_regional_settings() {
    date_order = 0;
    clock_12h = false;
}
