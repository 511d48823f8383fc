// Dates and times in the user's regional order and clock.
#pragma once

#include <cstdint>
#include <string>

enum class DateOrder : std::uint8_t { month_day_year, day_month_year, year_month_day };

// Month first and a 24-hour clock until the user's settings are read.
struct RegionalSettings {
    DateOrder date_order = DateOrder::month_day_year;
    // A 12-hour clock with an "a" or "p" after the time.
    bool clock_12h = false;
};

RegionalSettings read_regional_settings();
// The same rule on given values of the two profile keys.
RegionalSettings regional_settings_from(const std::string& short_date, const std::string& time_format);

void print_date(const RegionalSettings& settings, std::uint8_t day, std::uint8_t month, std::uint8_t year);
void print_time(const RegionalSettings& settings, std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// The texts print_date and print_time print, written at `out` (room for 16
// bytes each); the end of the text is returned.
char* put_date(char* out, const RegionalSettings& settings, std::uint8_t day, std::uint8_t month, std::uint8_t year);
char* put_time(char* out, const RegionalSettings& settings, std::uint8_t hour, std::uint8_t minute,
               std::uint8_t second);
