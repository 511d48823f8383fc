// Decoding directory entries, the 8.3 name patterns, and the string
// operations the two rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "extract/entry.h"
#include "extract/entry_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "platform/code_page.h"
#include "unit_image.h"

namespace {

// Builds one 32-byte directory entry from the 11 bytes of name and extension and the raw date and
// time words. A name of the wrong length fails the test but does not stop it, because gtest's
// ASSERT macros need a function returning void. The loop then fills missing bytes with blanks and
// drops extra ones, so it never reads past the string. Bytes not set here stay zero, which gives
// first cluster 0 and size 0.
std::vector<std::uint8_t> entry_bytes(const std::string& name11, std::uint16_t date = 0, std::uint16_t time = 0) {
    EXPECT_EQ(name11.size(), 11u) << "[" << name11 << "]";
    std::vector<std::uint8_t> e(32, 0);
    for (std::size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    e[11] = 0x20;
    // Both words are stored low byte first: a date of 0x1C6F becomes 0x6F at offset 24 and 0x1C at
    // offset 25.
    e[22] = static_cast<std::uint8_t>(time);
    e[23] = static_cast<std::uint8_t>(time >> 8);
    e[24] = static_cast<std::uint8_t>(date);
    e[25] = static_cast<std::uint8_t>(date >> 8);
    return e;
}

struct NameCase {
    const char* name;
    // A std::string rather than a char pointer, so that a case can hold a NUL in the middle of the
    // field.
    std::string field;  // the 11 bytes of name and extension
    std::string expected_name, expected_ext, expected_full;
};

class DecodeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DecodeName, NameExtensionAndFullName) {
    const NameCase& c = GetParam();
    // Stops here on a mistyped case, since the padding in entry_bytes would otherwise decode a
    // different name from the one written in the table.
    ASSERT_EQ(c.field.size(), 11u);
    EntryInfo info;
    // The temporary vector lives until the end of this statement, so the pointer is valid for the
    // call but not after it.
    ASSERT_TRUE(decode_entry(entry_bytes(c.field).data(), info));
    EXPECT_EQ(std::string(info.name), c.expected_name);
    EXPECT_EQ(std::string(info.ext), c.expected_ext);
    EXPECT_EQ(std::string(info.full_name), c.expected_full);
}

// The first 8 bytes are the name, the last 3 the extension. Trailing blanks go, but tabs and inner
// blanks stay: "A \t     \tX " splits into "A \t" and "\tX". The dot appears in the full name just
// when the extension is not empty, so a blank name with TXT gives ".TXT". Cases with a NUL pass
// the length 11, as the string would otherwise end at the NUL. Literals are split after \x05 or
// \xE5 because a following B or C would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeName,
    ::testing::Values(NameCase{"six_letters_no_extension", "README     ", "README", "", "README"},
                      NameCase{"seven_and_three", "AUTOEXE BAT", "AUTOEXE", "BAT", "AUTOEXE.BAT"},
                      NameCase{"eight_and_three", "COMMANDSCOM", "COMMANDS", "COM", "COMMANDS.COM"},
                      NameCase{"inner_blank_kept", "AB CDEF TXT", "AB CDEF", "TXT", "AB CDEF.TXT"},
                      NameCase{"only_blanks_trimmed", "A \t     \tX ", "A \t", "\tX", "A \t.\tX"},
                      NameCase{"all_blank", "           ", "", "", ""},
                      NameCase{"blank_name_with_extension", "        TXT", "", "TXT", ".TXT"},
                      NameCase{"short_extension", "A       C  ", "A", "C", "A.C"},
                      NameCase{"nul_ends_the_name", std::string("AB\0DEFGHTXT", 11), "AB", "TXT", "AB.TXT"},
                      NameCase{"nul_ends_the_extension", std::string("ABC     T\0X", 11), "ABC", "T", "ABC.T"},
                      NameCase{"dot_entry", ".          ", ".", "", "."},
                      NameCase{"dot_dot_entry", "..         ", "..", "", ".."},
                      // DOS stores a name that begins with the byte 0xE5 with 0x05 in its place.
                      NameCase{"first_byte_05_stands_for_E5",
                               "\x05"
                               "BC     TXT",
                               "\xE5"
                               "BC",
                               "TXT",
                               "\xE5"
                               "BC.TXT"},
                      NameCase{"later_byte_05_kept",
                               "A\x05"
                               "C     TXT",
                               "A\x05"
                               "C",
                               "TXT",
                               "A\x05"
                               "C.TXT"},
                      NameCase{"later_byte_E5_kept",
                               "A\xE5"
                               "C     TXT",
                               "A\xE5"
                               "C",
                               "TXT",
                               "A\xE5"
                               "C.TXT"},
                      NameCase{"extension_byte_05_kept",
                               "ABC     \x05"
                               "XT",
                               "ABC",
                               "\x05"
                               "XT",
                               "ABC.\x05"
                               "XT"},
                      NameCase{"lower_case_kept", "readme  txt", "readme", "txt", "readme.txt"},
                      NameCase{"bytes_above_127_kept", "CAF\x82    TXT", "CAF\x82", "TXT", "CAF\x82.TXT"}),
    CaseName());

