// The command line of the list and extract commands, and the regional date
// and time display.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/regional.h"
#include "cli/run.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "image_builder.h"
#include "platform/host.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace {

// ---- Regional settings ---------------------------------------------------------

struct RegionalCase {
    const char* name;
    std::string short_date, time_format;
    // 0 is month first, 1 day first and 2 year first, the numbers of DateOrder that the tests cast
    // to and from.
    int date_order;
    bool clock_12h;
};

class Regional : public ::testing::TestWithParam<RegionalCase> {};

TEST_P(Regional, FirstCharacterOfEachValueDecides) {
    const RegionalCase& c = GetParam();
    const RegionalSettings settings = regional_settings_from(c.short_date, c.time_format);
    EXPECT_EQ(static_cast<int>(settings.date_order), c.date_order);
    EXPECT_EQ(settings.clock_12h, c.clock_12h);
}

// Letter case does not matter, and a first character other than d or y leaves the month first. The
// clock is the 12-hour one only when the time value starts with 0: "01" counts, while "h", "2" and
// an empty string do not. Blanks are not skipped, so " d" and " 0" both fall back to the defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, Regional,
    ::testing::Values(
        RegionalCase{"both_absent", "", "", 0, false}, RegionalCase{"month_first", "M/d/yyyy", "1", 0, false},
        RegionalCase{"lower_month", "mm.dd.yy", "1", 0, false}, RegionalCase{"day_first", "dd.MM.yyyy", "1", 1, false},
        RegionalCase{"upper_day", "DD/MM/YY", "1", 1, false}, RegionalCase{"year_first", "yyyy-MM-dd", "1", 2, false},
        RegionalCase{"upper_year", "YY-MM-DD", "1", 2, false}, RegionalCase{"digit_first", "1/2/3", "1", 0, false},
        RegionalCase{"twelve_hour", "", "0", 0, true}, RegionalCase{"zero_then_more", "", "01", 0, true},
        RegionalCase{"other_digit", "", "2", 0, false}, RegionalCase{"letter", "", "h", 0, false},
        RegionalCase{"blank_before_zero", " d", " 0", 0, false}),
    CaseName());

struct DateCase {
    const char* name;
    int order;
    // The year counts from 1900, so 2003 is 103. The values are cast to std::uint8_t before
    // printing and have to stay within 255.
    int day, month, year;
    const char* printed;
};

class PrintDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(PrintDate, InTheRegionalOrderWithFullStops) {
    const DateCase& c = GetParam();
    RegionalSettings settings;
    settings.date_order = static_cast<DateOrder>(c.order);
    const Captured out = capture([&] {
        print_date(settings, static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(c.month),
                   static_cast<std::uint8_t>(c.year));
    });
    EXPECT_EQ(out.out, c.printed);
}

// Fields get at least two digits and are neither checked nor cut: 103 prints in three digits. The
// case 31, 15, 207 is what a FAT date with all bits set holds, 5 bits of day, 4 of month and 7 of
// year counted from 1980, as 80 + 127 = 207. The blank at the end belongs to the output.
INSTANTIATE_TEST_SUITE_P(Cases, PrintDate,
                         ::testing::Values(DateCase{"month_first", 0, 15, 3, 94, "03.15.94 "},
                                           DateCase{"day_first", 1, 15, 3, 94, "15.03.94 "},
                                           DateCase{"year_first", 2, 15, 3, 94, "94.03.15 "},
                                           DateCase{"zero_fields", 0, 0, 0, 80, "00.00.80 "},
                                           DateCase{"year_2003_three_digits", 0, 4, 5, 103, "05.04.103 "},
                                           DateCase{"year_2003_first", 2, 4, 5, 103, "103.05.04 "},
                                           DateCase{"out_of_range_as_is", 1, 31, 15, 207, "31.15.207 "}),
                         CaseName());

struct TimeCase {
    const char* name;
    bool twelve;
    int hour, minute;
    const char* printed;
};

class PrintTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PrintTime, OnTheRegionalClock) {
    const TimeCase& c = GetParam();
    RegionalSettings settings;
    settings.clock_12h = c.twelve;
    // The 58 seconds must not show up in the output, which has hours and minutes alone.
    const Captured out = capture(
        [&] { print_time(settings, static_cast<std::uint8_t>(c.hour), static_cast<std::uint8_t>(c.minute), 58); });
    EXPECT_EQ(out.out, c.printed);
}

// The 12-hour clock subtracts 12 only from hours above 12 and marks hours from 12 on with p. So 13
// becomes 01:00p and noon stays 12:00p, but ten past midnight is 00:10a, not 12:10a. Hours out of
// range follow the same rule: 25 - 12 gives 13:00p.
INSTANTIATE_TEST_SUITE_P(Cases, PrintTime,
                         ::testing::Values(TimeCase{"h24_afternoon", false, 14, 5, "14:05 "},
                                           TimeCase{"h24_midnight", false, 0, 0, "00:00 "},
                                           TimeCase{"h24_out_of_range", false, 31, 63, "31:63 "},
                                           TimeCase{"h12_after_midnight", true, 0, 10, "00:10a "},
                                           TimeCase{"h12_noon", true, 12, 0, "12:00p "},
                                           TimeCase{"h12_last_minute", true, 23, 59, "11:59p "},
                                           TimeCase{"h12_before_noon", true, 11, 59, "11:59a "},
                                           TimeCase{"h12_one_pm", true, 13, 0, "01:00p "},
                                           TimeCase{"h12_hour_25", true, 25, 0, "13:00p "}),
                         CaseName());

// The locale's formats stand in for the two profile keys.
struct LocaleCase {
    const char* name;
    const char* locale;
    int date_order;
    bool clock_12h;
};

// LC_ALL as the test found it, set again when the test ends.
struct SavedLcAll {
    // Later this pointer only tells whether the variable was set, as the text behind it may be
    // gone after the next setenv; value holds the copy. Keeping both lets an unset LC_ALL be unset
    // again instead of coming back as an empty string. The order of the two members matters, since
    // value is filled from was.
    const char* was = std::getenv("LC_ALL");
    std::string value = was ? was : "";
    ~SavedLcAll() {
        if (was) setenv("LC_ALL", value.c_str(), 1);
        else unsetenv("LC_ALL");
    }
};

class LocaleRegional : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleRegional, DateOrderAndClockFromTheLocale) {
    const LocaleCase& c = GetParam();
    // Must be made before the setenv below, or it would save the test's own locale.
    const SavedLcAll saved;
    // Tries the locale first, as on a machine without it the settings could only be the defaults.
    if (!std::setlocale(LC_TIME, c.locale)) GTEST_SKIP() << "locale not installed: " << c.locale;
    // Undoes the trial, so that the settings must come from read_regional_settings choosing the
    // locale itself through LC_ALL, which outranks LC_TIME and LANG.
    std::setlocale(LC_TIME, "C");
    setenv("LC_ALL", c.locale, 1);
    const RegionalSettings settings = read_regional_settings();
    EXPECT_EQ(static_cast<int>(settings.date_order), c.date_order);
    EXPECT_EQ(settings.clock_12h, c.clock_12h);
    // Only the time category is taken from the user.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    std::setlocale(LC_TIME, "C");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleRegional,
    ::testing::Values(LocaleCase{"C", "C", 0, false}, LocaleCase{"POSIX", "POSIX", 0, false},
                      LocaleCase{"C_utf8", "C.UTF-8", 0, false}, LocaleCase{"en_US", "en_US.UTF-8", 0, true},
                      LocaleCase{"en_GB", "en_GB.UTF-8", 1, false}, LocaleCase{"de_DE", "de_DE.UTF-8", 1, false},
                      LocaleCase{"sv_SE", "sv_SE.UTF-8", 2, false}, LocaleCase{"ja_JP", "ja_JP.UTF-8", 2, false}),
    CaseName());

