// The text of the JSON records: strings that stay valid UTF-8 JSON whatever
// bytes they are made from, and dates that name a real day or none.
#include <gtest/gtest.h>

#include <string>

#include "extract/json_records.h"
#include "platform/hash.h"

namespace {

// Table-driven tests pin the exact text that JSON strings and dates turn into, and two plain tests
// cover the file digests and the lookup of a digest by name. Each table row carries its input and
// its expected output, so a new case needs a new row and no new test body. The date test packs its
// fields into two 16-bit words before the call, while the digest test feeds one object several
// inputs in turn and so depends on the order of its calls.
struct StringCase {
    // Becomes part of the generated test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    // The whole expected output, including the surrounding quotes that append_json_string adds
    // itself.
    std::string json;
};

class JsonString : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonString, EscapedAndAlwaysUtf8) {
    std::string out;
    append_json_string(out, GetParam().text);
    EXPECT_EQ(out, GetParam().json);
}

// Texts with a zero byte need an explicit length, since std::string built from a bare literal
// would stop at the NUL. Replacement goes byte by byte: the cut sequence e6 97 gives two U+FFFD
// and the encoded surrogate ed a0 80 gives three.
INSTANTIATE_TEST_SUITE_P(Cases, JsonString,
                         ::testing::Values(StringCase{"plain", "README.TXT", "\"README.TXT\""},
                                           StringCase{"marks", "a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
                                           StringCase{"controls", std::string("\x01\t\n\x1f\x7f", 5),
                                                      "\"\\u0001\\u0009\\u000a\\u001f\\u007f\""},
                                           StringCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                                           StringCase{"utf8_kept", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                                                      "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
                                           // Bytes of a host name that is no UTF-8: each one U+FFFD.
                                           StringCase{"lone_byte", "a\x82z", "\"a\xef\xbf\xbdz\""},
                                           StringCase{"cut_sequence", "a\xe6\x97", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
                                           StringCase{"overlong", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
                                           StringCase{"surrogate", "\xed\xa0\x80",
                                                      "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

struct DateCase {
    const char* name;
    unsigned year, month, day, hour, minute, second;
    // When set, the text has whole seconds and no zone suffix.
    const char* iso;  // nullptr: no date
};

class IsoDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(IsoDate, RealDaysAndTimesOnly) {
    const DateCase& c = GetParam();
    // Seven bits of years since 1980, four of month and five of day: 1994-03-15 gives 14, 3 and
    // 15, packed as 0x1C6F. The year must lie in 1980 to 2107 to fit.
    const auto date = static_cast<std::uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    // Seconds are stored in steps of two, so the table uses even ones. Hour 24, minute 60 and
    // second 60 (stored as 30) still fit their fields, so they reach iso_date_time as given and
    // don't spill into a neighbour.
    const auto time = static_cast<std::uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    const std::optional<std::string> got = iso_date_time(date, time);
    if (c.iso) EXPECT_EQ(got, std::optional<std::string>(c.iso));
    else EXPECT_EQ(got, std::nullopt);
}

// 2000 is a leap year because 400 divides it; 2100 is not, as it divides by 100 but not by 400.
INSTANTIATE_TEST_SUITE_P(Cases, IsoDate,
                         ::testing::Values(DateCase{"plain", 1994, 3, 15, 14, 5, 0, "1994-03-15T14:05:00"},
                                           DateCase{"first_day", 1980, 1, 1, 0, 0, 0, "1980-01-01T00:00:00"},
                                           DateCase{"last_day", 2107, 12, 31, 23, 59, 58, "2107-12-31T23:59:58"},
                                           DateCase{"leap_day", 2000, 2, 29, 12, 0, 0, "2000-02-29T12:00:00"},
                                           DateCase{"no_leap_day", 2100, 2, 29, 12, 0, 0, nullptr},
                                           DateCase{"month_zero", 1994, 0, 1, 0, 0, 0, nullptr},
                                           DateCase{"month_13", 1994, 13, 1, 0, 0, 0, nullptr},
                                           DateCase{"day_zero", 1994, 1, 0, 0, 0, 0, nullptr},
                                           DateCase{"april_31", 1994, 4, 31, 0, 0, 0, nullptr},
                                           DateCase{"hour_24", 1994, 1, 1, 24, 0, 0, nullptr},
                                           DateCase{"minute_60", 1994, 1, 1, 0, 60, 0, nullptr},
                                           DateCase{"second_60", 1994, 1, 1, 0, 0, 60, nullptr}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The host library's digests of known texts (FIPS 180 and RFC 1321 test
// vectors), in the order asked, and again after finish for the next file.
TEST(FileHashes, KnownDigestsInOrder) {
    FileHashes h({HashAlgorithm::md5, HashAlgorithm::sha256, HashAlgorithm::sha1});
    for (int round = 0; round < 2; ++round) {
        // The text "abc" goes in as two pieces, so the digests match only if state carries over
        // between calls to add.
        h.add(reinterpret_cast<const std::uint8_t*>("ab"), 2);
        h.add(reinterpret_cast<const std::uint8_t*>("c"), 1);
        EXPECT_EQ(h.finish(),
                  (std::vector<std::string>{"900150983cd24fb0d6963f7d28e17f72",
                                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                            "a9993e364706816aba3e25717850c26c9cd0d89d"}));
    }
    // Adding no bytes must leave the digest of empty input; index 0 is MD5, the first algorithm
    // asked for.
    h.add_zeros(0);
    EXPECT_EQ(h.finish()[0], "d41d8cd98f00b204e9800998ecf8427e");
    h.add_zeros(10000);
    EXPECT_EQ(h.finish()[0], "b85d6fb9ef4260dcf1ce0a1b0bff80d3");
}

TEST(FileHashes, NamesInAnyCase) {
    EXPECT_EQ(hash_by_name("SHA256"), HashAlgorithm::sha256);
    EXPECT_EQ(hash_by_name("Md5"), HashAlgorithm::md5);
    EXPECT_EQ(hash_by_name("sha1"), HashAlgorithm::sha1);
    EXPECT_EQ(hash_by_name("sha512"), std::nullopt);
    EXPECT_EQ(hash_by_name(""), std::nullopt);
    // A prefix of a known name is not a match.
    EXPECT_EQ(hash_by_name("sha25"), std::nullopt);
}

}  // namespace