struct StampCase {
    const char* name;
    // The packed words as the entry stores them: year, month and day take 7, 4 and 5 bits, and
    // hour, minute and halved seconds take 5, 6 and 5.
    std::uint16_t date, time;
    // The expected parts, with the year counted from 1900, so 2000 is 100.
    int day, month, year, hour, minute, second;
};

class DecodeStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(DecodeStamp, DateAndTimeSplitWithoutRangeChecks) {
    const StampCase& c = GetParam();
    EntryInfo info;
    ASSERT_TRUE(decode_entry(entry_bytes("FILE    TXT", c.date, c.time).data(), info));
    // The raw words must survive next to the split fields, even where the fields make no real
    // date.
    EXPECT_EQ(info.date, c.date);
    EXPECT_EQ(info.time, c.time);
    EXPECT_EQ(info.day, c.day);
    EXPECT_EQ(info.month, c.month);
    EXPECT_EQ(info.year, c.year);
    EXPECT_EQ(info.hour, c.hour);
    EXPECT_EQ(info.minute, c.minute);
    EXPECT_EQ(info.second, c.second);
}

// The year is its field plus 80 and the seconds are their field times two. For march_1994 that is
// 14 + 80 = 94 and 8 * 2 = 16; with all bits set it is 127 + 80 = 207 and 31 * 2 = 62. Month 15,
// day 0 or minute 63 must come through unchanged, so code that needs a real date has to check the
// fields itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeStamp,
    ::testing::Values(
        StampCase{"march_1994", (14 << 9) | (3 << 5) | 15, (14 << 11) | (5 << 5) | 8, 15, 3, 94, 14, 5, 16},
        StampCase{"year_2000", (20 << 9) | (1 << 5) | 1, 0, 1, 1, 100, 0, 0, 0},
        StampCase{"largest_year", (127u << 9) | (12 << 5) | 31, 0, 31, 12, 207, 0, 0, 0},
        StampCase{"seconds_field_29", 0, 29, 0, 0, 80, 0, 0, 58}, StampCase{"all_zero", 0, 0, 0, 0, 80, 0, 0, 0},
        StampCase{"out_of_range_fields", (3 << 9) | (15 << 5) | 0, (31u << 11) | (63 << 5) | 31, 0, 15, 83, 31, 63, 62},
        StampCase{"all_bits_set", 0xFFFF, 0xFFFF, 31, 15, 207, 31, 63, 62}),
    CaseName());

TEST(DecodeEntry, FieldsAtTheirOffsets) {
    std::vector<std::uint8_t> e = entry_bytes("SUB        ");
    // Replaces the 0x20 that entry_bytes put there, so the check cannot pass on the helper's
    // default.
    e[11] = 0x37;
    e[26] = 0x34;
    e[27] = 0x12;
    e[28] = 0x78;
    e[29] = 0x56;
    e[30] = 0x34;
    e[31] = 0x92;
    EntryInfo info;
    ASSERT_TRUE(decode_entry(e.data(), info));
    EXPECT_EQ(info.attributes, 0x37);
    EXPECT_EQ(info.first_cluster, 0x1234);
    // The bytes 78 56 34 92 read low byte first. The top bit is set, so a size handled as a signed
    // number would show up here.
    EXPECT_EQ(info.size, 0x92345678u);
}

// A first byte of 0xE5 marks a deleted entry: decoding returns false and writes nothing. The same
// record is used for both calls, and the second entry has another name, date and time, so even a
// partial write would change one of the values checked below.
TEST(DecodeEntry, DeletedEntryLeavesTheRecordAlone) {
    EntryInfo info;
    ASSERT_TRUE(decode_entry(entry_bytes("KEPT    TXT", 0x1C6F, 0x70A8).data(), info));
    EXPECT_FALSE(decode_entry(entry_bytes("\xE5"
                                          "ONE    TXT",
                                          0x1234, 0x4321)
                                  .data(),
                              info));
    EXPECT_STREQ(info.full_name, "KEPT.TXT");
    EXPECT_STREQ(info.name, "KEPT");
    EXPECT_EQ(info.date, 0x1C6F);
    EXPECT_EQ(info.time, 0x70A8);
    // The low five bits of 0x1C6F, which is 15 March 1994.
    EXPECT_EQ(info.day, 0x0F);
}

