// The code page of a run: its characters and upper case as the host's
// converter gives them, the options that choose it, and what it does to
// shown names, patterns, 8.3 names of host files and host names of entries.
#include <gtest/gtest.h>
#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/instrumentation.h"
#include "cli/command_words.h"
#include "cli/run.h"
#include "extract/outdir.h"
#include "inject/inject_file.h"
#include "platform/code_page.h"
#include "platform/code_page_data.h"
#include "platform/host_converter.h"
#include "platform/host_text.h"
#include "platform/short_name.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace {

// Each number becomes one byte, so 0x90 fits whether char is signed or not. It also avoids a trap
// of hex escapes: in a literal, "\x80B" would be read as one escape because B is a hex digit,
// which is why other literals here are split in two.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (const int b : list) s += static_cast<char>(b);
    return s;
}

// ---- The tables from the host ----------------------------------------------------

struct CharCase {
    int code_page;
    // An int, so that it compares directly with the result of code_page_byte; the call to
    // code_page_char narrows it to unsigned char.
    int byte;
    char32_t character;  // 0: undefined
};

class CodePageChars : public ::testing::TestWithParam<CharCase> {};

TEST_P(CodePageChars, ByteGivesItsCharacter) {
    const CharCase& c = GetParam();
    ASSERT_TRUE(select_code_page(c.code_page));
    EXPECT_EQ(code_page_char(static_cast<unsigned char>(c.byte)), c.character);
    // The way back is checked for characters from 0x80 on, which leaves out ASCII and also the 0
    // of a hole, since a hole has no character to look up. On page 437, 0x82 gives U+00E9, and
    // U+00E9 must give 0x82 again.
    if (c.character >= 0x80) {
        EXPECT_EQ(code_page_byte(c.character), c.byte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageChars,
    ::testing::Values(CharCase{437, 'A', U'A'}, CharCase{437, 0x82, U'é'}, CharCase{437, 0x90, U'É'},
                      CharCase{437, 0xC4, U'─'}, CharCase{437, 0xE1, U'ß'}, CharCase{437, 0xEA, U'Ω'},
                      CharCase{437, 0xFF, U'\u00A0'}, CharCase{850, 0xB5, U'Á'}, CharCase{850, 0xE5, U'Õ'},
                      CharCase{850, 0xD5, U'ı'}, CharCase{852, 0xA5, U'ą'}, CharCase{852, 0x9D, U'Ł'},
                      CharCase{857, 0x98, U'İ'}, CharCase{860, 0x8E, U'Ã'}, CharCase{863, 0x84, U'Â'},
                      CharCase{865, 0x9B, U'ø'}, CharCase{866, 0x86, U'Ж'}, CharCase{866, 0xF0, U'Ё'},
                      CharCase{866, 0xC4, U'─'}, CharCase{737, 0x80, U'Α'}, CharCase{862, 0x80, U'א'},
                      // A hole of the page, which some hosts fill with a control character.
                      CharCase{869, 0x80, 0}));

TEST(CodePageChars, EveryKnownPageIsOnThisHostAndHoldsEachCharacterOnce) {
    for (const int page : known_code_pages()) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(select_code_page(page));
        EXPECT_EQ(current_code_page(), page);
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char32_t c = code_page_char(static_cast<unsigned char>(b));
            // A hole has nothing to compare.
            if (!c) continue;
            // The bound of 0xA0 shuts out both the C1 controls (0x80 to 0x9F) and ASCII, so an
            // upper byte can neither reach a terminal as a control nor stand in for a plain letter
            // or separator.
            EXPECT_GE(c, 0xA0u) << b;
            // This is also the proof that no character occurs twice: if two bytes gave the same
            // character, the lookup could return just one of them, and the check for the other
            // byte would fail.
            EXPECT_EQ(code_page_byte(c), b);
        }
    }
}

TEST(CodePageChars, UnknownPagesAreRefusedAndChangeNothing) {
    // A page other than the default of 437 is chosen first, so that a refusal which falls back to
    // the default would show as well as one that half switches.
    ASSERT_TRUE(select_code_page(866));
    // Real code pages are refused along with made-up numbers: 65001 is UTF-8, which has no table
    // of single bytes.
    for (const int page : {0, 1, 858, 864, 1252, 65001, 932, 99999}) {
        EXPECT_FALSE(select_code_page(page)) << page;
        EXPECT_EQ(current_code_page(), 866);
    }
}

// The selection is state of the whole process and this test makes none, so a page chosen by an
// earlier test must not carry over into it.
TEST(CodePageChars, WithoutASelectionTheHostDefaultHolds) {
    EXPECT_EQ(current_code_page(), 437);
    EXPECT_EQ(code_page_char(0x82), U'é');
}

