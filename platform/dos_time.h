// DOS dates and times as directory entries store them, shared by the hosts.
#pragma once

#include <cstdint>

struct DosDateTime {
    int year, month, day, hour, minute, second;
};

inline DosDateTime split_dos_date_time(std::uint16_t date, std::uint16_t time) {
    return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// Whether the pair names a real moment: a damaged entry may hold month 0,
// day 31 of April or hour 31, which no host time can take.
inline bool is_valid_dos_date_time(const DosDateTime& t) {
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.day > month_days[t.month - 1] + (t.month == 2 && leap ? 1 : 0)) return false;
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}