// ---- Name patterns ------------------------------------------------------------

struct PatternCase {
    const char* name;
    std::vector<std::string> patterns;
    std::vector<std::string> selected;  // as NAME.EXT in 11-byte field form
    std::vector<std::string> passed_over;
};

class Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, SelectFilesByNameAndExtension) {
    const PatternCase& c = GetParam();
    std::vector<NamePattern> patterns;
    for (const std::string& p : c.patterns) patterns.push_back(make_pattern(p.c_str()));
    // One flag per pattern, at the same index as the pattern, so it has to be sized after the list
    // is complete. It is empty when there are no patterns, the case in which every entry is
    // selected.
    std::vector<bool> selected(patterns.size());
    auto decoded = [](const std::string& field) {
        EntryInfo info;
        // The result can be ignored because no field in the table begins with 0xE5.
        decode_entry(entry_bytes(field).data(), info);
        return info;
    };
    for (const std::string& f : c.selected)
        EXPECT_TRUE(matches_patterns(patterns, decoded(f), selected)) << "[" << f << "]";
    for (const std::string& f : c.passed_over)
        EXPECT_FALSE(matches_patterns(patterns, decoded(f), selected)) << "[" << f << "]";
}

// Patterns are compared position by position with the blank-padded 8 and 3 byte fields. A question
// mark also matches a blank, so "A?.TXT" takes A.TXT and AB.TXT, while ABC.TXT fails at the third
// position. A star covers the rest of its own part only, and what follows it up to the dot is
// ignored. Without a dot the extension must be blank, so "*" passes over A.TXT. Parts that are too
// long are cut: "A.TEXT" looks for TEX. Letters are compared as they stand, so any folding has to
// happen before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    ::testing::Values(
        PatternCase{"no_pattern_selects_all", {}, {"A       TXT", "B          ", "           "}, {}},
        PatternCase{"star_dot_star", {"*.*"}, {"A       TXT", "README     ", "ABCDEFGHIJK"}, {}},
        PatternCase{"star_alone_only_without_extension", {"*"}, {"README     ", "A          "}, {"A       TXT"}},
        PatternCase{"star_dot", {"*."}, {"README     "}, {"README  TXT"}},
        PatternCase{
            "extension", {"*.TXT"}, {"A       TXT", "ABCDEFGHTXT"}, {"A       DOC", "A       TX ", "TXT        "}},
        PatternCase{"prefixes",
                    {"READ*.T*"},
                    {"README  TXT", "READ    T  ", "READY   TMP"},
                    {"REDME   TXT", "README  DOC", "README     "}},
        PatternCase{"after_star_dropped", {"AB*CD.TXT"}, {"ABXYZ   TXT", "AB      TXT"}, {"ABXYZ   DOC"}},
        PatternCase{"exact_without_extension", {"README"}, {"README     "}, {"README  TXT", "README1    "}},
        PatternCase{"exact_with_extension", {"README.TXT"}, {"README  TXT"}, {"README     ", "README  TX "}},
        PatternCase{"question_mark_matches_blank", {"A?.TXT"}, {"A       TXT", "AB      TXT"}, {"ABC     TXT"}},
        PatternCase{"name_cut_to_eight", {"ABCDEFGHIJ.TXT"}, {"ABCDEFGHTXT"}, {"ABCDEFG TXT"}},
        PatternCase{"extension_cut_to_three", {"A.TEXT"}, {"A       TEX"}, {"A       TXT"}},
        PatternCase{"first_dot_separates", {"NAME.OLD.TXT"}, {"NAME    OLD"}, {"NAME    TXT", "NAMEOLD TXT"}},
        PatternCase{"empty_argument", {""}, {"           "}, {"A          "}},
        PatternCase{"letters_not_folded", {"README.TXT"}, {}, {"readme  txt"}},
        PatternCase{"question_marks_match_lower_case", {"??????.???"}, {"readme  txt"}, {"readme1 txt"}},
        PatternCase{"any_pattern_of_the_list", {"*.DOC", "A.TXT"}, {"X       DOC", "A       TXT"}, {"B       TXT"}}),
    CaseName());