// The tables the program is built with give what the running host's own
// converter and case rules give: each byte's character, its upper-case form
// and the ASCII letter that transliteration makes of that form.
TEST(BuiltInCodePages, AsTheRunningHostsConverterGivesThem) {
    // An ASSERT, because the loop uses one index for both lists and would run past the end of the
    // shorter one. The order must agree too, which the comparison of the numbers checks.
    ASSERT_EQ(known_code_pages().size(), code_page_data_count);
    for (std::size_t p = 0; p < code_page_data_count; ++p) {
        const CodePageData& d = code_page_data[p];
        SCOPED_TRACE(d.number);
        EXPECT_EQ(d.number, known_code_pages()[p]);
        // Entry i stands for byte 0x80 + i. The zeros mean undefined, so whatever the converter
        // leaves unfilled must be undefined in the built-in table as well.
        char32_t chars[128] = {};
        // Both sides must agree on whether the page can be had at all.
        ASSERT_EQ(host_code_page_chars(d.number, chars), d.available);
        for (int i = 0; i < 128; ++i) {
            SCOPED_TRACE(0x80 + i);
            EXPECT_EQ(chars[i], d.chars[i]);
            if (!chars[i]) continue;
            // The two tables form a chain: the capital comes from the character, and the ASCII
            // letter from that capital. For ÿ the capital is Ÿ, and the letter made of it is Y.
            EXPECT_EQ(host_upper_char(chars[i]), d.upper[i]);
            EXPECT_EQ(static_cast<char32_t>(host_ascii_letter(d.upper[i])), d.ascii[i]);
        }
    }
}

// No run asks the host's converter for anything: not for an image of ASCII
// names, nor for one of national names, under the C locale or a UTF-8 one.
TEST(BuiltInCodePages, NoRunOpensAConverter) {
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(700, 1));
    b.add_file(ImageBuilder::root, "DATA.BIN", pattern_bytes(3000, 2));
    b.write(dir / "ascii.img");
    ImageBuilder n(geometry_1440k());
    // 0x90 is É on page 437 and on page 850, so the image is read with a national letter both by
    // the run that names 850 and by the one that names no page.
    n.add_file(ImageBuilder::root, bytes({0x90, 'T', 'E', '.', 'T', 'X', 'T'}), pattern_bytes(70, 3));
    n.write(dir / "national.img");
    const char* saved = std::getenv("LC_ALL");
    // The text is copied because a later setenv may change or free what getenv points to. After
    // that, the pointer itself serves just to tell an unset variable from an empty one.
    const std::string saved_value = saved ? saved : "";
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        // The count runs on through the process, so the check is that it does not move, not that
        // it is zero.
        const unsigned long before = host_converter_uses();
        // The loop variable is a copy, since the program name is put in front of it below.
        for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
                 {"-l", dir / "ascii.img"},
                 {"-x", dir / "ascii.img", dir / (std::string("out-") + locale + "/")},
                 {"-l", "--codepage=850", dir / "national.img"},
                 {"-x", dir / "national.img", dir / (std::string("nat-") + locale + "/")}}) {
            // This comes before the pointers are collected: an insertion moves the strings, and
            // pointers taken earlier would no longer be valid.
            args.insert(args.begin(), "kelvane");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            // The closing null pointer that a C main expects. It is not counted in the first
            // argument of kelvane_main, which is args.size().
            argv.push_back(nullptr);
            // Not an exit code that counts as success, so a run that ends before the assignment
            // fails the check.
            int result = -1;
            const Captured c = capture([&] { result = kelvane_main(static_cast<int>(args.size()), argv.data()); });
            EXPECT_EQ(result, 0) << c.out << c.err;
        }
        // Shows that the extraction did its work; otherwise an unmoved counter could just mean
        // that nothing was read.
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string("out-") + locale + "/DATA.BIN")));
        EXPECT_EQ(host_converter_uses(), before);
    }
    // The checks above are EXPECTs, which do not leave the test on failure, so the locale is put
    // back for the tests that follow either way.
    if (saved) setenv("LC_ALL", saved_value.c_str(), 1);
    else unsetenv("LC_ALL");
}

// Each entry's name is read from the code page once, whatever forms the
// listing, the patterns and the extraction take from it: four entries (three
// files and a directory, national letters in their short names, long names
// on three of them) make four readings in every run below.
struct ReadingCase {
    const char* name;
    std::vector<std::string> args;   // before the image
    // The word OUT stands for a directory inside the temporary one, whose path is not known until
    // the test runs.
    std::vector<std::string> after;  // after the image
    const char* locale;
};

class NameReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(NameReading, OncePerEntry) {
    const ReadingCase& c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    // 850: 0x9A is U+00DC, 0x90 is U+00C9, 0x82 is U+00E9.
    b.add_long_name(ImageBuilder::root, u"\u00DCbung lang.doc",
                    bytes({0x9A, 'B', 'U', 'N', 'G', '~', '1', '.', 'D', 'O', 'C'}));
    b.add_file(ImageBuilder::root, bytes({0x9A, 'B', 'U', 'N', 'G', '~', '1', '.', 'D', 'O', 'C'}),
               pattern_bytes(40, 1));
    b.add_file(ImageBuilder::root, bytes({0x90, 'T', 'E', '.', 'T', 'X', 'T'}), pattern_bytes(70, 2));
    b.add_long_name(ImageBuilder::root, u"Verzeichnis lang", "VERZEI~1");
    // The directory's number is kept so that the fourth entry can go inside it. That makes the
    // runs read a name below the root too.
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "VERZEI~1");
    b.add_long_name(sub, u"caf\u00e9 noir.txt", bytes({'C', 'A', 'F', 0x90, '~', '1', '.', 'T', 'X', 'T'}));
    b.add_file(sub, bytes({'C', 'A', 'F', 0x90, '~', '1', '.', 'T', 'X', 'T'}), pattern_bytes(30, 3));
    b.write(dir / "disk.img");
    const char* saved = std::getenv("LC_ALL");
    const std::string saved_value = saved ? saved : "";
    setenv("LC_ALL", c.locale, 1);
    std::vector<std::string> args = {"kelvane", "--codepage=850"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / "disk.img");
    // Just the exact word OUT is replaced; a pattern such as *.txt passes through as it is.
    for (const std::string& a : c.after) args.push_back(a == "OUT" ? dir / "out/" : a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int result = -1;
    const Captured out = capture([&] { result = kelvane_main(static_cast<int>(args.size()), argv.data()); });
    EXPECT_EQ(result, 0) << out.out << out.err;
    // A skipped entry costs a reading too: with the pattern *.txt, the .doc file is not listed,
    // but its name has to be read before it can be compared. A fifth reading would mean that some
    // step went back to the stored bytes instead of using the form already made.
    EXPECT_EQ(code_page_name_reads(), 4u) << out.out;
    // An extraction has written the files.
    if (!c.after.empty() && c.after[0] == "OUT") {
        EXPECT_FALSE(std::filesystem::is_empty(dir / "out")) << out.err;
    }
    if (saved) setenv("LC_ALL", saved_value.c_str(), 1);
    else unsetenv("LC_ALL");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NameReading,
    ::testing::Values(ReadingCase{"list", {"-l"}, {}, "C"},
                      ReadingCase{"list_long_names", {"-l", "--long-names"}, {}, "C"},
                      ReadingCase{"list_long_names_utf8", {"-l", "--long-names"}, {}, "C.UTF-8"},
                      ReadingCase{"list_pattern", {"-l", "--long-names"}, {"*.txt"}, "C.UTF-8"},
                      ReadingCase{"extract", {"-e"}, {"OUT"}, "C.UTF-8"},
                      ReadingCase{"extract_paths_long_names", {"-x", "--long-names"}, {"OUT"}, "C"},
                      ReadingCase{"extract_paths_long_names_utf8", {"-x", "--long-names"}, {"OUT"}, "C.UTF-8"}),
    CaseName());

struct UpperCase {
    int code_page;
    int lower;
    // The byte expected back, equal to lower where the page and ASCII offer no capital.
    int upper;
};

class CodePageUpper : public ::testing::TestWithParam<UpperCase> {};