TEST(LocaleRegionalMissing, UnknownLocaleGivesTheDefaults) {
    const SavedLcAll saved;
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    const RegionalSettings settings = read_regional_settings();
    EXPECT_EQ(settings.date_order, DateOrder::month_day_year);
    EXPECT_FALSE(settings.clock_12h);
}

// Which variable names the locale: LC_ALL, else LC_TIME, else LANG, the first
// set and not empty, as setlocale takes them; the C locale among them too.
struct LocaleVariablesCase {
    const char* name;
    const char* lc_all;  // nullptr: not set
    const char* lc_time;
    const char* lang;
    int date_order;
};

class LocaleVariables : public ::testing::TestWithParam<LocaleVariablesCase> {};

TEST_P(LocaleVariables, FirstOneSetAndNotEmptyDecides) {
    const LocaleVariablesCase& c = GetParam();
    // One real locale is enough: German puts the day first (1) and C and POSIX the month (0), so
    // date_order alone shows which variable was taken.
    if (!std::setlocale(LC_TIME, "de_DE.UTF-8")) GTEST_SKIP() << "locale not installed: de_DE.UTF-8";
    std::setlocale(LC_TIME, "C");
    const std::pair<const char*, const char*> variables[] = {
        {"LC_ALL", c.lc_all}, {"LC_TIME", c.lc_time}, {"LANG", c.lang}};
    for (const auto& [name, value] : variables) {
        // An empty string is set as such, since set but empty and not set are different cases
        // here.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    const RegionalSettings settings = read_regional_settings();
    EXPECT_EQ(static_cast<int>(settings.date_order), c.date_order);
    EXPECT_FALSE(settings.clock_12h);
    std::setlocale(LC_TIME, "C");
}

// C or POSIX in an earlier variable is a real choice and hides a German one behind it, whereas an
// empty value is passed over. With LC_ALL empty and LC_TIME de_DE.UTF-8 the result is 1, though
// LANG says C.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleVariables,
    ::testing::Values(LocaleVariablesCase{"lc_all_c_wins", "C", "de_DE.UTF-8", "de_DE.UTF-8", 0},
                      LocaleVariablesCase{"lc_all_wins", "de_DE.UTF-8", "C", "C", 1},
                      LocaleVariablesCase{"empty_lc_all_passes_on", "", "de_DE.UTF-8", "C", 1},
                      LocaleVariablesCase{"lc_time_c_before_lang", nullptr, "POSIX", "de_DE.UTF-8", 0},
                      LocaleVariablesCase{"empty_lc_time_passes_on", nullptr, "", "de_DE.UTF-8", 1},
                      LocaleVariablesCase{"lang_alone", nullptr, nullptr, "de_DE.UTF-8", 1},
                      LocaleVariablesCase{"none_set", nullptr, nullptr, nullptr, 0}),
    CaseName());

// ---- The command line --------------------------------------------------------------

// Runs the whole program in this process, in a directory that holds an
// image with an empty root directory under the names the cases use.
struct InImageDir {
    TempDir dir;
    // Taken before the constructor body changes the directory. The destructor body goes back there
    // before dir is destroyed, since members are destroyed after the body has run.
    std::filesystem::path saved = std::filesystem::current_path();
    InImageDir() {
        const ImageBuilder empty(geometry_160k());
        // t, elx and lt exist as files because the cases expect these words to be read as image
        // names, not as options. Mixed.Img is there to show that the case of a name is kept.
        for (const char* name : {"disk.img", "t", "elx", "lt", "Mixed.Img"}) empty.write(dir / name);
        std::filesystem::current_path(dir.path);
    }
    ~InImageDir() { std::filesystem::current_path(saved); }

