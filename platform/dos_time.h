// DOS dates and times as directory entries store them, shared by the hosts.
#pragma once

#include <algorithm>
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

// The DOS date and time of a local time given in the calendar's own numbers
// (month 1..12). A year before 1980 or after 2107 has no DOS form: it is
// clamped to the first or the last moment of the DOS calendar.
inline void clamped_dos_stamp(int year, int month, int day, int hour, int minute, int second, std::uint16_t* date,
                              std::uint16_t* time) {
    if (year < 1980) {
        *date = (1 << 5) | 1;  // 1 January 1980
        *time = 0;
    } else if (year > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;  // 31 December 2107
        *time = (23 << 11) | (59 << 5) | 29;  // 23:59:58
    } else {
        *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
        *time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
    }
}