// The cases show an order of choice. A capital that is in the page wins: 0xA0 (á) gives 0xB5 (Á)
// on 850. If the page lacks it, its plain ASCII letter is taken: the same 0xA0 gives A on 437. If
// there is none, the byte stays, as 0xE6 (µ) does.
TEST_P(CodePageUpper, LettersOfThePage) {
    ASSERT_TRUE(select_code_page(GetParam().code_page));
    EXPECT_EQ(code_page_upper(static_cast<unsigned char>(GetParam().lower)), GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageUpper,
                         ::testing::Values(UpperCase{437, 'a', 'A'}, UpperCase{437, 'Z', 'Z'}, UpperCase{437, '~', '~'},
                                           UpperCase{437, 0x82, 0x90},  // é É
                                           UpperCase{437, 0x81, 0x9A},  // ü Ü
                                           UpperCase{437, 0xA4, 0xA5},  // ñ Ñ
                                           UpperCase{437, 0xE5, 0xE4},  // σ Σ
                                           UpperCase{437, 0x90, 0x90},  // É stays
                                           UpperCase{437, 0x98, 'Y'},   // ÿ: no Ÿ in 437
                                           UpperCase{437, 0xA0, 'A'},   // á: no Á in 437
                                           UpperCase{437, 0x9F, 'F'},   // ƒ: no Ƒ in 437
                                           // µ: its upper case is the Greek Μ, not in 437 and no ASCII letter.
                                           UpperCase{437, 0xE6, 0xE6},
                                           UpperCase{437, 0xA6, 0xA6},    // ª is no small letter with a capital
                                           UpperCase{437, 0xE1, 0xE1},    // ß
                                           UpperCase{437, 0xC4, 0xC4},    // ─
                                           UpperCase{850, 0xA0, 0xB5},    // á Á
                                           UpperCase{850, 0xE4, 0xE5},    // õ Õ
                                           UpperCase{850, 0xD5, 0xD5},    // ı never becomes the ASCII I
                                           UpperCase{850, 0x98, 'Y'},     // ÿ: no Ÿ in 850 either
                                           UpperCase{852, 0xA5, 0xA4},    // ą Ą
                                           UpperCase{852, 0x88, 0x9D},    // ł Ł
                                           UpperCase{866, 0xA6, 0x86},    // ж Ж
                                           UpperCase{866, 0xF1, 0xF0},    // ё Ё
                                           UpperCase{866, 0xE3, 0x93},    // у У
                                           UpperCase{866, 0xF7, 0xF6},    // ў Ў
                                           UpperCase{737, 0x98, 0x80},    // α Α
                                           UpperCase{862, 0x80, 0x80}));  // א has no case

// Every small letter of the page whose capital the page lacks, as DOS
// upper-cases it: a name or pattern keeps no small letter that DOS could not
// type.
struct UpperOutsideThePage {
    const char* name;
    int code_page;
    const char* small;  // UTF-8
    std::string upper;  // stored bytes
};

class CodePageUpperOutside : public ::testing::TestWithParam<UpperOutsideThePage> {};

// In spite of the name, the cases cover three results: ASCII capitals where the page lacks the
// accented ones, the page's own capitals where it has them, and bytes left alone where no single
// ASCII letter fits.
TEST_P(CodePageUpperOutside, PlainAsciiCapitals) {
    const UpperOutsideThePage& c = GetParam();
    ASSERT_TRUE(select_code_page(c.code_page));
    std::string stored;
    ASSERT_TRUE(utf8_to_code_page(c.small, stored, 0));
    // One stored byte for each letter. The 18 small letters of the first case take 36 bytes as
    // UTF-8, so a conversion that failed or let the text through unchanged would be caught here
    // and not blamed on the upper-casing.
    ASSERT_EQ(stored.size(), c.upper.size()) << "every letter in the page";
    // The cast to unsigned char matters where char is signed: 0xA0 would otherwise be a negative
    // number.
    for (char& ch : stored) ch = static_cast<char>(code_page_upper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(stored, c.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageUpperOutside,
    ::testing::Values(UpperOutsideThePage{"cp437", 437, "áâàêëèïîìôòûùÿíóúƒ", "AAAEEEIIIOOUUYIOUF"},
                      UpperOutsideThePage{"cp850", 850, "ÿƒ", "YF"},
                      // Their capitals are in the page.
                      UpperOutsideThePage{"cp850_paired", 850, "áâàêëèïîìôòûùíóú",
                                          bytes({0xB5, 0xB6, 0xB7, 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0xE2, 0xE3, 0xEA,
                                                 0xEB, 0xD6, 0xE0, 0xE9})},
                      UpperOutsideThePage{"cp866_paired", 866, "ўєїё", bytes({0xF6, 0xF2, 0xF4, 0xF0})},
                      // No capital to take, or none that is one ASCII letter.
                      UpperOutsideThePage{"cp437_kept", 437, "ßµªºⁿαπ",
                                          bytes({0xE1, 0xE6, 0xA6, 0xA7, 0xFC, 0xE0, 0xE3})},
                      UpperOutsideThePage{"cp857_dotless_i_kept", 857, "ı", bytes({0x8D})}),
    CaseName());

// ---- UTF-8 ------------------------------------------------------------------------

TEST(Utf8, StrictDecoding) {
    std::u32string out;
    // One sequence of each length, from one byte to four.
    ASSERT_TRUE(utf8_decode("a\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80", out));
    EXPECT_EQ(out, U"aé─\U0001F600");
    // In order: a lead byte alone, a continuation byte alone, overlong forms of two and three
    // bytes, the surrogate U+D800, U+110000 just past the last code point, a five-byte form, a
    // sequence cut short, a lead byte followed by a plain character, and a byte that UTF-8 does
    // not use.
    for (const char* bad : {"\xC3", "\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xF8\x88\x80\x80\x80", "a\xE2\x94", "\xC3(", "\xFF"}) {
        // A marker that must survive: on failure the output is left as it was, with no part of the
        // text decoded so far. The case that begins with a valid "a" would show such a remnant.
        out = U"kept";
        EXPECT_FALSE(utf8_decode(bad, out)) << bad;
        EXPECT_EQ(out, U"kept");
    }
    std::string back;
    // Encoding what was decoded must give the first bytes back, so the two functions agree for all
    // four lengths.
    for (const char32_t c : std::u32string(U"aé─\U0001F600")) utf8_append(back, c);
    EXPECT_EQ(back, "a\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80");
}

// ---- Options ----------------------------------------------------------------------

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    // What must be left, in the old order, once the options are taken out.
    std::vector<std::string> rest;
    bool long_names;
    int code_page;  // after apply_code_page
};

class RunOptionWords : public ::testing::TestWithParam<OptionCase> {};

// The options are found at any position and in any letter case, and each occurrence is removed,
// even one that a later one overrides: with 850 and then 866, both words go and 866 holds. A word
// that merely resembles an option stays for the later parsing.
TEST_P(RunOptionWords, TakenOutOfTheArguments) {
    const OptionCase& c = GetParam();
    // A value from the surrounding environment would otherwise decide the cases that give no page
    // and expect 437.
    unsetenv("KELVANE_CODEPAGE");
    // take_run_options removes words from the vector it is given, and the parameter is const, so
    // it works on a copy.
    std::vector<std::string> args = c.args;
    RunOptions options;
    take_run_options(args, options);
    EXPECT_EQ(args, c.rest);
    EXPECT_EQ(options.long_names, c.long_names);
    // Taking the options out and choosing the page are two steps; the page is in force after this
    // one.
    apply_code_page(options.code_page);
    EXPECT_EQ(current_code_page(), c.code_page);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionWords,
    ::testing::Values(OptionCase{"none", {"-l", "a.img"}, {"-l", "a.img"}, false, 437},
                      OptionCase{"at_the_end", {"-l", "a.img", "--codepage=850"}, {"-l", "a.img"}, false, 850},
                      OptionCase{"first_any_case", {"--CodePage=866", "-x", "a.img"}, {"-x", "a.img"}, false, 866},
                      OptionCase{"among_patterns",
                                 {"-l", "a.img", "*.TXT", "--codepage=852", "B.*"},
                                 {"-l", "a.img", "*.TXT", "B.*"},
                                 false,
                                 852},
                      OptionCase{"last_one_wins", {"--codepage=850", "a.img", "--codepage=866"}, {"a.img"}, false, 866},
                      OptionCase{"leading_zeros", {"--codepage=0437", "a.img"}, {"a.img"}, false, 437},
                      OptionCase{
                          "long_names", {"-x", "a.img", "out/", "--long-names"}, {"-x", "a.img", "out/"}, true, 437},
                      OptionCase{"long_names_any_case", {"--LONG-Names", "-i", "a.img"}, {"-i", "a.img"}, true, 437},
                      OptionCase{"both", {"--long-names", "--codepage=865"}, {}, true, 865},
                      // Other words are not these options.
                      OptionCase{"others_stay",
                                 {"--codepage-x", "-codepage=850", "--long-names=1", "--long", "codepage=850"},
                                 {"--codepage-x", "-codepage=850", "--long-names=1", "--long", "codepage=850"},
                                 false,
                                 437}),
    CaseName());

struct BadCodePage {
    const char* name;
    std::vector<std::string> args;
    const char* variable;  // nullptr: unset
    // An extended regular expression, not plain text, so brackets and question marks in the
    // message have to be escaped.
    const char* message;
};

class UnknownCodePage : public ::testing::TestWithParam<BadCodePage> {};

// POSIX extended regular expressions, as gtest's death tests read them.
bool matches_regex(const std::string& text, const char* pattern) {
    regex_t re;
    // A pattern that does not compile counts as no match, so a mistake in a case fails its test
    // instead of passing. There is then nothing for regfree to release.
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    // regexec finds a match anywhere in the text, so the patterns need ^ to tie them to the start.
    // Without REG_NEWLINE, $ matches just at the very end, so "\n$" demands that the message ends
    // with a line break.
    const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

TEST_P(UnknownCodePage, EndsTheRunWithExitCode1) {
    const BadCodePage& c = GetParam();
    if (c.variable) setenv("KELVANE_CODEPAGE", c.variable, 1);
    else unsetenv("KELVANE_CODEPAGE");
    std::vector<std::string> args = c.args;
    RunOptions options;
    take_run_options(args, options);
    // take_run_options stands outside the lambda because it accepts any value as text. The value
    // is judged here, so an unknown page ends the run at this call.
    const FatalError error = fatal_error_of([&] { apply_code_page(options.code_page); });
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_EQ(error.stream, MessageStream::err);
    EXPECT_TRUE(matches_regex(error.message, c.message)) << error.message;
}

// A macro, so that it can join the neighbouring string literals. The list is written out in the
// order of the message, and a page added to the known ones has to be added here as well. The
// doubled backslash leaves one for the regular expression, which makes the bracket a plain
// character.
#define KNOWN "\\(known: 437 737 775 850 852 855 857 860 861 862 863 865 866 869\\)"

// A missing value and an empty one read alike: the two spaces in those patterns surround an empty
// text. A bad option also ends the run when the variable holds a good page; there is no falling
// back to 850.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownCodePage,
    ::testing::Values(
        BadCodePage{"number", {"--codepage=12"}, nullptr, "^unknown code page 12 " KNOWN "\n$"},
        BadCodePage{"moves_ascii", {"--codepage=864"}, nullptr, "^unknown code page 864 " KNOWN},
        BadCodePage{"utf8", {"--codepage=65001"}, nullptr, "^unknown code page 65001 " KNOWN},
        BadCodePage{"word", {"--codepage=cp850"}, nullptr, "^unknown code page cp850 " KNOWN},
        BadCodePage{"empty", {"--codepage="}, nullptr, "^unknown code page  " KNOWN},
        BadCodePage{"no_value", {"--codepage"}, nullptr, "^unknown code page  " KNOWN},
        BadCodePage{"control_bytes_not_sent", {"--codepage=\x1b[2J"}, nullptr, "^unknown code page \\?\\[2J " KNOWN},
        BadCodePage{"option_over_a_good_variable", {"--codepage=1"}, "850", "^unknown code page 1 "},
        BadCodePage{"variable", {}, "999", "^unknown code page 999 in KELVANE_CODEPAGE " KNOWN "\n$"}),
    CaseName());

TEST(CodePageVariable, ChoosesWhenNoOptionDoes) {
    setenv("KELVANE_CODEPAGE", "866", 1);
    std::vector<std::string> args = {"-l", "a.img"};
    RunOptions options;
    take_run_options(args, options);
    apply_code_page(options.code_page);
    EXPECT_EQ(current_code_page(), 866);

    // The variable still says 866, so this shows that the option goes before it.
    args = {"-l", "a.img", "--codepage=850"};
    options = RunOptions{};
    take_run_options(args, options);
    apply_code_page(options.code_page);
    EXPECT_EQ(current_code_page(), 850);

    // An empty variable counts as none; so does a bad one that an option overrides.
    setenv("KELVANE_CODEPAGE", "", 1);
    args = {};
    // Fresh options for each round: the 850 of the round before would otherwise still be there and
    // hide what the variable does.
    options = RunOptions{};
    take_run_options(args, options);
    apply_code_page(options.code_page);
    // Page 850 was in force until now, so apply_code_page has to go back to the default by itself
    // when neither option nor variable names a page.
    EXPECT_EQ(current_code_page(), 437);
    // Alone this value would end the run, as 999 does in the cases above. With an option present
    // it does not matter.
    setenv("KELVANE_CODEPAGE", "nonsense", 1);
    args = {"--codepage=852"};
    options = RunOptions{};
    take_run_options(args, options);
    apply_code_page(options.code_page);
    EXPECT_EQ(current_code_page(), 852);
    // The environment belongs to the process, so the bad value must not reach later tests.
    unsetenv("KELVANE_CODEPAGE");
}

// ---- Shown names and patterns -------------------------------------------------------

struct ShownCase {
    const char* name;
    int code_page;
    std::string stored;
    std::string as_bytes;
    std::string as_characters;
};

class ShownNames : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNames, StoredBytesOrCharacters) {
    const ShownCase& c = GetParam();
    ASSERT_TRUE(select_code_page(c.code_page));
    // A switch for the whole process that shown_name looks at on each call. It keeps its last
    // value, so a test that depends on it sets it first.
    show_name_characters = false;
    EXPECT_EQ(shown_name(c.stored), c.as_bytes);
    show_name_characters = true;
    EXPECT_EQ(shown_name(c.stored), c.as_characters);
}

// The same stored byte shows as different letters: 0x90 is É on 437 and the Cyrillic Р on 866.
// Control bytes become ? in both forms, but the hole 0x80 of page 869 is passed on as a byte and
// turns into ? just where characters are asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownNames,
    ::testing::Values(ShownCase{"ascii", 437, "README.TXT", "README.TXT", "README.TXT"},
                      ShownCase{"accent_437", 437, "CAF\x90.TXT", "CAF\x90.TXT", "CAFÉ.TXT"},
                      ShownCase{"same_byte_866", 866, "CAF\x90.TXT", "CAF\x90.TXT", "CAFР.TXT"},
                      ShownCase{"cyrillic_866", 866, bytes({0x86, 0x93, 0x8A}), bytes({0x86, 0x93, 0x8A}), "ЖУК"},
                      ShownCase{"box_drawing", 437, bytes({0xC9, 0xCD, 0xBB}), bytes({0xC9, 0xCD, 0xBB}), "╔═╗"},
                      ShownCase{"control_bytes", 437, "A\x01\x1b[2J\x7F", "A??[2J?", "A??[2J?"},
                      // A hole of the page is no character, and never a C1 control.
                      ShownCase{"hole_869", 869,
                                "A\x80"
                                "B",
                                "A\x80"
                                "B",
                                "A?B"}),
    CaseName());