    // Takes args by value because it adds the program name and hands out writable pointers into
    // the strings. The pointers are collected after the insert, which may move the strings. argc
    // leaves out the closing null pointer.
    int run(std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), "kelvane");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int result = -1;
        *out = capture([&] { result = kelvane_main(static_cast<int>(args.size()), argv.data()); }).out;
        return result;
    }
    // The options the same words give the run.
    RunOptions options(const std::vector<std::string>& args) {
        CommandLine read;
        // Unlike kelvane_main, read_command_line gets the words without a program name. Running it
        // inside capture keeps what it prints apart from the test's own output.
        capture([&] { read = read_command_line(args); });
        return read.options;
    }
};

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    Mode mode;
    bool ask;
    std::vector<std::string> patterns;  // in compare form, name and extension fields
    std::string output_path;
    std::string image_shown;
};

class Arguments : public ::testing::TestWithParam<ArgsCase> {};

// Each case goes through twice: run carries out the whole program for its exit code and output,
// and options reads the same words again for the settings, which run does not give back.
TEST_P(Arguments, ScannedIntoRunSettings) {
    const ArgsCase& c = GetParam();
    InImageDir line;
    std::string out;
    // The image is empty: a pattern selects nothing, which fails the run.
    EXPECT_EQ(line.run(c.args, &out), c.patterns.empty() ? 0 : 1);
    const RunOptions options = line.options(c.args);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.ask_before_overwrite, c.ask);
    std::vector<std::string> patterns;
    for (const NamePattern& p : options.patterns) patterns.push_back(std::string(p.name) + std::string(p.ext));
    EXPECT_EQ(patterns, c.patterns);
    EXPECT_EQ(options.output_path, c.output_path);
    EXPECT_NE(out.find("image file : " + c.image_shown + "  no label\n"), std::string::npos) << out;
}

// The star fills the eight name places with question marks; TXT takes the extension field.
const std::string txt_pattern = "????????TXT";

