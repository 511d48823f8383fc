// Long names inside the test process: the UTF-8 and UTF-16 codec, names
// compared without regard to case, the runs of long-name entries that name
// an entry or do not, the entries written for a name, the option on the
// command line, and the listing of a tree with --long-names.
#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "cli/command_words.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walk.h"
#include "image_builder.h"
#include "inject/long_name_entries.h"
#include "platform/code_page.h"
#include "unit_image.h"
#include "volume/long_name.h"
#include "volume/volume.h"

namespace {

using Entry = std::vector<std::uint8_t>;

// ---- UTF-8 and UTF-16 ----------------------------------------------------------

struct CodecCase {
    std::string name;
    std::string utf8;
    std::u16string utf16;
};

class Codec : public testing::TestWithParam<CodecCase> {};

TEST_P(Codec, RoundTrip) {
    const CodecCase& c = GetParam();
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
}

// The pair by numbers: F0 9F 98 80 is U+1F600; less 0x10000 that leaves 0xF600, whose upper ten
// bits 0x3D give D83D and lower ten bits 0x200 give DE00. Literals such as "\xC3\x9C" "bung" are
// split because a hex escape swallows the hex digits after it, and b is one.
INSTANTIATE_TEST_SUITE_P(Texts, Codec,
                         testing::Values(CodecCase{"empty", "", u""},
                                         CodecCase{"ascii", "A long file.txt", u"A long file.txt"},
                                         CodecCase{"latin1",
                                                   "\xC3\x9C"
                                                   "bung",
                                                   u"\u00DCbung"},
                                         CodecCase{"two_and_three_bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
                                         CodecCase{"cjk", "\xE6\x97\xA5\xE6\x9C\xAC.txt", u"\u65E5\u672C.txt"},
                                         CodecCase{"surrogate_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                                         CodecCase{"highest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"}),
                         CaseName());

// What a hostile host name or image holds never vanishes or merges into its
// neighbours: each ill-formed byte is one U+FFFD.
struct IllFormedCase {
    std::string name;
    std::string utf8;
    std::u32string decoded;
};

class IllFormedUtf8 : public testing::TestWithParam<IllFormedCase> {};

TEST_P(IllFormedUtf8, EachBadByteIsOneReplacement) {
    const IllFormedCase& c = GetParam();
    EXPECT_EQ(utf8_to_utf32(c.utf8), c.decoded);
    EXPECT_EQ(utf8_char_count(c.utf8), c.decoded.size());
}

// In E2 82 z the lead byte wants two continuation bytes and gets one, so E2 and 82 become a
// replacement apiece and the z survives. C0 AF and E0 80 AF would decode to a slash if overlong
// forms were let through, ED A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000, one past
// the last code point.
INSTANTIATE_TEST_SUITE_P(Bytes, IllFormedUtf8,
                         testing::Values(IllFormedCase{"stray_continuation", "a\x80z", U"a\uFFFDz"},
                                         IllFormedCase{"cut_at_the_end", "a\xC3", U"a\uFFFD"},
                                         IllFormedCase{"cut_by_ascii", "\xE2\x82z", U"\uFFFD\uFFFDz"},
                                         IllFormedCase{"overlong_slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
                                         IllFormedCase{"overlong_three_bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
                                         IllFormedCase{"encoded_surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
                                         IllFormedCase{"past_10ffff", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                         IllFormedCase{"byte_ff", "\xFF", U"\uFFFD"},
                                         IllFormedCase{"code_page_byte",
                                                       "\x9A"
                                                       "BUNG",
                                                       U"\uFFFDBUNG"}),
                         CaseName());

TEST(Utf16, UnpairedSurrogatesBecomeReplacements) {
    EXPECT_EQ(utf16_to_utf32(u"\xD800"), U"\uFFFD");
    EXPECT_EQ(utf16_to_utf32(u"\xDC00"
                             "a"),
              U"\uFFFDa");
    EXPECT_EQ(utf16_to_utf32(u"a\xD83D"), U"a\uFFFD");
    // The first D83D is followed by another high surrogate, so it stands alone and is replaced;
    // the second must still be tried as the start of a pair with DE00.
    EXPECT_EQ(utf16_to_utf32(u"\xD83D\xD83D\xDE00"), U"\uFFFD\U0001F600");
    EXPECT_EQ(utf16_to_utf8(u"\xDFFF"), "\xEF\xBF\xBD");
}

// ---- Case ----------------------------------------------------------------------

// The C library's own upper-casing is the oracle, for the letters where
// Windows and Unicode agree on a single capital.
TEST(FoldCase, AgreesWithTheCLibraryOnLatinGreekAndCyrillic) {
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale";
    // Letters whose capital is no letter of one unit, or an ASCII one;
    // Windows leaves them too.
    const std::u32string kept = U"\u00B5\u00DF\u0131\u0149\u017F\u0390\u03B0\u03C2";
    for (char32_t c = 0x20; c < 0x460; ++c) {
        const bool covered = c < 0x180 || (c >= 0x386 && c < 0x3D0) || c >= 0x400;
        if (!covered || kept.find(c) != std::u32string::npos) continue;
        EXPECT_EQ(static_cast<unsigned long>(fold_case(c)),
                  static_cast<unsigned long>(towupper_l(static_cast<wint_t>(c), utf8)))
            << std::hex << static_cast<unsigned long>(c);
    }
    freelocale(utf8);
    // Both letters are in the kept list above, so the loop passed over them and they need checks
    // of their own.
    EXPECT_TRUE(fold_case(U'\u03C2') == U'\u03A3');  // final sigma compares as sigma
    EXPECT_TRUE(fold_case(U'\u00DF') == U'\u00DF');
}

struct MatchCase {
    std::string name;
    std::string pattern;
    std::string long_name;
    bool matches;
};

class LongNameWildcards : public testing::TestWithParam<MatchCase> {};

TEST_P(LongNameWildcards, WholeNameWithoutRegardToCase) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(wildcard_match_ignoring_case(c.pattern, c.long_name), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LongNameWildcards,
    testing::Values(MatchCase{"extension_any_case", "*.txt", "My Document.TXT", true},
                    MatchCase{"extension_is_the_end", "*.txt", "notes.txt.bak", false},
                    MatchCase{"star_dot_star_without_dot", "*.*", "README", true},
                    MatchCase{"star_dot_star_with_dots", "*.*", "a.b.c", true},
                    MatchCase{"name_dot_star_finds_bare_name", "autounattend.*", "Autounattend", true},
                    MatchCase{"trailing_dot_bare_name", "readme.", "README", true},
                    MatchCase{"trailing_dot_refuses_extension", "readme.", "readme.txt", false},
                    MatchCase{"question_mark_is_one_character", "?bung.doc",
                              "\xC3\x9C"
                              "bung.doc",
                              true},
                    MatchCase{"question_mark_not_two", "??bung.doc",
                              "\xC3\x9C"
                              "bung.doc",
                              false},
                    MatchCase{"non_ascii_case",
                              "\xC3\xBC"
                              "bung*",
                              "\xC3\x9C\x42UNG lang.doc", true},
                    MatchCase{"cyrillic_case", "\xD0\xB4*", "\xD0\x94\xD0\xBE\xD0\xBA", true},
                    MatchCase{"stars_in_the_middle", "a*b*c.txt", "aXXbYYc.txt", true},
                    MatchCase{"stars_in_order", "a*b*c.txt", "acb.txt", false},
                    MatchCase{"whole_name_not_part", "long", "very-long-name", false},
                    MatchCase{"prefix", "very*", "Very-Long-Dir-Name", true},
                    MatchCase{"past_8_3", "very-long-file-name.txt", "VERY-LONG-FILE-NAME.TXT", true}),
    CaseName());

// ---- Reading runs of long-name entries ---------------------------------------------

Entry short_entry(const std::string& name83, std::uint8_t attributes = 0x20) {
    return ImageBuilder::make_entry(name83, attributes, 0, 0);
}

// Gives the parts alone, in disk order: the highest-numbered part, flagged 0x40, is at index 0 and
// part 1 comes last, next to where the short entry goes. The checksum in the parts is made from
// name83, so it must be the name of the entry that the caller puts after them.
std::vector<Entry> parts_of(const std::u16string& name, const std::string& name83) {
    return ImageBuilder::long_name_entries(name, short_entry(name83));
}

struct RunCase {
    std::string name;
    std::vector<Entry> entries;
    std::size_t short_at;      // the short entry asked about
    std::u16string long_name;  // empty: it keeps its 8.3 name
};

std::vector<Entry> join(std::initializer_list<std::vector<Entry>> lists) {
    std::vector<Entry> out;
    for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
}

const std::u16string two_parts = u"A long file name.txt";  // 20 units: two entries

// The damaged cases change copies such as e and f, because whole is used again by later cases. In
// whole, index 0 is the flagged part 2 and index 1 is part 1.
std::vector<RunCase> run_cases() {
    std::vector<RunCase> cases;
    const std::vector<Entry> whole = parts_of(two_parts, "ALONGF~1.TXT");
    const Entry alias = short_entry("ALONGF~1.TXT");
    cases.push_back({"whole_run", join({whole, {alias}}), 2, two_parts});
    cases.push_back(
        {"one_part", join({parts_of(u"readme.txt", "README.TXT"), {short_entry("README.TXT")}}), 1, u"readme.txt"});
    // Thirteen units fill the entry to the end, so there is no terminating zero and no second
    // entry to hold one. The reader must stop at the end of the part.
    cases.push_back({"thirteen_units_without_terminator",
                     join({parts_of(u"exactly13char", "EXACTL~1"), {short_entry("EXACTL~1")}}), 1, u"exactly13char"});
    cases.push_back({"directory", join({parts_of(u"very-long-dir-name", "VERY-L~1"), {short_entry("VERY-L~1", 0x10)}}),
                     2, u"very-long-dir-name"});
    {
        // FAT stores a first name byte of 0xE5 as 0x05, since 0xE5 there marks a deleted entry.
        // The checksum covers the stored byte, so a reader that turned 05 back into E5 before
        // summing would lose this name.
        std::vector<Entry> e =
            join({parts_of(u"\u00E5ngstr\u00F6m.txt", "\x05NGSTR~1.TXT"), {short_entry("\x05NGSTR~1.TXT")}});
        cases.push_back({"first_byte_05_in_checksum", e, 1, u"\u00E5ngstr\u00F6m.txt"});
    }
    // The run is sound in itself and directly precedes the entry; only the checksum, made from
    // ALONGF~1.TXT, tells that it belongs to another.
    cases.push_back({"orphan_before_other_entry", join({whole, {short_entry("OTHER.TXT")}}), 2, u""});
    // Index 1 of the stray parts is part 1, without the last-part flag, so it cannot start a run.
    // The flagged part after it must still do so.
    cases.push_back({"orphan_part_then_whole_run",
                     join({{parts_of(u"stray name here!", "STRAYN~1")[1]}, whole, {alias}}), 3, two_parts});
    cases.push_back({"gap_in_sequence", join({{whole[0]}, {alias}}), 1, u""});
    {
        // The 33 units make three parts, stored as 3, 2, 1. The checksums stay right in both
        // cases, so only the sequence tells: 3, 1 in the first and 3, 1, 2 in the second.
        std::vector<Entry> three = parts_of(u"a name of three parts, it is long", "ANAMEO~1");
        cases.push_back({"middle_part_missing", join({{three[0], three[2]}, {short_entry("ANAMEO~1")}}), 2, u""});
        std::vector<Entry> swapped = {three[0], three[2], three[1]};
        cases.push_back({"parts_out_of_order", join({swapped, {short_entry("ANAMEO~1")}}), 3, u""});
    }
    {
        std::vector<Entry> e = whole;
        // Byte 0 goes from 0x42 to 0x02: still part 2, but without the flag that marks where a run
        // begins.
        e[0][0] &= static_cast<std::uint8_t>(~0x40);
        cases.push_back({"last_part_not_flagged", join({e, {alias}}), 2, u""});
    }
    {
        std::vector<Entry> e = whole;
        // Byte 13 of a long-name entry holds the checksum. Here the two parts disagree with each
        // other; in the next case they agree on a wrong value, so they must also be compared with
        // the sum of the short name.
        e[1][13] ^= 0x01;
        cases.push_back({"one_wrong_checksum", join({e, {alias}}), 2, u""});
        std::vector<Entry> f = whole;
        f[0][13] ^= 0x01;
        f[1][13] ^= 0x01;
        cases.push_back({"checksums_agree_but_not_with_the_name", join({f, {alias}}), 2, u""});
    }
    {
        std::vector<Entry> e = whole;
        // 0xE5 overwrites the byte that held the sequence number and the flag. The second case
        // deletes only part 1, and the live part 2 left over must not name the alias.
        e[0][0] = 0xE5;
        e[1][0] = 0xE5;
        cases.push_back({"deleted_remains", join({e, {alias}}), 2, u""});
        std::vector<Entry> f = whole;
        f[1][0] = 0xE5;
        cases.push_back({"first_part_deleted", join({f, {alias}}), 2, u""});
    }
    // The short entry at index 1 ends the run begun at index 0, so part 1 at index 2 has nothing
    // to continue. The next case asks about index 1: an unfinished run must not name the entry
    // that cut it off.
    cases.push_back(
        {"short_entry_between", join({{whole[0]}, {short_entry("MIDDLE.TXT")}, {whole[1]}, {alias}}), 3, u""});
    cases.push_back({"short_entry_between_names_nothing",
                     join({{whole[0]}, {short_entry("MIDDLE.TXT")}, {whole[1]}, {alias}}), 1, u""});
    // The flagged part of the forgotten name waits for its part 1 but meets another flagged part,
    // which must start a new run.
    cases.push_back({"new_run_starts_over",
                     join({{parts_of(u"forgotten name, two parts", "FORGOT~1")[0]}, whole, {alias}}), 3, two_parts});
    {
        Entry e = whole[0];
        // The part claims number 21. A name of 255 units needs no more than 20, as 19 parts carry
        // 247 units and the twentieth the other eight.
        e[0] = 0x40 | 21;
        cases.push_back({"more_than_twenty_parts", join({{e}, {whole[1]}, {alias}}), 2, u""});
        // Twenty parts hold up to 260 units; past 255 the run names nothing.
        const std::u16string units260(260, u'n'), units256(256, u'n'), units255(255, u'n');
        // The three lengths all take twenty parts, which puts the alias at index 20 and leaves the
        // part count unable to separate them. The reader has to count units: 256 is one too many,
        // 255 is still a name.
        cases.push_back(
            {"twenty_parts_of_260_units", join({parts_of(units260, "NNNNNN~1"), {short_entry("NNNNNN~1")}}), 20, u""});
        cases.push_back(
            {"twenty_parts_of_256_units", join({parts_of(units256, "NNNNNN~1"), {short_entry("NNNNNN~1")}}), 20, u""});
        cases.push_back({"twenty_parts_of_255_units", join({parts_of(units255, "NNNNNN~1"), {short_entry("NNNNNN~1")}}),
                         20, units255});
        Entry z = whole[0];
        z[0] = 0x40;
        cases.push_back({"no_parts", join({{z}, {alias}}), 1, u""});
    }
    {
        std::vector<Entry> e = parts_of(u"x", "X");
        // Byte 1 is the low half of the first unit. The high half of an x is already 0, so the
        // unit becomes a terminator and no characters come before it.
        e[0][1] = 0;
        cases.push_back({"empty_name", join({e, {short_entry("X")}}), 1, u""});
    }
    {
        Entry end = short_entry("GONE.TXT");
        end[0] = 0;
        cases.push_back({"end_mark_ends_the_run", join({whole, {end}, {alias}}), 3, u""});
    }
    return cases;
}

class LongNameRuns : public testing::TestWithParam<RunCase> {};

TEST_P(LongNameRuns, NameTheEntryOnlyWhenWholeAndConsistent) {
    const RunCase& c = GetParam();
    std::vector<std::uint8_t> dir;
    for (const Entry& e : c.entries) dir.insert(dir.end(), e.begin(), e.end());
    const std::vector<std::u16string> names = directory_long_names(dir.data(), c.entries.size());
    ASSERT_EQ(names.size(), c.entries.size());
    EXPECT_EQ(names[c.short_at], c.long_name);
    // No long-name entry is named itself.
    for (std::size_t i = 0; i < c.entries.size(); ++i)
        if (c.entries[i][11] == 0x0F) {
            EXPECT_TRUE(names[i].empty()) << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Runs, LongNameRuns, testing::ValuesIn(run_cases()), CaseName());

// The cache of a directory that changes between look-ups gives what a fresh
// read of the changed entries gives: after entries are added at the end, a
// part inside a run is changed or deleted, the directory is cut back, and
// after random bytes of random entries change.
TEST(LongNameCache, AgreesWithAFreshReadAfterEveryChange) {
    std::vector<std::uint8_t> dir;
    const auto add = [&](const std::u16string& name, const std::string& name83) {
        for (const Entry& e : parts_of(name, name83)) dir.insert(dir.end(), e.begin(), e.end());
        const Entry alias = short_entry(name83);
        dir.insert(dir.end(), alias.begin(), alias.end());
    };
    // Runs of 1, 2, 3, ... parts.
    for (int i = 0; i < 12; ++i)
        add(std::u16string(static_cast<std::size_t>(5 + 11 * i), static_cast<char16_t>(u'a' + i)),
            "NAME~" + std::to_string(i) + ".TXT");
    // The twelve names above are 5, 16, 27 and so on up to 126 units long, which makes runs of 1
    // to 10 parts. This entry has no long name, so the count below stays at twelve.
    const Entry plain = short_entry("PLAIN.TXT");
    dir.insert(dir.end(), plain.begin(), plain.end());

    LongNameCache cache;
    // Compares the cache with an uncached read of the same bytes and returns how many entries have
    // a long name. Where the effect of a change is known, the caller checks that number too, which
    // catches a mistake both readings share.
    const auto agrees = [&](const char* after) {
        const std::size_t count = dir.size() / 32;
        const std::vector<std::u16string> fresh = directory_long_names(dir.data(), count);
        EXPECT_EQ(cache.names(dir.data(), count), fresh) << after;
        return std::count_if(fresh.begin(), fresh.end(), [](const std::u16string& n) { return !n.empty(); });
    };
    EXPECT_EQ(agrees("the first read"), 12);
    agrees("no change");
    add(u"added at the end", "ADDEDA~1");
    EXPECT_EQ(agrees("a name added at the end"), 13);
    // The second name: two parts at entries 2 and 3, its alias at 4.
    dir[3 * 32 + 1] ^= 0x01;  // a unit of the part just before the alias
    // The change turns a b of the name into a c. The checksum covers the short name, not the long
    // one, so the run stays valid and the count stays 13, but a cache that watched only the alias
    // would return the old name.
    EXPECT_EQ(agrees("a part changed"), 13);
    dir[3 * 32] = 0xE5;
    EXPECT_EQ(agrees("a part deleted"), 12);
    // This takes away the alias and part 1 of the name added last and leaves its part 2 as the
    // final entry, an unfinished run.
    dir.resize(dir.size() - 2 * 32);
    EXPECT_EQ(agrees("cut back by two entries"), 11);
    dir[0] = 0xE5;
    EXPECT_EQ(agrees("the first entry deleted"), 10);

    std::mt19937 random(20261225);
    for (int round = 0; round < 300; ++round) {
        const std::size_t entry = random() % (dir.size() / 32);
        dir[entry * 32 + random() % 32] = static_cast<std::uint8_t>(random());
        // An end mark would hide the entries after it from the remaining rounds. In a long-name
        // entry the 0x41 put in its place reads as the flag 0x40 with part number 1.
        if (dir[entry * 32] == 0) dir[entry * 32] = 0x41;  // no end mark inside
        agrees("a random change");
    }
}

// Checksums of names that mtools wrote, read off its images.
TEST(ShortNameChecksum, AsMtoolsWritesIt) {
    struct Case {
        const char* name11;
        std::uint8_t sum;
    };
    for (const Case& c : {Case{"ALONGF~1TXT", 0x02}, Case{"VERY-L~1   ", 0x7A},
                          Case{"\x9A"
                               "BUNG   DOC",
                               0x58}})
        EXPECT_EQ(short_name_checksum(reinterpret_cast<const std::uint8_t*>(c.name11)), c.sum) << c.name11;
}

// ---- Writing them -------------------------------------------------------------------

class LongNameEntriesWritten : public testing::TestWithParam<std::size_t> {};

// Written at every length where a part fills up or one more begins, the
// entries read back as the name (mdir and fsck.fat read them in the end-to-end
// tests of the inject command).
TEST_P(LongNameEntriesWritten, ReadBackAsTheName) {
    std::u16string name;
    // Even positions get units from 0x4E00 up, odd ones small Latin letters, so zero and non-zero
    // high bytes alternate and swapped bytes would show.
    for (std::size_t i = 0; i < GetParam(); ++i) name += static_cast<char16_t>(i % 2 ? u'a' + i % 26 : 0x4E00 + i);
    const Entry alias = short_entry("NAME~1.TXT");
    std::vector<std::uint8_t> dir = make_long_name_entries(name, alias.data());
    // Adding 12 rounds the division up: 13 units give 25 / 13 = 1 entry, 32 bytes, and 14 units
    // give 26 / 13 = 2 entries, 64 bytes.
    EXPECT_EQ(dir.size(), (name.size() + 12) / 13 * 32);
    dir.insert(dir.end(), alias.begin(), alias.end());
    EXPECT_EQ(directory_long_names(dir.data(), dir.size() / 32).back(), name);
}

// At 12 units a terminator still fits the part, at 13 the part is full, at 14 a second begins; 25,
// 26 and 27 repeat this for the second part.
INSTANTIATE_TEST_SUITE_P(Lengths, LongNameEntriesWritten, testing::Values(1, 12, 13, 14, 25, 26, 27, 254, 255));

// ---- The option ------------------------------------------------------------------------

struct OptionCase {
    std::string name;
    std::vector<std::string> args;
    bool found;
    std::vector<std::string> rest;
};

class LongNamesOption : public testing::TestWithParam<OptionCase> {};

TEST_P(LongNamesOption, TakenOutWhereverItStands) {
    const OptionCase& c = GetParam();
    std::vector<std::string> args = c.args;
    RunOptions options;
    take_run_options(args, options);
    EXPECT_EQ(options.long_names, c.found);
    EXPECT_EQ(args, c.rest);
}

// The option is taken out before, between and after the other arguments, and from both places when
// given twice. A shorter word, or one with "=1" added, stays in the list as an ordinary argument.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LongNamesOption,
    testing::Values(OptionCase{"after_the_mode", {"-l", "--long-names", "a.img"}, true, {"-l", "a.img"}},
                    OptionCase{"first", {"--long-names", "-x", "a.img", "out/"}, true, {"-x", "a.img", "out/"}},
                    OptionCase{"last", {"-i", "a.img", "f.txt", "--long-names"}, true, {"-i", "a.img", "f.txt"}},
                    OptionCase{"any_case", {"-i", "--LONG-Names", "a.img"}, true, {"-i", "a.img"}},
                    OptionCase{"twice", {"--long-names", "-l", "--long-names"}, true, {"-l"}},
                    OptionCase{"alone", {"--long-names"}, true, {}},
                    OptionCase{"absent", {"-l", "a.img", "*.TXT"}, false, {"-l", "a.img", "*.TXT"}},
                    OptionCase{"shorter_is_no_option", {"-l", "--long-name"}, false, {"-l", "--long-name"}},
                    OptionCase{"longer_is_no_option", {"-l", "--long-names=1"}, false, {"-l", "--long-names=1"}}),
    CaseName());

// ---- Names a host file is stored under ----------------------------------------------

TEST(StoredLongName, WhatNoLongNameMayHoldBecomesUnderscore) {
    EXPECT_EQ(stored_long_name("Autounattend.xml"), "Autounattend.xml");
    EXPECT_EQ(stored_long_name("a:b*c?d\"e<f>g|h\\i.txt"), "a_b_c_d_e_f_g_h_i.txt");
    EXPECT_EQ(stored_long_name("tab\there\x1f.txt"), "tab_here_.txt");
    EXPECT_EQ(stored_long_name("ends in dots.."), "ends in dots__");
    EXPECT_EQ(stored_long_name("ends in blank "), "ends in blank_");
    EXPECT_EQ(stored_long_name("\xC3\x9C\x42UNG lang.doc"), "\xC3\x9C\x42UNG lang.doc");
}

TEST(NeedsLongName, OnlyUpperCaseShortNamesGoWithout) {
    // Upper-case letters of the code page (437 here) count as such: "ÜBUNG.DOC"
    // is an 8.3 name; "Übung.doc" and "ÜBUNg.DOC" are not.
    for (const char* name : {"README.TXT", "A", "12345678.123", "X~1.$$$", "\xC3\x9C\x42UNG.DOC"})
        EXPECT_FALSE(needs_long_name(name)) << name;
    // Besides small letters, the shape can ask for a long name: two dots in A.B.C, nine characters
    // before the dot, or nothing before it in .PROFILE. README.txt needs one although the case
    // flags used below could express it.
    for (const char* name :
         {"readme.txt", "ReadMe.TXT", "README.txt", "Autounattend.xml", "My Document.txt", "\xC3\x9C\x62ung.doc",
          "\xC3\x9C\x42UNg.DOC", "\xC3\xBC\x42UNG.DOC", "A.B.C", "NINECHARS.TXT", ".PROFILE"})
        EXPECT_TRUE(needs_long_name(name)) << name;
}

// ---- The listing -------------------------------------------------------------------------

// A tree with long names, case flags and a broken run, listed as the walk
// prints it. The path column is padded by characters.
class LongNameListing : public testing::Test {
protected:
    bool long_names = false;
    void SetUp() override {
        // A long name has to be added right before its entry, under the same 8.3 name. The root
        // then holds the first name at 0 to 2, README.TXT at 3, NAMEONLY.TXT at 4, the pair for
        // _BUNG~1.DOC at 5 and 6, the deleted parts at 7 and 8, PLAIN.TXT at 9 and the directory
        // at 10 to 12. The fixed indexes below depend on this order.
        b.add_long_name(ImageBuilder::root, u"A long file name.txt", "ALONGF~1.TXT");
        b.add_file(ImageBuilder::root, "ALONGF~1.TXT", pattern_bytes(3));
        b.add_file(ImageBuilder::root, "README.TXT", pattern_bytes(2));
        // Byte 12 of an entry holds the case flags. With both set, README.TXT is shown as
        // readme.txt; the next file has one set and is shown as nameonly.TXT.
        b.bytes()[root_offset + 32 * 3 + 12] = lower_case_name | lower_case_ext;
        b.add_file(ImageBuilder::root, "NAMEONLY.TXT", pattern_bytes(1));
        b.bytes()[root_offset + 32 * 4 + 12] = lower_case_name;
        b.add_long_name(ImageBuilder::root, u"\u00DCbung.doc", "_BUNG~1.DOC");
        b.add_file(ImageBuilder::root, "_BUNG~1.DOC", pattern_bytes(4));
        // Remains of a deleted name before a file without one.
        b.add_long_name(ImageBuilder::root, u"gone but not forgotten", "PLAIN.TXT");
        // The checksum in these parts fits PLAIN.TXT, so the deletion marks are what keeps the old
        // name from being shown for it.
        b.bytes()[root_offset + 32 * 7] = 0xE5;
        b.bytes()[root_offset + 32 * 8] = 0xE5;
        b.add_file(ImageBuilder::root, "PLAIN.TXT", pattern_bytes(5));
        b.add_long_name(ImageBuilder::root, u"very-long-dir-name", "VERY-L~1");
        const std::uint16_t dir = b.add_dir(ImageBuilder::root, "VERY-L~1");
        b.add_long_name(dir, u"very-long-file-name.txt", "VERY-L~1.TXT");
        b.add_file(dir, "VERY-L~1.TXT", pattern_bytes(6));
    }
    // Runs after a failed test too, so that LC_ALL does not leak into the tests that follow.
    void TearDown() override { unsetenv("LC_ALL"); }
    // Long names on, with standard output in the locale `lc_all`.
    void long_names_in(const char* lc_all) {
        // LC_ALL has to be set before apply_code_page, which is given no code page here and so
        // goes by the locale.
        setenv("LC_ALL", lc_all, 1);
        long_names = true;
        apply_code_page(std::nullopt);
    }
    Captured listing(const std::vector<std::string>& patterns = {}) { return walk_listing(b, patterns, long_names); }
    // Boot sector plus two FATs of nine sectors: 512 + 9216 = 9728. The value goes with the 1440K
    // geometry of b and has to change with it.
    static constexpr std::size_t root_offset = 512 + 2 * 9 * 512;
    ImageBuilder b{geometry_1440k()};
};

TEST_F(LongNameListing, WithoutTheOptionAsBefore) {
    EXPECT_EQ(listing().out, file_line("ALONGF~1.TXT", 3) + file_line("README.TXT", 2) + file_line("NAMEONLY.TXT", 1) +
                                 file_line("_BUNG~1.DOC", 4) + file_line("PLAIN.TXT", 5) + dir_line("VERY-L~1") +
                                 file_line("VERY-L~1\\VERY-L~1.TXT", 6));
}

TEST_F(LongNameListing, WithTheOptionLongNamesAndCaseFlags) {
    long_names_in("C");
    EXPECT_EQ(listing().out, file_line("A long file name.txt", 3) + file_line("readme.txt", 2) +
                                 file_line("nameonly.TXT", 1) +
                                 file_line("\x9A"
                                           "bung.doc",
                                           4) +
                                 file_line("PLAIN.TXT", 5) + dir_line("very-long-dir-name") +
                                 "very-long-dir-name\\very-long-file-name.txt        6  03.15.94  14:05 \n");
}

// Under a UTF-8 locale the names are printed as they are, and the path
// column is padded by characters, not bytes.
TEST_F(LongNameListing, UnderAUtf8LocaleAsUtf8) {
    long_names_in("C.UTF-8");
    const std::string out = listing().out;
    // The leading newline ties the match to the start of a line. The name has nine characters in
    // ten bytes, so padding by bytes would leave one blank less and the search would fail.
    EXPECT_NE(out.find("\n\xC3\x9C"
                       "bung.doc                       4  03.15.94  14:05 \n"),
              std::string::npos)
        << out;
}

TEST_F(LongNameListing, PatternsMatchEitherName) {
    long_names_in("C");
    struct Case {
        std::vector<std::string> patterns;
        std::string files;
    };
    // "*name.txt" finds readme.txt and PLAIN.TXT as well: against the 8.3 name a star covers the
    // rest of the part before the dot, so the pattern acts there like "*.txt". "a long*" is found
    // through the long name, ALONGF~1.TXT through the alias, and both print the long name.
    for (const Case& c : {Case{{"*.txt"},
                               file_line("A long file name.txt", 3) + file_line("readme.txt", 2) +
                                   file_line("nameonly.TXT", 1) + file_line("PLAIN.TXT", 5)},
                          Case{{"a long*"}, file_line("A long file name.txt", 3)},
                          Case{{"ALONGF~1.TXT"}, file_line("A long file name.txt", 3)},
                          Case{{"*name.txt"},
                               file_line("A long file name.txt", 3) + file_line("readme.txt", 2) +
                                   file_line("nameonly.TXT", 1) + file_line("PLAIN.TXT", 5)},
                          Case{{"very-long-file-name.txt"}, ""},
                          Case{{"*.doc"},
                               file_line("\x9A"
                                         "bung.doc",
                                         4)}}) {
        const std::string dirs = dir_line("very-long-dir-name");
        // The directory line is expected whether or not a file inside matches, and it comes after
        // the files because the directory is the last entry of the root.
        std::string expected = c.files + dirs;
        const Captured got = listing(c.patterns);
        // The subdirectory's file matches "*.txt" and "*name.txt" too.
        if (c.patterns[0] == "*.txt" || c.patterns[0] == "*name.txt" || c.patterns[0] == "very-long-file-name.txt")
            expected += "very-long-dir-name\\very-long-file-name.txt        6  03.15.94  14:05 \n";
        EXPECT_EQ(got.out, expected) << c.patterns[0];
    }
}

}  // namespace