TEST(ShownNames, ColumnIsPaddedByCharacters) {
    ASSERT_TRUE(select_code_page(866));
    show_name_characters = true;
    // Seven characters and five spaces make 12 columns. As UTF-8 the name takes 10 bytes, so
    // padding by bytes would add just two spaces and push the next column out of line.
    EXPECT_EQ(shown_name_column(bytes({0x86, 0x93, 0x8A}) + ".TXT", 12), "ЖУК.TXT     ");
    // The width is a minimum: these 18 characters are neither cut nor padded.
    EXPECT_EQ(shown_name_column("LONGER\\THAN\\TWELVE", 12), "LONGER\\THAN\\TWELVE");
    show_name_characters = false;
    // With stored bytes, one byte is one column, so the same five spaces are added.
    EXPECT_EQ(shown_name_column(bytes({0x86, 0x93, 0x8A}) + ".TXT", 12), bytes({0x86, 0x93, 0x8A}) + ".TXT     ");
}

struct PatternCase {
    const char* name;
    int code_page;
    std::string typed;  // upper-cased as the command line does it
    std::string matched;
};

class PatternsInCodePage : public ::testing::TestWithParam<PatternCase> {};

// If the typed text is not UTF-8 or has a character outside the page, its bytes are used
// untouched, without upper-casing. The € shows it: its middle byte 0x82 would be é on page 437 and
// become 0x90, yet it must stay 0x82.
TEST_P(PatternsInCodePage, ConvertedAndUpperCased) {
    ASSERT_TRUE(select_code_page(GetParam().code_page));
    EXPECT_EQ(pattern_in_code_page(GetParam().typed), GetParam().matched);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternsInCodePage,
                         ::testing::Values(PatternCase{"ascii", 437, "*.TXT", "*.TXT"},
                                           PatternCase{"capital", 437, "CAFÉ.*", "CAF\x90.*"},
                                           PatternCase{"small_letter_upper_cased", 437, "CAFé.*", "CAF\x90.*"},
                                           PatternCase{"no_upper_case_in_page", 437, "ÿ*", "Y*"},
                                           PatternCase{"cyrillic", 866, "жук.*", bytes({0x86, 0x93, 0x8A}) + ".*"},
                                           PatternCase{"character_not_in_page", 437, "€*", "\xE2\x82\xAC*"},
                                           PatternCase{"not_utf8", 437, "\xE9*", "\xE9*"}),
                         CaseName());