// The list grows with the command line: no pattern after the tenth is lost.
TEST(PatternList, MoreThanTenPatternsAllKept) {
    std::vector<NamePattern> patterns;
    for (int i = 0; i < 25; ++i) patterns.push_back(make_pattern(("F" + std::to_string(i) + ".TXT").c_str()));
    std::vector<bool> selected(patterns.size());
    for (int i = 0; i < 25; ++i) {
        std::string field = "F" + std::to_string(i);
        // Pads to the full name width, so that "F7" plus "TXT" makes the 11 bytes entry_bytes
        // expects.
        field.resize(8, ' ');
        EntryInfo info;
        decode_entry(entry_bytes(field + "TXT").data(), info);
        EXPECT_TRUE(matches_patterns(patterns, info, selected)) << field;
        // Flag i belongs to pattern i, which shows that a match is recorded for the pattern that
        // made it, also past the tenth.
        EXPECT_TRUE(selected[static_cast<std::size_t>(i)]) << field;
    }
    // One number past the last pattern, so a list that simply accepted everything would fail.
    EntryInfo other;
    decode_entry(entry_bytes("F25     TXT").data(), other);
    EXPECT_FALSE(matches_patterns(patterns, other, selected));
}

// ---- String operations ----------------------------------------------------------

TEST(Text, UpcaseFoldsOnlyAsciiLetters) {
    std::string all;
    // Starts at 1, so byte c sits at index c - 1 in both strings.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string folded = all;
    upcase_string(folded);
    for (int c = 1; c < 256; ++c) {
        const char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
        EXPECT_EQ(folded[c - 1], expected) << "byte " << c;
    }
    // An array, because this overload changes the characters in place. The characters { | } ~ come
    // right after z in ASCII and would show a range that is one too wide.
    char buffer[] = "a~{|}\xE9z";
    upcase_string(buffer);
    EXPECT_STREQ(buffer, "A~{|}\xE9Z");
}

// Bytes below 0x20 and the byte 0x7F each become one question mark; the blank 0x20 and everything
// from 0x80 up stay.
TEST(Text, PrintableReplacesControlBytesOnly) {
    EXPECT_EQ(printable("A\x01"
                        "B\x1F"
                        "C\x7F"
                        "D\x20"
                        "E\x80\xFF"),
              "A?B?C?D E\x80\xFF");
    // The length 5 keeps the leading NUL in the string: it must be replaced like other control
    // bytes, not end the text. With ESC replaced too, the rest is plain characters and no longer a
    // terminal sequence.
    EXPECT_EQ(printable(std::string("\0\x1b[2J", 5)), "??[2J");
}

}  // namespace

// ---- Entry names ---------------------------------------------------------------

// A name of printable ASCII takes every form from its stored bytes; one
// byte outside that range (a control byte, DEL, a byte of the page's upper
// half) makes the forms those of the code page's reading, in every mode.
TEST(EntryNames, FormsAsTheCodePageReadsThem) {
    for (const bool characters : {false, true}) {
        for (const Mode mode : {Mode::list, Mode::extract_paths}) {
            // Zero is left out because it would end the name after the A.
            for (unsigned byte = 1; byte <= 0xFF; ++byte) {
                SCOPED_TRACE(std::to_string(byte) + (characters ? " as characters" : " as stored"));
                // Each round selects its page afresh, so nothing chosen in an earlier round can
                // affect the result.
                reset_code_page_selection();
                ASSERT_TRUE(select_code_page(850));
                show_name_characters = characters;
                EntryInfo e;
                const char stored[] = {'A', static_cast<char>(byte), '.', 'T', 'X', 'T', 0};
                std::strcpy(e.full_name, stored);
                RunOptions options;
                options.mode = mode;
                const EntryName name = make_entry_name(e, options);
                // The expected forms below are built with the conversion functions themselves. The
                // test therefore checks which conversion and which replacement character each form
                // uses, not the conversions.
                const std::u32string chars = code_page_chars(stored);
                EXPECT_EQ(name.stored, stored);
                EXPECT_EQ(name.listed, stored);
                EXPECT_EQ(name.short_text, chars_to_utf8(chars, '?'));
                EXPECT_EQ(name.shown, shown_chars(stored, chars));
                // A, the byte under test, the dot and TXT take one column each, whatever the byte
                // is.
                EXPECT_EQ(name.shown_width, 6u);
                // Listing leaves the host name empty. For extraction, characters that cannot be
                // converted become an underscore, where the short text has a question mark.
                EXPECT_EQ(name.host, mode == Mode::list ? "" : host_safe_utf8_name(chars_to_utf8(chars, '_')));
            }
        }
    }
    // Code page 850 must not stay selected for tests that run later in the same process.
    reset_code_page_selection();
}