// A first word without a dash counts as options only in short forms such as l, xo or lx; elx, t
// and lt are images. Letters act from left to right. In -LO the l picks the list and the o then
// turns it into extraction without asking, while in -OL the l comes last and brings the list back,
// with asking still off. An o leaves the mode of x as it is. After the image, a word with a slash
// is the output directory as long as no pattern has come before it; out/ after *.TXT is a pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        ArgsCase{"list", {"-l", "disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"no_option_word", {"disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"l_without_dash", {"l", "disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"e_without_dash", {"e", "disk.img"}, Mode::extract, true, {}, "", "disk.img"},
        ArgsCase{"oe_without_dash", {"oe", "disk.img"}, Mode::extract, false, {}, "", "disk.img"},
        ArgsCase{"x_without_dash", {"x", "disk.img"}, Mode::extract_paths, true, {}, "", "disk.img"},
        ArgsCase{"xo_without_dash", {"XO", "disk.img"}, Mode::extract_paths, false, {}, "", "disk.img"},
        ArgsCase{"lx_without_dash", {"lx", "disk.img"}, Mode::extract_paths, true, {}, "", "disk.img"},
        ArgsCase{"three_letters_are_an_image", {"elx"}, Mode::list, true, {}, "", "elx"},
        ArgsCase{"t_alone_is_an_image", {"t"}, Mode::list, true, {}, "", "t"},
        ArgsCase{"l_with_t_is_an_image", {"lt"}, Mode::list, true, {}, "", "lt"},
        ArgsCase{"empty_first_argument", {"", "disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"dash_alone", {"-", "disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"lo_extracts_without_asking", {"-LO", "disk.img"}, Mode::extract, false, {}, "", "disk.img"},
        ArgsCase{"ol_lists", {"-OL", "disk.img"}, Mode::list, false, {}, "", "disk.img"},
        ArgsCase{"xo", {"-XO", "disk.img"}, Mode::extract_paths, false, {}, "", "disk.img"},
        ArgsCase{"ox", {"-OX", "disk.img"}, Mode::extract_paths, false, {}, "", "disk.img"},
        ArgsCase{"o_alone_extracts", {"-o", "disk.img"}, Mode::extract, false, {}, "", "disk.img"},
        ArgsCase{
            "characters_other_than_letters_ignored", {"-l5+", "disk.img", "-9"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"t_letter_changes_nothing_here", {"-lt", "disk.img"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"i_in_a_later_argument_ignored", {"-l", "disk.img", "-i"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"option_words_anywhere", {"-l", "disk.img", "-x"}, Mode::extract_paths, true, {}, "", "disk.img"},
        ArgsCase{"later_mode_letter_wins", {"-e", "disk.img", "-l"}, Mode::list, true, {}, "", "disk.img"},
        ArgsCase{"image_name_case_kept", {"-l", "Mixed.Img"}, Mode::list, true, {}, "", "Mixed.Img"},
        ArgsCase{
            "help_later_is_a_pattern", {"-l", "disk.img", "help"}, Mode::list, true, {"HELP       "}, "", "disk.img"},
        ArgsCase{"pattern_upper_cased", {"-l", "disk.img", "*.txt"}, Mode::list, true, {txt_pattern}, "", "disk.img"},
        ArgsCase{"output_dir_before_pattern",
                 {"-l", "disk.img", "out/", "*.TXT"},
                 Mode::list,
                 true,
                 {txt_pattern},
                 "out/",
                 "disk.img"},
        ArgsCase{"slash_after_pattern_is_a_pattern",
                 {"-l", "disk.img", "*.TXT", "out/"},
                 Mode::list,
                 true,
                 {txt_pattern, "OUT/       "},
                 "",
                 "disk.img"},
        ArgsCase{"no_slash_is_a_pattern", {"-l", "disk.img", "out"}, Mode::list, true, {"OUT        "}, "", "disk.img"},
        ArgsCase{"later_output_dir_replaces", {"-l", "disk.img", "a/", "b/"}, Mode::list, true, {}, "b/", "disk.img"},
        ArgsCase{"separator_appended", {"-l", "disk.img", "./Out"}, Mode::list, true, {}, "./Out/", "disk.img"},
        ArgsCase{"absolute_output_dir", {"-l", "disk.img", "/tmp/X/y"}, Mode::list, true, {}, "/tmp/X/y/", "disk.img"},
        ArgsCase{"drive_letter_is_a_pattern_here",
                 {"-l", "disk.img", "d:out"},
                 Mode::list,
                 true,
                 {"D:OUT      "},
                 "",
                 "disk.img"}),
    CaseName());

TEST(CommandLineRun, ElevenAndMorePatternsAllReachTheList) {
    InImageDir line;
    std::vector<std::string> args = {"-l", "disk.img"};
    // Fourteen names, F0.TXT to F13.TXT, go well past ten. None is in the empty image, hence the
    // exit code 1.
    for (int i = 0; i < 14; ++i) args.push_back("F" + std::to_string(i) + ".TXT");
    std::string out;
    EXPECT_EQ(line.run(args, &out), 1);
    const RunOptions options = line.options(args);
    ASSERT_EQ(options.patterns.size(), 14u);
    EXPECT_STREQ(options.patterns[13].name, "F13     ");
}

TEST(CommandLineRun, SettingsHoldForEveryImageOfTheRun) {
    InImageDir line;
    std::string out;
    // No shell expands *.img here, so the program has to do it, and it must match Mixed.Img too,
    // whatever the letter case.
    EXPECT_EQ(line.run({"-l", "*.img", "*.TXT"}, &out), 1);
    // The same position from both searches means that disk.img heads the first listing. They would
    // also agree if neither were found, but the next check rules that out, since it needs an image
    // file line in the output.
    EXPECT_EQ(out.find("image file : disk.img  no label\n"), out.find("image file : "));
    EXPECT_NE(out.find("image file : Mixed.Img  no label\n"), std::string::npos);
    // *.img is the image word and must not be counted among the patterns.
    EXPECT_EQ(line.options({"-l", "*.img", "*.TXT"}).patterns.size(), 1u);
}

}  // namespace