// ---- 8.3 names of host files ----------------------------------------------------------

struct ShortCase {
    const char* name;
    int code_page;
    // The names of a case are handed over together because the result for one depends on those
    // before it.
    std::vector<std::string> host_names;
    std::vector<std::string> short_names;
};

class ShortNamesInCodePage : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortNamesInCodePage, CharactersOfThePageKept) {
    ASSERT_TRUE(select_code_page(GetParam().code_page));
    EXPECT_EQ(make_short_names(GetParam().host_names), GetParam().short_names);
}

// Twins are judged after conversion: ab.txt and áb.txt both become AB.TXT on 437, so the second
// turns into AB~1.TXT. A character outside the page gives one underscore and also forces a number,
// even without a twin: жук.txt becomes ___~1.TXT. For crème brûlée.txt the space is dropped and
// six characters are kept before ~1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortNamesInCodePage,
    ::testing::Values(ShortCase{"latin_437",
                                437,
                                {"café.txt", "straße.txt", "σ.txt", "ÿes.txt", "áb.txt", "─┼─.txt"},
                                {"CAF\x90.TXT",
                                 "STRA\xE1"
                                 "E.TXT",
                                 "\xE4.TXT", "YES.TXT", "AB.TXT", bytes({0xC4, 0xC5, 0xC4}) + ".TXT"}},
                      ShortCase{"case_twins_437", 437, {"café.txt", "CAFÉ.TXT"}, {"CAF\x90.TXT", "CAF\x90~1.TXT"}},
                      ShortCase{"folded_twins_437", 437, {"ab.txt", "áb.txt"}, {"AB.TXT", "AB~1.TXT"}},
                      ShortCase{"alias_keeps_characters_437",
                                437,
                                {"crème brûlée.txt", "café crème.txt"},
                                {"CREMEB~1.TXT",
                                 "CAF\x90"
                                 "CR~1.TXT"}},
                      ShortCase{"not_in_page_437", 437, {"жук.txt", "€.txt"}, {"___~1.TXT", "_~1.TXT"}},
                      ShortCase{"latin_850",
                                850,
                                {"õx.txt", "ñandú.txt", "Ωmega.txt"},
                                {"\xE5X.TXT",
                                 "\xA5"
                                 "AND\xE9.TXT",
                                 "_MEGA~1.TXT"}},
                      ShortCase{"cyrillic_866",
                                866,
                                {"жук.txt", "ёж.txt", "café.txt"},
                                {bytes({0x86, 0x93, 0x8A}) + ".TXT", bytes({0xF0, 0x86}) + ".TXT", "CAF_~1.TXT"}},
                      // Not UTF-8: byte for byte, as every byte above 0x7F was taken before.
                      ShortCase{"not_utf8_850", 850, {"caf\xE9.txt", "\xC3(.txt"}, {"CAF_~1.TXT", "_(~1.TXT"}}),
    CaseName());

