// Dates and times in the user's regional order and clock.
#pragma once

#include <cstdint>
#include <string>

// 0 month, day, year; 1 day, month, year; 2 year, month, day.
extern std::uint8_t date_order;
// 1: 12-hour clock with an "a" or "p" after the time.
extern bool clock_12h;

void read_regional_settings();
// The same rule on given values of the two profile keys.
void apply_regional_settings(const std::string& short_date, const std::string& time_format);
// Month first, 24-hour clock: the settings before any are read.
void reset_regional_settings();

void print_date(std::uint8_t day, std::uint8_t month, std::uint8_t year);
void print_time(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// The texts print_date and print_time print, written at `out` (room for 16
// bytes each); the end of the text is returned.
char* put_date(char* out, std::uint8_t day, std::uint8_t month, std::uint8_t year);
char* put_time(char* out, std::uint8_t hour, std::uint8_t minute, std::uint8_t second);