TEST(ShortNamesInCodePage, HostAliasConvertedToThePage) {
    ASSERT_TRUE(select_code_page(866));
    EXPECT_EQ(short_name_in_code_page("жук~1.txt"), bytes({0x86, 0x93, 0x8A}) + "~1.TXT");
    // The name already has its number, so replacing É with an underscore adds no second one,
    // unlike a long name going through make_short_names.
    EXPECT_EQ(short_name_in_code_page("CAFÉ~1.TXT"), "CAF_~1.TXT");
}

// In a FAT directory, 0xE5 as the first byte marks a deleted entry, so a name that truly begins
// with it is stored with 0x05. On page 850, õ becomes the capital Õ, which is 0xE5, and without
// the exchange the new file would look deleted.
TEST(ShortNamesInCodePage, FirstByteE5IsStoredAs05) {
    ASSERT_TRUE(select_code_page(850));
    FindRecord r;
    const std::string name = make_short_names({"õx.txt"})[0];
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    // Eight bytes of name and three of extension, filled up with spaces, with no dot and no
    // closing zero. The string below is therefore built from a range and not from a plain pointer.
    std::uint8_t entry_name[11];
    make_fat_name(entry_name, r);
    EXPECT_EQ(std::string(entry_name, entry_name + 11), "\x05X      TXT");
}

// ---- Host names of entries --------------------------------------------------------------

struct HostNameCase {
    const char* name;
    int code_page;
    std::string stored;
    std::string host;
};

class HostNamesInCodePage : public ::testing::TestWithParam<HostNameCase> {};

// The letter case stays as stored: 0x86 0x93 0x8A is ЖУК on 866 but the small letters åôè on 437.
// Holes, control bytes and the slash each become one underscore, so A, 0x01, / and 0x86 give A__Ж.
TEST_P(HostNamesInCodePage, Utf8OfTheStoredName) {
    ASSERT_TRUE(select_code_page(GetParam().code_page));
    EXPECT_EQ(host_safe_name(GetParam().stored.c_str()), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostNamesInCodePage,
    ::testing::Values(HostNameCase{"accent_437", 437, "CAF\x90.TXT", "CAFÉ.TXT"},
                      HostNameCase{"accent_850", 850,
                                   "\xB5"
                                   "B.TXT",
                                   "ÁB.TXT"},
                      HostNameCase{"cyrillic_866", 866, bytes({0x86, 0x93, 0x8A}) + ".TXT", "ЖУК.TXT"},
                      HostNameCase{"same_bytes_in_437", 437, bytes({0x86, 0x93, 0x8A}) + ".TXT", "åôè.TXT"},
                      HostNameCase{"hole_869", 869, "\x80\x81.TXT", "__.TXT"},
                      HostNameCase{"control_bytes_still_replaced", 866, "A\x01/\x86", "A__Ж"}),
    CaseName());

// No byte of any known page gives a host name a separator, a control
// character or an invalid UTF-8 sequence.
TEST(HostNamesInCodePage, EveryByteOfEveryPageStaysAName) {
    for (const int page : known_code_pages()) {
        ASSERT_TRUE(select_code_page(page));
        for (int b = 0x80; b <= 0xFF; ++b) {
            // The byte is tried as a whole name, between other characters with an extension, and
            // twice before a final dot, since a rule for short names or for trailing dots could
            // treat these differently.
            for (const std::string& stored : {bytes({b}), "A" + bytes({b}) + ".T", bytes({b, b, '.'})}) {
                const std::string host = host_safe_name(stored.c_str());
                std::u32string chars;
                // An ASSERT, because after a failed decoding chars would stay empty and the loop
                // below would pass without checking anything.
                ASSERT_TRUE(utf8_decode(host, chars)) << page << " " << b;
                // These two names mean the directory itself and its parent, so no entry may end up
                // with one of them.
                EXPECT_NE(host, ".");
                EXPECT_NE(host, "..");
                for (const char32_t c : chars) {
                    // The C0 controls, DEL and the C1 controls.
                    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << page << " " << b;
                    // The test for ASCII has to come first, because the cast keeps just the low
                    // byte: the Cyrillic Я is U+042F and would be taken for 0x2F, the slash.
                    EXPECT_FALSE(c < 0x80 && host_name_char_forbidden(static_cast<unsigned char>(c)))
                        << page << " " << b;
                }
            }
        }
    }
}

}  // namespace
