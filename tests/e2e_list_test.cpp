// The list command run as a user runs it: arguments, exit code, standard
// output and standard error; against mtools where it can judge the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "image_builder.h"
#include "kelvane_runner.h"
#include "run_program.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace {

// Starts the built program with argument lists and compares its exit code, standard output and
// standard error with expected text. Most images come from ImageBuilder or mkfs.fat and live in a
// temporary directory of the test; their bytes are cut, patched or given a header where a case
// needs it. Exact-text tests build the expected output from the banner, this usage text and line
// helpers. The mtools tests instead parse the output of mdir and of the program into two Tree
// values and compare them field by field, so an image must be complete before compare() runs.
const std::string usage_lines =
    "\nUsage:\n"
    "      Kelvane -l <file> [<Files names>]             List file in an image\n"
    "      Kelvane -e <file> [x:outpath] [<Files names>] Extract files\n"
    "      Kelvane -x <file> [x:outpath] [<Files names>] eXtract files with pathname\n"
    "      Kelvane -i <file> [<Files names>] [-Fnnn]     Inject files on an image\n"
    "\n       Using -oe or -ox instead -e or -x extract Overwriting existing files\n"
    "       Using -it instead -i Truncate unused image part\n"
    "       -Fnnn : size of image you want create (360,720,120,144,172,288...)\n\n\n";

// Copies the characters one for one, with no terminating null and no line-end conversion: "read
// me\r\n" becomes 9 bytes, which is the size the listings expect for README.TXT.
std::vector<std::uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// ---- Banner, usage and exit codes ------------------------------------------------

enum class Expect { usage, banner_only, nothing_after_banner };

// One command line with its full result. The run takes place in a directory that holds nothing but
// the subdirectory only.dir, so an image name finds a file in no case, and "only.*" finds a
// directory alone.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    Expect out;
    std::string err;
};

class BannerAndUsage : public ::testing::TestWithParam<UsageCase> {};

// Standard error is compared whole, so a case with an empty err also proves that nothing was
// written there. The usage cases test only the start of standard output, because the notice after
// the usage text is not fixed here.
TEST_P(BannerAndUsage, ExactTextAndExitCode) {
    const UsageCase& c = GetParam();
    TempDir dir;
    // Gives "only.*" something to match that is not a file. That case must end with exit code 0
    // and no message, unlike a name that matches nothing at all, which ends with "no file." and
    // exit code 1.
    std::filesystem::create_directory(dir / "only.dir");
    const ProgramResult r = run_kelvane(c.args, "", dir.str());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    switch (c.out) {
        case Expect::usage:
            // rfind with position 0 can match only at the start, so a result of 0 means "begins
            // with". It is an ASSERT because the checks below read the last character, and back()
            // on an empty string is undefined.
            ASSERT_EQ(r.out.rfind(banner_text + usage_lines, 0), 0u) << r.out;
            // The contact notice follows: whole lines of text.
            EXPECT_GT(r.out.size(), std::string(banner_text).size() + usage_lines.size());
            // The notice must end with a complete line, so that a shell prompt or a following
            // message does not run on behind it.
            EXPECT_EQ(r.out.back(), '\n');
            break;
        case Expect::banner_only:
        case Expect::nothing_after_banner: EXPECT_EQ(r.out, banner_text); break;
    }
}

// The help word is taken by its beginning and in any letter case, so "Helpful" and "?x" with an
// image name behind it print the usage text too. Here that text comes with exit code 1. Run
// options alone count as no arguments, while "-l" without an image is a command that found no
// file: it prints the banner and "no file." but no usage text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BannerAndUsage,
    ::testing::Values(
        UsageCase{"no_arguments", {}, 1, Expect::usage, ""}, UsageCase{"help", {"help"}, 1, Expect::usage, ""},
        UsageCase{"HELP", {"HELP"}, 1, Expect::usage, ""}, UsageCase{"Helpful", {"Helpful"}, 1, Expect::usage, ""},
        UsageCase{"question_mark", {"?"}, 1, Expect::usage, ""},
        UsageCase{"question_mark_and_more", {"?x", "a.img"}, 1, Expect::usage, ""},
        UsageCase{"slash_question_mark", {"/?"}, 1, Expect::usage, ""},
        UsageCase{"slash_question_mark_and_more", {"/?abc"}, 1, Expect::usage, ""},
        UsageCase{"missing_image", {"-l", "missing.img"}, 1, Expect::nothing_after_banner, "no file.\n"},
        UsageCase{"missing_image_pattern", {"-l", "*.nothing"}, 1, Expect::nothing_after_banner, "no file.\n"},
        UsageCase{"no_image_argument", {"-l"}, 1, Expect::nothing_after_banner, "no file.\n"},
        UsageCase{"only_run_options", {"--codepage=850", "--long-names"}, 1, Expect::usage, ""},
        UsageCase{"only_patterns_after_options", {"-l", "-x"}, 1, Expect::nothing_after_banner, "no file.\n"},
        UsageCase{"only_directories_match", {"-l", "only.*"}, 0, Expect::nothing_after_banner, ""}),
    CaseName());

// --help and --version follow this host's habits.
INSTANTIATE_TEST_SUITE_P(
    PosixOnly, BannerAndUsage,
    ::testing::Values(UsageCase{"double_dash_help", {"--help"}, 0, Expect::usage, ""},
                      UsageCase{"double_dash_help_any_case", {"--HeLp"}, 0, Expect::usage, ""},
                      UsageCase{"version", {"--version"}, 0, Expect::banner_only, ""},
                      UsageCase{"version_any_case", {"--VERSION"}, 0, Expect::banner_only, ""},
                      UsageCase{"dash_h", {"-h"}, 0, Expect::usage, ""},
                      UsageCase{"dash_h_before_an_image", {"-H", "a.img"}, 0, Expect::usage, ""},
                      UsageCase{"unknown_long_option", {"--list"}, 1, Expect::usage, "unknown option --list\n"},
                      UsageCase{"longer_than_help", {"--helpme"}, 1, Expect::usage, "unknown option --helpme\n"},
                      UsageCase{"two_dashes_alone", {"--"}, 1, Expect::usage, "unknown option --\n"},
                      UsageCase{
                          "control_bytes_shown_printable", {"--\x1b[2J"}, 1, Expect::usage, "unknown option --?[2J\n"}),
    CaseName());

// A command line whose first word looks like a command but is none. The word is kept apart in
// option because the message must repeat it as typed, including its letter case.
struct MistypedCase {
    const char* name;
    std::vector<std::string> args;  // "IMG" stands for the image
    std::string option;             // as the message shows it
};

class MistypedOption : public ::testing::TestWithParam<MistypedCase> {};

// A mistyped option word that holds the inject letter must not start the
// inject command, which would rewrite and grow the image: the usage text,
// one line naming the word, exit code 1, and the image left alone.
TEST_P(MistypedOption, IsRefusedBeforeAnythingIsOpened) {
    // The test compares the image's bytes before and after the run, so even a rewrite that kept
    // the size would be noticed.
    const MistypedCase& c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", text_bytes("read me\r\n"));
    std::vector<std::uint8_t> short_image = b.image();
    // 40 sectors are 20480 bytes: the 33 sectors of boot sector, FATs and root directory, and 7
    // data sectors, so README.TXT is still inside. The full size would be 1474560 bytes, which
    // makes growth easy to see.
    short_image.resize(40 * 512);  // an inject run would grow it
    write_file(dir / "disk.img", short_image);
    std::vector<std::string> args = c.args;
    // The cases are written with the placeholder IMG; the real name is put in only here. It stays
    // relative, because the program runs with the temporary directory as its working directory.
    for (std::string& a : args)
        if (a == "IMG") a = "disk.img";
    const ProgramResult r = run_kelvane(args, "y", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(banner_text + usage_lines, 0), 0u) << r.out;
    // The whole of standard error is this one line, so a second message, such as one from an
    // attempt to open the image, would fail the test.
    EXPECT_EQ(r.err, "unknown option " + c.option + "\n");
    EXPECT_EQ(read_file(dir / "disk.img"), short_image);
}

INSTANTIATE_TEST_SUITE_P(PosixOnly, MistypedOption,
                         ::testing::Values(MistypedCase{"double_dash_list", {"--list", "IMG"}, "--list"},
                                           MistypedCase{"double_dash_list_upper_case", {"--LIST", "IMG"}, "--LIST"},
                                           MistypedCase{
                                               "double_dash_inject", {"--inject", "IMG", "README.TXT"}, "--inject"},
                                           MistypedCase{"single_dash_list", {"-list", "IMG"}, "-list"},
                                           MistypedCase{"single_dash_listing", {"-Listing", "IMG"}, "-Listing"},
                                           MistypedCase{"inject_letter_among_others", {"-xi", "IMG"}, "-xi"}),
                         CaseName());

// A word of two dashes that is no option of the program, or (POSIX) of one
// dash holding a letter no command reads, is refused wherever it stands:
// read letter by letter, "--long-name" and "-long" hold O, which would turn a
// listing into an extraction that overwrites without asking. Nothing is
// opened: the image and the host files in the working directory stay as
// they were, and no output directory is made.
struct UnknownOptionCase {
    // The option field holds the one word that must be named, even when the other words of the
    // command line are valid. The command itself may stand before or after it.
    const char* name;
    std::vector<std::string> args;  // "IMG" stands for the image
    std::string option;             // the word refused
};

class UnknownOption : public ::testing::TestWithParam<UnknownOptionCase> {};

// Three traces of a started command are looked for: changed image bytes for an inject, a changed
// host README.TXT for an extraction, and an "out" directory for an extraction with an output path.
// The missing "image file" header shows that no listing began either.
TEST_P(UnknownOption, IsRefusedInAnyPosition) {
    const UnknownOptionCase& c = GetParam();
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", text_bytes("from the image\r\n"));
    std::vector<std::uint8_t> short_image = b.image();
    short_image.resize(40 * 512);  // an inject run would grow it
    write_file(dir / "disk.img", short_image);
    // The host file has the name of the file in the image but other contents. Had both held the
    // same text, an extraction that overwrote it would go unnoticed.
    const std::vector<std::uint8_t> host_readme = text_bytes("the host's own\n");
    write_file(dir / "README.TXT", host_readme);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "IMG") a = "disk.img";
    const ProgramResult r = run_kelvane(args, "y", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(banner_text + usage_lines, 0), 0u) << r.out;
    // Each image that is opened gets a header line starting with "image file", so its absence
    // means that the run ended before the first image.
    EXPECT_EQ(r.out.find("image file"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "unknown option " + c.option + "\n");
    EXPECT_EQ(read_file(dir / "disk.img"), short_image);
    EXPECT_EQ(read_file(dir / "README.TXT"), host_readme);
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "no output directory is made";
}

// The refused word stands before the command, between command and image, after a pattern, or last.
// Near misses of real options are included: "--long-name" lacks the final s of "--long-names", and
// "--code-page=850" has a dash too many for "--codepage=850".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownOption,
    ::testing::Values(UnknownOptionCase{"long_name_one_letter_short", {"-l", "IMG", "--long-name"}, "--long-name"},
                      UnknownOptionCase{"jsonl", {"-l", "IMG", "--jsonl"}, "--jsonl"},
                      UnknownOptionCase{"verbose", {"-l", "IMG", "--verbose"}, "--verbose"},
                      UnknownOptionCase{"code_page_with_a_dash", {"-l", "IMG", "--code-page=850"}, "--code-page=850"},
                      UnknownOptionCase{"long_names_upper_case_misspelt", {"-l", "--LONG-NAME", "IMG"}, "--LONG-NAME"},
                      UnknownOptionCase{"before_the_command", {"--jsonl", "-l", "IMG"}, "--jsonl"},
                      UnknownOptionCase{"first_word", {"--overwrite", "IMG"}, "--overwrite"},
                      UnknownOptionCase{"two_dashes_alone_later", {"-l", "IMG", "--"}, "--"},
                      UnknownOptionCase{"after_a_pattern", {"-l", "IMG", "*.TXT", "--verbose"}, "--verbose"},
                      UnknownOptionCase{"extract_command", {"-x", "IMG", "out/", "--dry-run"}, "--dry-run"},
                      UnknownOptionCase{"inject_command", {"-i", "IMG", "README.TXT", "--long-name"}, "--long-name"},
                      UnknownOptionCase{"inject_before_disk_type", {"-i", "IMG", "--force", "-F144"}, "--force"}),
    CaseName());

// "-F144" is an option of the inject command only, and only when F is the word's first letter:
// with "-l" it is refused, and so is "-xF144" with "-i". The literal "-\x90" "e" is in two pieces
// because a hex escape takes all hex digits that follow; written as one, \x90e would be a single
// value too large for a char.
INSTANTIATE_TEST_SUITE_P(
    PosixOnly, UnknownOption,
    ::testing::Values(UnknownOptionCase{"help_with_more", {"-l", "IMG", "--helpme"}, "--helpme"},
                      UnknownOptionCase{"one_dash_long", {"-l", "IMG", "-long"}, "-long"},
                      UnknownOptionCase{"one_dash_lost", {"-l", "IMG", "-lost"}, "-lost"},
                      UnknownOptionCase{"one_dash_byte_past_ascii", {"-l", "IMG", "-\x90" "e"}, "-\x90" "e"},
                      UnknownOptionCase{"one_dash_verbose", {"-l", "IMG", "-verbose"}, "-verbose"},
                      UnknownOptionCase{"one_dash_first", {"-long", "IMG"}, "-long"},
                      UnknownOptionCase{"letters_no_command_reads", {"-lzq", "IMG"}, "-lzq"},
                      UnknownOptionCase{"h_later", {"-l", "IMG", "-h"}, "-h"},
                      UnknownOptionCase{"disk_type_outside_inject", {"-l", "IMG", "-F144"}, "-F144"},
                      UnknownOptionCase{"disk_type_letter_later_in_the_word", {"-i", "IMG", "-xF144"}, "-xF144"},
                      UnknownOptionCase{"inject_command_one_dash", {"-i", "IMG", "README.TXT", "-verbose"}, "-verbose"},
                      UnknownOptionCase{"extract_one_dash", {"-ox", "IMG", "out/", "-long"}, "-long"}),
    CaseName());

// --help and --version mean the same after the command as before it; read
// as letters, "--version" would extract and overwrite.
TEST(LongOptionsLater, HelpAndVersionAnsweredWhereverTheyStand) {
    // The host's README.TXT has other contents than the one in the image. "-oe" extracts and
    // overwrites without a question, so the file staying as it was shows that the version request
    // won over the command.
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", text_bytes("from the image\r\n"));
    b.write(dir / "disk.img");
    const std::vector<std::uint8_t> host_readme = text_bytes("the host's own\n");
    write_file(dir / "README.TXT", host_readme);

    ProgramResult r = run_kelvane({"-l", "disk.img", "--help"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(banner_text + usage_lines, 0), 0u) << r.out;

    // The version request is tried behind a list, an extract and an inject command. The output
    // must be the banner and nothing else: a header line or "Injecting file in image" would show
    // that the command had begun.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-l", "disk.img", "--version"}, {"-oe", "disk.img", "--VERSION"}, {"-i", "disk.img", "--version"}}) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        r = run_kelvane(args, "", dir.str());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, banner_text);
        EXPECT_EQ(read_file(dir / "README.TXT"), host_readme);
    }
}

// The run options and the inject command's disk type stay options after
// the image.
TEST(LongOptionsLater, RunOptionsAndDiskTypeAreNoUnknownOptions) {
    // A valid option must be neither refused nor taken for a pattern. If "--long-names" were read
    // as a pattern, it would match no file, and the run would end with exit code 1 and a "no file
    // matches" line.
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "README.TXT", text_bytes("read me\r\n"));
    b.write(dir / "disk.img");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-l", "disk.img", "--long-names"},
                                               {"-l", "disk.img", "--CODEPAGE=850", "README.TXT"},
                                               {"-l", "disk.img", "-lt", "--Long-Names"}}) {
        SCOPED_TRACE(args[2]);
        const ProgramResult r = run_kelvane(args, "", dir.str());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The blank after the name is part of the search: it is the padding of the listing's name
        // column, so the text must come from a listed file.
        EXPECT_NE(r.out.find("README.TXT "), std::string::npos) << r.out;
    }
    // The disk type is accepted in lower case and beside a run option. No file is named for
    // injection, yet the new image is created at its full size: 2880 sectors of 512 bytes are
    // 1474560 bytes.
    const ProgramResult made = run_kelvane({"-i", "new.img", "-f144", "--long-names"}, "", dir.str());
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(std::filesystem::file_size(program_created_path(dir / "new.img")), 1474560u);
}

// The inject command's own option words still start it.
TEST(MistypedOptionPosixOnly, InjectWordsStillInject) {
    // The accepted spellings cover both orders of the letters, either case, and the words without
    // a dash. No file names follow, so a run only has to reach its opening line and end with exit
    // code 0.
    for (const char* word : {"-i", "-it", "-TI", "i", "it"}) {
        SCOPED_TRACE(word);
        // A fresh directory and image for each word, so that no run works on an image that the
        // word before it has already handled.
        TempDir dir;
        ImageBuilder b(geometry_1440k());
        b.write(dir / "disk.img");
        const ProgramResult r = run_kelvane({word, "disk.img"}, "", dir.str());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(std::string(banner_text) + "Injecting file in image\n", 0), 0u) << r.out;
    }
}

// ---- One listing, exactly -------------------------------------------------------------

struct ImageDir {
    TempDir dir;
    // For a well-formed image. A header greater than 0 is handed to the builder's write, for
    // images whose boot sector does not stand at the start of the file.
    std::string put(const std::string& name, const ImageBuilder& b, std::size_t header = 0) {
        b.write(dir / name, header);
        return dir / name;
    }
    // Writes the bytes as given, so a test can store a damaged image, plain text or an empty file
    // under an image name.
    std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_file(dir / name, bytes);
        return dir / name;
    }
};

// The tree that many expected texts rest on; a change here changes their numbers. The volume has
// 2847 data sectors, which are 1457664 bytes, in clusters of one sector. README.TXT takes 1, SUB
// 1, A.TXT 2 and B.DOC 6 clusters, so 10 clusters or 5120 bytes are used and 1452544 bytes are
// free. The files add up to 9 + 1000 + 3000 = 4009 bytes.
ImageBuilder small_tree(const std::string& label = "") {
    ImageBuilder b(geometry_1440k());
    if (!label.empty()) b.set_label(label);
    b.add_file(ImageBuilder::root, "README.TXT", text_bytes("read me\r\n"));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "A.TXT", pattern_bytes(1000));
    b.add_file(sub, "B.DOC", pattern_bytes(3000));
    return b;
}

// The text is written out here rather than built with the line helpers, so the columns themselves
// are fixed: name, size or <REP>, date and time. The label is shown at its stored width of 11
// characters, hence the four blanks after "MY DISK".
TEST(ListOneImage, ExactOutputAndExitCode) {
    ImageDir d;
    const std::string img = d.put("disk.img", small_tree("MY DISK"));
    const ProgramResult r = run_kelvane({"-l", program_path(img)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(banner_text) + "image file : " + program_path_shown(img) +
                         "  label : MY DISK    \n"
                         "README.TXT                      9  03.15.94  14:05 \n"
                         "SUB                        <REP>   03.15.94  14:05 \n"
                         "SUB\\A.TXT                    1000  03.15.94  14:05 \n"
                         "SUB\\B.DOC                    3000  03.15.94  14:05 \n"
                         "4009 bytes in 3 files, 1452544 bytes free\n\n\n");
}

// Only the part that depends on the arguments is stored; the test adds the banner, the header line
// and " bytes free". The err field has a default so that cases without an unmatched pattern can
// leave it out.
struct FormCase {
    const char* name;
    std::vector<std::string> args;  // "IMG" stands for the image
    std::string listing;            // between the header line and the summary
    std::string summary;
    std::string err = "";  // a pattern that selects nothing is named, and fails the run
};

class ArgumentForms : public ::testing::TestWithParam<FormCase> {};

// The exit code follows from err: a pattern that selected nothing makes it 1, although the listing
// and its summary are still printed in full.
TEST_P(ArgumentForms, WhatIsListed) {
    const FormCase& c = GetParam();
    ImageDir d;
    d.put("disk.img", small_tree());
    std::vector<std::string> args;
    // The image is named relative to the working directory, so the header shows "disk.img" as
    // typed, with no path before it.
    for (const std::string& a : c.args) args.push_back(a == "IMG" ? "disk.img" : a);
    const ProgramResult r = run_kelvane(args, "", d.dir.str());
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, std::string(banner_text) + "image file : disk.img  no label\n" + c.listing + c.summary +
                         " bytes free\n\n\n");
}

const std::string all_listed =
    file_line("README.TXT", 9) + dir_line("SUB") + file_line("SUB\\A.TXT", 1000) + file_line("SUB\\B.DOC", 3000);
// SUB is listed although "*.TXT" does not match it: patterns select files, and directories are
// shown and entered in any case. Otherwise SUB\A.TXT could not be found.
const std::string txt_listed = file_line("README.TXT", 9) + dir_line("SUB") + file_line("SUB\\A.TXT", 1000);
const std::string all_summary = "4009 bytes in 3 files, 1452544";
// The patterns change the file count and the byte total, here 9 + 1000 = 1009, but not the free
// space, which belongs to the whole image.
const std::string txt_summary = "1009 bytes in 2 files, 1452544";

// The first argument decides the command, so a later "-i" is ignored and a later "help" is an
// ordinary pattern. A pattern is compared with the file's name and not its path: "B.DOC" selects
// SUB\B.DOC. Patterns that selected nothing are named one per line, in the order given and in the
// letter case typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentForms,
    ::testing::Values(FormCase{"dash_l", {"-l", "IMG"}, all_listed, all_summary},
                      FormCase{"l_without_dash", {"l", "IMG"}, all_listed, all_summary},
                      FormCase{"image_alone", {"IMG"}, all_listed, all_summary},
                      FormCase{"empty_first_argument", {"", "IMG"}, all_listed, all_summary},
                      FormCase{"inject_letter_later_ignored", {"-l", "IMG", "-i"}, all_listed, all_summary},
                      FormCase{"pattern", {"-l", "IMG", "*.TXT"}, txt_listed, txt_summary},
                      FormCase{"pattern_lower_case", {"-l", "IMG", "*.txt"}, txt_listed, txt_summary},
                      FormCase{"help_later_is_a_pattern",
                               {"-l", "IMG", "help"},
                               dir_line("SUB"),
                               "0 bytes in 0 files, 1452544",
                               "no file matches help\n"},
                      FormCase{"pattern_matching_nothing",
                               {"-l", "IMG", "*.ZIP"},
                               dir_line("SUB"),
                               "0 bytes in 0 files, 1452544",
                               "no file matches *.ZIP\n"},
                      FormCase{"only_the_pattern_matching_nothing_named",
                               {"-l", "IMG", "*.zip", "B.DOC", "NONE"},
                               dir_line("SUB") + file_line("SUB\\B.DOC", 3000),
                               "3000 bytes in 1 files, 1452544",
                               "no file matches *.zip\nno file matches NONE\n"},
                      FormCase{"two_patterns",
                               {"-l", "IMG", "README.*", "B.DOC"},
                               file_line("README.TXT", 9) + dir_line("SUB") + file_line("SUB\\B.DOC", 3000),
                               "3009 bytes in 2 files, 1452544"}),
    CaseName());

// A later argument holding a "/" is the output directory only before the
// first pattern; after it, it is one more pattern. In list mode that shows in
// which files are listed.
INSTANTIATE_TEST_SUITE_P(
    PosixOnly, ArgumentForms,
    ::testing::Values(FormCase{"output_dir_is_no_pattern", {"-l", "IMG", "out/"}, all_listed, all_summary},
                      FormCase{"output_dir_then_pattern", {"-l", "IMG", "./out", "*.TXT"}, txt_listed, txt_summary},
                      FormCase{"slash_after_a_pattern_is_a_pattern",
                               {"-l", "IMG", "*.TXT", "out/"},
                               txt_listed,
                               txt_summary,
                               "no file matches out/\n"},
                      FormCase{"slash_alone_after_a_pattern",
                               {"-l", "IMG", "B.DOC", "/"},
                               dir_line("SUB") + file_line("SUB\\B.DOC", 3000),
                               "3000 bytes in 1 files, 1452544",
                               "no file matches /\n"}),
    CaseName());

// A pattern is judged over the whole run: one that selects a file in any
// image is not named; one that selects in none is, once, after the last
// image. With --long-names a pattern that only the long name matches
// selects the file, also when another pattern matches its 8.3 name.
TEST(PatternsOfTheRun, OnlyThoseThatSelectNothingAnywhereAreNamed) {
    // Three images: one.img and two.img hold one file each, with names that no single pattern of
    // the first run covers, and three.img is no disk image. The first run ends with exit code 0,
    // so neither three.img nor a pattern that fails in just one image counts as a failure.
    TempDir dir;
    ImageBuilder one(geometry_1440k());
    one.add_file(ImageBuilder::root, "A.TXT", text_bytes("a"));
    one.write(dir / "one.img");
    ImageBuilder two(geometry_1440k());
    // The long name goes in first because its directory entries must stand directly before the 8.3
    // entry they belong to.
    two.add_long_name(ImageBuilder::root, u"My Document.txt", "MYDOCU~1.TXT");
    two.add_file(ImageBuilder::root, "MYDOCU~1.TXT", text_bytes("b"));
    two.write(dir / "two.img");
    write_file(dir / "three.img", text_bytes("no disk image"));

    ProgramResult r = run_kelvane({"-l", "*.img", "A.TXT", "MYDOCU~1.*"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = run_kelvane({"-l", "*.img", "none.*", "A.TXT", "*.zip"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "no file matches none.*\nno file matches *.zip\n");
    // A summary ends with three line ends, and here they must be the last thing on standard
    // output. The check relies on two.img being the last of the three names in order: the line for
    // three.img, which is no disk image, ends with only one.
    EXPECT_EQ(r.out.rfind("\n\n\n"), r.out.size() - 3) << "named after the last image: " << r.out;

    // "*.TXT" already matches the 8.3 name MYDOCU~1.TXT, and "my doc*" only the long one. Both
    // must count as used, so the program cannot stop at the first pattern that selects the file.
    r = run_kelvane({"-l", "--long-names", "two.img", "*.TXT", "my doc*"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The same pattern without the option fails, because then only the 8.3 name is compared.
    r = run_kelvane({"-l", "two.img", "my doc*"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "no file matches my doc*\n");
}

// T belongs to inject words such as "it", but by itself it starts no command. The file named "t"
// is then listed as if its name stood there alone.
TEST(ArgumentFormsPosixOnly, TAloneIsTheImageArgument) {
    ImageDir d;
    d.put("t", small_tree());
    const ProgramResult r = run_kelvane({"t"}, "", d.dir.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              std::string(banner_text) + "image file : t  no label\n" + all_listed + all_summary + " bytes free\n\n\n");
}

// An image named as it stands is opened without a search of its directory:
// also in one that may be passed through but not read. Only a wildcard needs
// the directory's names. Run as an unprivileged user, whom permissions stop.
TEST(ImageArgumentPosixOnly, NamedImageInADirectoryThatCannotBeReadIsListed) {
    // runuser changes to another user, which the test needs because root may read a directory
    // whatever its permission bits say.
    if (!have_tool("runuser")) GTEST_SKIP() << "runuser is not installed";
    ImageDir d;
    std::filesystem::create_directory(d.dir / "locked");
    ImageBuilder b(geometry_160k());
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(20));
    b.write(d.dir / "locked/disk.img");
    namespace fs = std::filesystem;
    // The temporary directory itself must let other users through, or the path would already be
    // stopped above "locked" and the test would prove nothing about it.
    fs::permissions(d.dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Execute without read: names inside can be opened when they are known, but the directory
    // cannot be listed.
    fs::permissions(d.dir / "locked",
                    fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    // Changes to / first, since the user nobody may have no access to the directory the tests run
    // in. Locale and time zone are set on the command line so that the date has the form the
    // expected text uses.
    const auto list_as_nobody = [&](const std::string& image) {
        return run_shell("cd / && runuser -u nobody -- env LC_ALL=C TZ=UTC " + sh_quote(program_for_other_users()) +
                         " -l '" + image + "'");
    };
    const ProgramResult named = list_as_nobody(d.dir / "locked/disk.img");
    // Exit code 126 is the shell's sign for a program that was found but could not be started.
    // That, or a message from runuser itself, says nothing about the list command, so the test is
    // skipped.
    if (named.exit_code == 126 || named.err.find("runuser") != std::string::npos)
        GTEST_SKIP() << "cannot run as nobody here: " << named.err;
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, std::string(banner_text) + "image file : " + d.dir / "locked/disk.img" + "  no label\n" +
                             file_line("A.TXT", 20) + "20 bytes in 1 files, 159744 bytes free\n\n\n");
    // The same file through a wildcard: the directory's names are needed now and cannot be read,
    // so the result is the same as for a pattern that matches nothing.
    const ProgramResult searched = list_as_nobody(d.dir / "locked/*.img");
    EXPECT_EQ(searched.exit_code, 1);
    EXPECT_EQ(searched.err, "no file.\n");
    // Gives the owner the read permission back, without which an ordinary user could not list the
    // directory to empty it.
    fs::permissions(d.dir / "locked", fs::perms::owner_all);
}

// ---- Several images in one run --------------------------------------------------

TEST(ListSeveralImages, NameOrderAndNotDiskImagesReported) {
    // Each image holds one file of its own name and size, so a listing under the wrong header
    // would show. Free space follows from the geometry: of the 160K volume's 313 data sectors one
    // is used, leaving 312 * 512 = 159744 bytes.
    ImageDir d;
    ImageBuilder labelled(geometry_160k());
    labelled.set_label("SECOND");
    labelled.add_file(ImageBuilder::root, "B.TXT", pattern_bytes(10));
    ImageBuilder plain(geometry_160k());
    plain.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(20));
    ImageBuilder third(geometry_360k());
    third.add_file(ImageBuilder::root, "C.TXT", pattern_bytes(30));

    d.put("b.img", labelled);
    d.put("A.img", plain);
    // Matched by "*.img" in spite of its upper-case extension. It also has 1234 bytes before the
    // boot sector, so one image with a header stands among others without.
    d.put("c.IMG", third, 1234);
    d.put("m.img", text_bytes(std::string(20000, 'm')));
    // An empty file is reported like any other that is no disk image; it is no error and the exit
    // code stays 0.
    d.put("z.img", std::vector<std::uint8_t>{});
    d.put("other.ima", plain);
    // The directory d.img matches the pattern but must be passed over: the expected text has no
    // header for it between c.IMG and m.img.
    std::filesystem::create_directory(d.dir / "d.img");

    const ProgramResult r = run_kelvane({"-l", program_path(d.dir / "*.img")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    auto header = [&](const std::string& name) { return "image file : " + program_path_shown(d.dir / name) + "  "; };
    EXPECT_EQ(r.out, std::string(banner_text) +                                                //
                         header("A.img") + "no label\n" + file_line("A.TXT", 20) +             //
                         "20 bytes in 1 files, 159744 bytes free\n\n\n" +                      //
                         header("b.img") + "label : SECOND     \n" + file_line("B.TXT", 10) +  //
                         "10 bytes in 1 files, 159744 bytes free\n\n\n" +                      //
                         header("c.IMG") + "no label\n" + file_line("C.TXT", 30) +             //
                         "30 bytes in 1 files, 361472 bytes free\n\n\n" +                      //
                         header("m.img") + "this file is not a disk image\n" +                 //
                         header("z.img") + "this file is not a disk image\n");
}

// ---- Damaged images ------------------------------------------------------------------

struct DamageCase {
    // The image is made by a function, so that it is built when its test runs and not when the
    // cases are registered. An out_tail of "" asks nothing of the end of the output, while an
    // err_part of "" demands that standard error be empty.
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    int exit_code;
    std::string out_tail;  // how standard output ends
    std::string err_part;  // found in standard error; "" for none at all
};

class DamagedImage : public ::testing::TestWithParam<DamageCase> {};

// Damage may end in a normal exit with code 0 or 1, but never in a signal. The header line must
// appear in each case, as the image is named before its contents are judged.
TEST_P(DamagedImage, ClearMessageDefinedExitCodeNoCrash) {
    const DamageCase& c = GetParam();
    ImageDir d;
    const std::string img = d.put("bad.img", c.make());
    const ProgramResult r = run_kelvane({"-l", program_path(img)});
    EXPECT_EQ(r.signal, 0) << "killed by a signal (or the timeout)";
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Must stop the test when the output is too short: the subtraction below would wrap around to
    // a huge position, and substr would throw.
    ASSERT_GE(r.out.size(), c.out_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
    EXPECT_NE(r.out.find("image file : " + program_path_shown(img) + "  "), std::string::npos);
    if (c.err_part.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
}

// Builds a valid image and then changes one number in its boot sector, low byte first as FAT
// stores it. With width 2, the value 1745 (0x06D1) is written as D1 06. The FATs, root directory
// and data stay where the 1.44 MB geometry put them, so the boot sector no longer describes them.
std::vector<std::uint8_t> with_boot_field(int offset, int width, unsigned value) {
    ImageBuilder b(geometry_1440k());
    b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(10));
    for (int i = 0; i < width; ++i) b.boot()[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b.image();
}

// Keeps the first length bytes, as a copy that broke off would. The boot sector still promises the
// full volume.
std::vector<std::uint8_t> cut(const ImageBuilder& b, std::size_t length) {
    std::vector<std::uint8_t> v = b.image();
    v.resize(length);
    return v;
}

// The two outcomes for bad images differ in channel and exit code: this line goes to standard
// output with exit code 0, the one below to standard error with exit code 1.
const std::string not_a_disk = "  this file is not a disk image\n";
const std::string image_error = "Error in image file\n";

// Cut at 3000 bytes, the file ends inside the first FAT, which covers bytes 512 to 5119; at 10000
// it ends inside the root directory, which starts at 9728. With 1745 root entries that directory
// would end at 9728 + 1745 * 32 = 65568, just past 65536. A volume of 32 sectors is smaller than
// its own 33 system sectors.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImage,
    ::testing::Values(
        DamageCase{"looping_directory_chain",
                   [] {
                       // LOOP has three clusters. Following the FAT twice from the first gives the
                       // third, whose link is set back to the first. IN.TXT must still be listed
                       // and counted once; with its cluster 4 are in use, so 2843 * 512 = 1455616
                       // bytes are free.
                       ImageBuilder b(geometry_1440k());
                       const std::uint16_t d = b.add_dir(ImageBuilder::root, "LOOP", 3);
                       b.add_file(d, "IN.TXT", pattern_bytes(5));
                       b.set_fat(b.get_fat(b.get_fat(d)), d);
                       return b.image();
                   },
                   0, "5 bytes in 1 files, 1455616 bytes free\n\n\n", "LOOP: directory's cluster chain loops"},
        DamageCase{"directory_pointing_at_its_parent",
                   [] {
                       // AGAIN is an entry inside SUB whose first cluster is SUB's own. It is
                       // listed once, but entering it would list SUB for ever, so a message is
                       // given instead. The cluster is counted once: 1457664 - 512 = 1457152 bytes
                       // free.
                       ImageBuilder b(geometry_1440k());
                       const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
                       b.add_entry(d, ImageBuilder::make_entry("AGAIN", 0x10, d, 0));
                       return b.image();
                   },
                   0,
                   "SUB\\AGAIN                  <REP>   03.15.94  14:05 \n0 bytes in 0 files, 1457152 bytes free\n\n\n",
                   "SUB\\AGAIN: directory loops back"},
        DamageCase{"nesting_of_200_levels",
                   [] {
                       // Each round puts a directory into the one made before it. Free space comes
                       // from the FAT and not from the walk, so the 200 clusters count as used
                       // although the walk stops earlier: 1457664 - 200 * 512 = 1355264.
                       ImageBuilder b(geometry_1440k());
                       std::uint16_t parent = ImageBuilder::root;
                       for (int i = 0; i < 200; ++i) parent = b.add_dir(parent, "N");
                       return b.image();
                   },
                   0, "0 bytes in 0 files, 1355264 bytes free\n\n\n", "nested deeper than 64 levels"},
        DamageCase{
            "chain_beyond_the_volume",
            [] {
                // Cluster 4000 fits a 12-bit FAT entry, but the volume's last cluster is 2848.
                // SUB's chain leaves the volume after its first cluster, and FAR starts outside.
                // Both are listed as empty directories, with no message and exit code 0.
                ImageBuilder b(geometry_1440k());
                const std::uint16_t d = b.add_dir(ImageBuilder::root, "SUB");
                b.set_fat(d, 4000);
                b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("FAR", 0x10, 4000, 0));
                return b.image();
            },
            0, "FAR                        <REP>   03.15.94  14:05 \n0 bytes in 0 files, 1457152 bytes free\n\n\n", ""},
        DamageCase{"subdirectory_past_the_end_of_the_file",
                   [] {
                       // Cluster 500 is valid for the volume: it starts at 16896 + 498 * 512 =
                       // 271872. The file is cut at 68096 bytes, so reading the directory fails.
                       // Its own line is already printed by then, which is why the output ends
                       // with it and has no summary.
                       ImageBuilder b(geometry_1440k());
                       b.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(10));
                       b.add_entry(ImageBuilder::root, ImageBuilder::make_entry("GONE", 0x10, 500, 0));
                       return cut(b, 16896 + 100 * 512);
                   },
                   1, "GONE                       <REP>   03.15.94  14:05 \n", image_error},
        DamageCase{"fat_cut_by_the_end_of_the_file", [] { return cut(small_tree(), 3000); }, 1, "", image_error},
        DamageCase{"root_cut_by_the_end_of_the_file", [] { return cut(small_tree(), 10000); }, 1, "", image_error},
        DamageCase{"no_root_entries", [] { return with_boot_field(17, 2, 0); }, 1, "", image_error},
        DamageCase{"no_fat_sectors", [] { return with_boot_field(22, 2, 0); }, 1, "", image_error},
        DamageCase{"cluster_of_0_sectors", [] { return with_boot_field(13, 1, 0); }, 0, not_a_disk, ""},
        DamageCase{"cluster_of_65_sectors", [] { return with_boot_field(13, 1, 65); }, 0, not_a_disk, ""},
        DamageCase{"cluster_of_128_sectors", [] { return with_boot_field(13, 1, 128); }, 0, not_a_disk, ""},
        DamageCase{"no_sectors", [] { return with_boot_field(19, 2, 0); }, 0, not_a_disk, ""},
        DamageCase{"fat_of_128_sectors", [] { return with_boot_field(22, 2, 128); }, 0, not_a_disk, ""},
        DamageCase{"fat_of_65535_sectors", [] { return with_boot_field(22, 2, 65535); }, 0, not_a_disk, ""},
        DamageCase{"root_of_2048_entries", [] { return with_boot_field(17, 2, 2048); }, 0, not_a_disk, ""},
        DamageCase{"root_past_64k", [] { return with_boot_field(17, 2, 1745); }, 0, not_a_disk, ""},
        DamageCase{"fats_past_64k", [] { return with_boot_field(14, 2, 120); }, 0, not_a_disk, ""},
        DamageCase{"system_area_larger_than_volume", [] { return with_boot_field(19, 2, 32); }, 0, not_a_disk, ""},
        DamageCase{"sector_size_1024", [] { return with_boot_field(11, 2, 1024); }, 0, not_a_disk, ""},
        // Taken by its layout once the jump-and-signature search finds nothing.
        DamageCase{"four_heads", [] { return with_boot_field(26, 2, 4); }, 0, "10 bytes in 1 files, 1457152 bytes free\n\n\n", ""}),
    CaseName());

// ---- A run over several images ----------------------------------------------------

// The parts of a run's output, one per image, each from its "image file : "
// header on.
std::vector<std::string> image_parts(const std::string& out) {
    // Everything before the first header, such as the banner, is dropped, and output without a
    // header gives an empty list. The last part runs to the end of the text; next is then npos,
    // which also ends the loop.
    const std::string header = "image file : ";
    std::vector<std::string> parts;
    for (std::size_t at = out.find(header); at != std::string::npos;) {
        const std::size_t next = out.find(header, at + header.size());
        parts.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return parts;
}

// The image's name as its header shows it.
std::string shown_image(const std::string& part) {
    // The header puts two blanks between the name and what follows, so "image file : a.img  no
    // label" gives "a.img". A name that itself holds two blanks in a row would be cut there; the
    // tests use none.
    const std::size_t start = std::string("image file : ").size();
    return part.substr(start, part.find("  ", start) - start);
}

// An image that cannot be read ends only itself: the others of the run are
// listed (or extracted) as alone, the error names the image, and the exit
// code says that one failed. Alone, the image gives today's output.
TEST(SeveralImages, AnImageErrorEndsThatImageAndTheRunGoesOn) {
    // Two good images enclose two bad ones that fail at different points: b.img before anything is
    // listed, c.img in the middle of its tree. This shows that the run goes on after either, and
    // that d.img is not affected by what came before it.
    TempDir dir;
    small_tree("FIRST").write(dir / "a.img");
    write_file(dir / "b.img", cut(small_tree(), 3000));  // its FAT cut short
    ImageBuilder gone(geometry_1440k());
    gone.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(10));
    gone.add_entry(ImageBuilder::root, ImageBuilder::make_entry("GONE", 0x10, 500, 0));
    write_file(dir / "c.img", cut(gone, 16896 + 100 * 512));  // a directory past the end
    // Adds a file that no other image holds. After the extraction, its presence alone proves that
    // the last image was reached.
    ImageBuilder last = small_tree("LAST");
    last.add_file(ImageBuilder::root, "LAST.TXT", text_bytes("last"));
    last.write(dir / "d.img");

    const ProgramResult r = run_kelvane({"-l", "*.img"}, "", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> parts = image_parts(r.out);
    ASSERT_EQ(parts.size(), 4u) << r.out;
    // The name before each error must be the one the header shows, and the errors must come in the
    // order of the images. A run over one image leaves the name out, as checked below.
    EXPECT_EQ(r.err,
              shown_image(parts[1]) + ": Error in image file\n" + shown_image(parts[2]) + ": Error in image file\n");
    EXPECT_NE(parts[2].find("GONE "), std::string::npos) << "what was listed before the error stays";
    // The parts of the good images are compared with runs over each alone. Any state left behind
    // by an image before them, such as counts, a label or a FAT, would make them differ.
    for (const auto& [index, name] : {std::pair{0, "a.img"}, std::pair{3, "d.img"}}) {
        const ProgramResult alone = run_kelvane({"-l", name}, "", dir.str());
        EXPECT_EQ(alone.exit_code, 0) << alone.err;
        ASSERT_EQ(image_parts(alone.out).size(), 1u);
        EXPECT_EQ(parts[static_cast<std::size_t>(index)], image_parts(alone.out)[0]);
    }

    const ProgramResult alone = run_kelvane({"-l", "b.img"}, "", dir.str());
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.err, "Error in image file\n");

    // Extraction goes on too: the file that only the last image holds is
    // written.
    const ProgramResult x = run_kelvane({"-x", "*.img", program_output_dir(dir / "out")}, "", dir.str());
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(program_created_path(dir / "out")) / "LAST.TXT"))
        << x.out << x.err;
}

// ---- Against mtools ------------------------------------------------------------------

// One image's tree as a listing tool reports it: short 8.3 paths with "\".
struct Tree {
    // Both parsers fill this form, so two quite different outputs can be compared. The sets make
    // the order of the lines irrelevant. Dates are kept apart from files and dirs, so that a wrong
    // date and a wrong size show up as separate failures.
    bool has_label = false;
    std::string label;
    std::set<std::pair<std::string, unsigned long>> files;
    std::set<std::string> dirs;
    // path, year since 1900, month, day, hour, minute
    std::set<std::tuple<std::string, int, int, int, int, int>> stamps;
    // Kept beside the sets because a set would hide an entry listed twice. For mdir the files and
    // bytes are added up line by line; for the program they are read from its summary, which is
    // tested that way.
    unsigned long file_count = 0, byte_total = 0, free_bytes = 0;
};

// Removes blanks only, not tabs or line ends. A string of nothing but blanks gives "", which is
// how a missing extension is recognised.
std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Changes the letters a to z only and leaves other bytes alone, whatever the locale. It is needed
// because mdir may show an 8.3 name in lower case, while the program's listing shows it in
// capitals.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// mdir splits large numbers into groups, so "1 452 544" has to become 1452544. Anything that is no
// digit is skipped, and a string without digits gives 0 instead of an exception from stoul.
unsigned long digits_of(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d.empty() ? 0 : std::stoul(d);
}

// mdir -/ -a: a "Directory for" block per directory, whose entry lines hold
// the short name in columns 0-7 and 9-11, the size or <DIR>, the date, the
// time and the long name if there is one. Directory paths use the long names.
Tree parse_mdir(const std::string& out) {
    Tree t;
    // Maps a directory's path as mdir writes it, with long names, to its path in short names:
    // "::/SUB/Deeper" leads to "SUB\DEEPER". It starts with the root, whose short path is empty.
    std::map<std::string, std::string> short_path = {{"::/", ""}};
    std::string section;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(" Volume in drive", 0) == 0) {
            const std::size_t is = line.find(" is ");
            t.has_label = is != std::string::npos && line.find("has no label") == std::string::npos;
            // The label is what follows " is ", which has four characters. The phrase "has no
            // label" is tested too, so that it is not taken for a label.
            if (t.has_label) t.label = trim(line.substr(is + 4));
        } else if (line.rfind("Directory for ", 0) == 0) {
            section = line.substr(14);
        } else if (line.find("bytes free") != std::string::npos) {
            t.free_bytes = digits_of(line.substr(0, line.find("bytes free")));
        } else if (!line.empty() && line[0] != ' ' && line.rfind("Total files", 0) != 0 && line.size() > 12) {
            const std::string shown_name = trim(line.substr(0, 8)), shown_ext = trim(line.substr(9, 3));
            // The program does not list the entries for the directory itself and its parent, so
            // they are left out here as well.
            if (shown_name == "." || shown_name == "..") continue;
            std::istringstream rest(line.substr(12));
            std::string size, date, time, long_name;
            // Reading by blanks leaves the rest of the line for the long name, which may hold
            // blanks itself and is therefore taken with getline.
            rest >> size >> date >> time;
            std::getline(rest, long_name);
            long_name = trim(long_name);
            const std::string shown = shown_name + (shown_ext.empty() ? "" : "." + shown_ext);
            // at() throws for a directory not met before, so a parent's block must come before the
            // blocks of its subdirectories. Each <DIR> line below enters the path that a later
            // block is looked up by.
            const std::string parent = short_path.at(section);
            const std::string path = (parent.empty() ? "" : parent + "\\") + upper(shown);
            // The date is read by position as year, month, day: "1999-12-31" gives 99, 12 and 31.
            // Years count from 1900 because the program prints them so, with 101 for 2001.
            const int year = std::stoi(date.substr(0, 4)) - 1900, month = std::stoi(date.substr(5, 2)),
                      day = std::stoi(date.substr(8, 2));
            const int hour = std::stoi(time.substr(0, time.find(':'))),
                      minute = std::stoi(time.substr(time.find(':') + 1));
            t.stamps.insert({path, year, month, day, hour, minute});
            if (size == "<DIR>") {
                t.dirs.insert(path);
                // The root's section "::/" already ends with a slash and gets no second one. The
                // long name is used when there is one, because the heading of the directory's own
                // block will show that.
                short_path[(section == "::/" ? "::/" : section + "/") + (long_name.empty() ? shown : long_name)] = path;
            } else {
                t.files.insert({path, std::stoul(size)});
                ++t.file_count;
                t.byte_total += std::stoul(size);
            }
        }
    }
    return t;
}

// The program's listing of one image (names without blanks).
Tree parse_listing(const std::string& out) {
    Tree t;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("image file : ", 0) == 0) {
            const std::size_t at = line.find("  label : ");
            t.has_label = at != std::string::npos;
            // "  label : " has ten characters, and the label after it is padded with blanks, which
            // mdir's form does not have. An image without a label says "no label" and does not
            // match.
            if (t.has_label) t.label = trim(line.substr(at + 10));
            continue;
        }
        if (line.find(" bytes in ") != std::string::npos && line.find(" bytes free") != std::string::npos) {
            std::istringstream s(line);
            std::string word;
            // Reads "4009 bytes in 3 files, 1452544 bytes free": the three numbers are kept, and
            // the words between them are thrown away one by one, "files," with its comma as one
            // word.
            s >> t.byte_total >> word >> word >> t.file_count >> word >> t.free_bytes;
            continue;
        }
        std::istringstream s(line);
        std::string name, size, date, time;
        // The filter that keeps banner and message lines out: an entry needs four fields, the
        // third of them at least 8 characters long with a dot at position 2, as in "03.15.94". The
        // fields are split at blanks and not by column, since a long path pushes the columns to
        // the right.
        if (!(s >> name >> size >> date >> time) || date.size() < 8 || date[2] != '.') continue;
        // Month, day and year in this order, as the listing prints them here. The year is the rest
        // of the string because it can have three digits, as in "12.24.101".
        t.stamps.insert({name, std::stoi(date.substr(6)), std::stoi(date.substr(0, 2)), std::stoi(date.substr(3, 2)),
                         std::stoi(time.substr(0, 2)), std::stoi(time.substr(3, 2))});
        if (size == "<REP>") t.dirs.insert(name);
        else t.files.insert({name, std::stoul(size)});
    }
    return t;
}

// Runs a shell command line for mtools or dosfstools; fails the test if it fails.
void sh(const std::string& command) {
    // set -e ends the command line at the first failure. Time zone and locale are fixed so that
    // mtools stores and shows dates the same way on any host.
    const ProgramResult r = run_shell("export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC; set -e; " + command);
    // An ASSERT leaves only this function, not the test that called it. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-made image.
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.out << r.err;
}

class AgainstMtools : public ::testing::Test {
protected:
    // The tools are checked here because a skip or fatal failure raised in SetUp keeps the test
    // body from running.
    void SetUp() override {
        REQUIRE_TOOL("mdir");
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mmd");
        REQUIRE_TOOL("mlabel");
        REQUIRE_TOOL("mdel");
        REQUIRE_TOOL("mkfs.fat");
    }

    // Host files of the given sizes, named as given, in the temp directory.
    std::string host_file(const std::string& name, std::size_t size, unsigned seed = 1) {
        // Returns the path in single quotes, ready to be pasted into a shell command. The seed
        // varies the contents between files; the size is what the listings are compared by.
        write_file(dir / name, pattern_bytes(size, seed));
        return "'" + (dir / name) + "'";
    }

    // Lists the image with both tools and compares what they report.
    void compare(const std::string& image, std::size_t header = 0) {
        // mtools has to be told where the volume starts, as "@@1234" after the file name. The
        // program gets only the file name and must find the boot sector by itself.
        const std::string image_argument = "'" + image + "'" + (header ? "@@" + std::to_string(header) : "");
        const ProgramResult m =
            run_shell("MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC mdir -/ -a -i " + image_argument + " ::");
        ASSERT_EQ(m.exit_code, 0) << m.err;
        const ProgramResult k = run_kelvane({"-l", program_path(image)});
        ASSERT_EQ(k.exit_code, 0) << k.err;
        EXPECT_EQ(k.err, "");
        const Tree want = parse_mdir(m.out), got = parse_listing(k.out);
        // Guards the comparison: if mdir's output were not understood, its tree would be empty,
        // and a match with it would prove nothing.
        ASSERT_FALSE(want.files.empty()) << m.out;
        EXPECT_EQ(got.has_label, want.has_label);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(got.files, want.files) << m.out << k.out;
        EXPECT_EQ(got.dirs, want.dirs) << m.out << k.out;
        EXPECT_EQ(got.stamps, want.stamps);
        EXPECT_EQ(got.file_count, want.file_count);
        EXPECT_EQ(got.byte_total, want.byte_total);
        EXPECT_EQ(got.free_bytes, want.free_bytes);
    }

    // Three levels of subdirectories, long and lower-case names, an empty file.
    void fill_tree(const std::string& img) {
        // The directories come first because mcopy needs its targets to exist. The mixed-case
        // names make mtools store names that differ from their 8.3 form, and the empty file is an
        // entry without any cluster.
        ASSERT_NO_FATAL_FAILURE(sh("mmd -i '" + img + "' ::/SUB ::/SUB/Deeper ::/SUB/Deeper/deepest ::/data.old"));
        ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + host_file("README.TXT", 700) + " " +
                                   host_file("big.bin", 40000, 2) + " ::/"));
        ASSERT_NO_FATAL_FAILURE(
            sh("mcopy -i '" + img + "' " + host_file("A Long File Name.text", 3000, 3) + " ::/SUB/"));
        ASSERT_NO_FATAL_FAILURE(
            sh("mcopy -i '" + img + "' " + host_file("empty", 0) + " " + host_file("x.c", 1, 4) + " ::/SUB/Deeper/"));
        ASSERT_NO_FATAL_FAILURE(
            sh("mcopy -i '" + img + "' " + host_file("last.dat", 5000, 5) + " ::/SUB/Deeper/deepest/"));
        ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + host_file("OLD.TXT", 100, 6) + " ::/data.old/"));
        // A date that is not today's, so that the dates are compared too.
        ASSERT_NO_FATAL_FAILURE(sh("touch -d '1999-12-31 23:59:00' '" + (dir / "y2k.txt") + "' && mcopy -m -i '" + img +
                                   "' '" + (dir / "y2k.txt") + "' ::/SUB/"));
    }

    TempDir dir;
};

TEST_F(AgainstMtools, Floppy1440WithLabelAndThreeLevels) {
    const std::string img = dir / "f1440.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + img + "' 1440 >/dev/null && mlabel -i '" + img + "' ::KELVTEST"));
    fill_tree(img);
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

TEST_F(AgainstMtools, Floppy360WithTwoSectorClusters) {
    const std::string img = dir / "f360.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + img + "' 360 >/dev/null && mlabel -i '" + img + "' ::SMALL"));
    const std::vector<std::uint8_t> boot = read_file(img);
    // Byte 13 is the number of sectors per cluster. If mkfs.fat chose another value, the test
    // would still pass without testing what its name says.
    ASSERT_EQ(boot[13], 2) << "mkfs.fat made another geometry";
    fill_tree(img);
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

TEST_F(AgainstMtools, FragmentedFileAndDirectory) {
    const std::string img = dir / "frag.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + img + "' 1440 >/dev/null"));
    // With clusters of 512 bytes these files take 6, 10 and 6 clusters. B.BIN lies in the middle
    // and is deleted below, which leaves a hole of 10 clusters; D.BIN needs 24, so it cannot fit
    // there in one piece.
    ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + host_file("A.BIN", 3000) + " " +
                               host_file("B.BIN", 5000, 2) + " " + host_file("C.BIN", 3000, 3) + " ::/"));
    ASSERT_NO_FATAL_FAILURE(sh("mmd -i '" + img + "' ::/DIR"));
    ASSERT_NO_FATAL_FAILURE(sh("mdel -i '" + img + "' ::/B.BIN"));
    // D.BIN fills the hole B.BIN left and goes on behind C.BIN and DIR.
    ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + host_file("D.BIN", 12000, 4) + " ::/"));
    // DIR grows past its first cluster: its next clusters lie behind D.BIN.
    std::string many;
    // With "." and ".." the directory has 42 entries of 32 bytes, 1344 bytes in all, so it needs
    // three clusters of 512 bytes. The sizes differ from file to file, so entries read from a
    // wrong cluster would not match.
    for (int i = 0; i < 40; ++i) many += host_file("F" + std::to_string(i) + ".DAT", 10 + i, 10 + i) + " ";
    ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + many + " ::/DIR/"));
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

TEST_F(AgainstMtools, Fat16VolumeWithinTheSupportedRange) {
    const std::string img = dir / "fat16.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -F 16 -s 1 -g 2/32 -n FAT16DISK -C '" + img + "' 4096 >/dev/null"));
    const std::vector<std::uint8_t> boot = read_file(img);
    const unsigned total = boot[19] | (boot[20] << 8), per_fat = boot[22] | (boot[23] << 8);
    // Reserved sectors, the FATs and the root directory, which is rounded up to whole sectors.
    // What remains of the volume, divided by the sectors per cluster, is the number of data
    // clusters that decides the FAT's form.
    const unsigned system =
        (boot[14] | (boot[15] << 8)) + boot[16] * per_fat + ((boot[17] | (boot[18] << 8)) * 32 + 511) / 512;
    ASSERT_GE((total - system) / boot[13], 4085u) << "not a 16-bit FAT";
    // A FAT of 128 sectors is refused as no disk image, as the damaged-image cases show, so the
    // volume has to stay below that.
    ASSERT_LT(per_fat, 128u);
    fill_tree(img);
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

// 4086 sectors of which 4029 are data clusters: a 12-bit FAT, although the
// whole volume counts more than 4079 clusters.
TEST_F(AgainstMtools, Fat12VolumeOfMoreThan4079Clusters) {
    const std::string img = dir / "fat12.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -F 12 -s 1 -R 1 -g 2/18 -C '" + img + "' 2043 >/dev/null"));
    const std::vector<std::uint8_t> boot = read_file(img);
    // The sector count is checked because the case lies close to a bound. With another size the
    // number of clusters could fall outside the range that the test is about.
    ASSERT_EQ(boot[19] | (boot[20] << 8), 4086) << "mkfs.fat made another geometry";
    fill_tree(img);
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

// Both sides of the bound between the forms: 4084 data clusters are 12-bit,
// 4085 are 16-bit. The volumes come from the tests' builder, their trees
// from mtools.
TEST_F(AgainstMtools, BothSidesOfTheBoundBetweenTheForms) {
    for (std::uint16_t total_sectors : {4131, 4132}) {
        // The system area takes 1 + 2 * 16 + 14 = 47 sectors and a cluster is one sector, so 4131
        // and 4132 sectors give 4084 and 4085 data clusters.
        SCOPED_TRACE(std::to_string(total_sectors - 47) + " data clusters");
        TestGeometry g = geometry_1440k();
        g.total_sectors = total_sectors;
        // 4085 clusters need 4087 entries of 16 bits, 8174 bytes, which fit 16 sectors of 512. The
        // same size is used for the 12-bit volume, so the two differ in one sector and nothing
        // else.
        g.sectors_per_fat = 16;
        const std::string img = dir / ("bound" + std::to_string(total_sectors) + ".img");
        ImageBuilder(g).write(img);
        fill_tree(img);
        ASSERT_NO_FATAL_FAILURE(compare(img));
    }
}

// A root directory of 17 entries ends inside its second sector. The data area
// starts on the sector after it, as DOS and dosfstools count the root's
// sectors (rounded up); mtools takes the part sector for data, and Linux and
// 7-Zip refuse such a volume, so no oracle reads it.
TEST(RootDirectoryEndingInsideASector, DataAreaStartsOnTheNextSector) {
    TempDir dir;
    TestGeometry g = geometry_1440k();
    // 17 entries of 32 bytes are 544 bytes, so the root directory takes two sectors and the data
    // area starts at sector 1 + 18 + 2 = 21. Rounding down would give 20.
    g.root_entries = 17;
    ImageBuilder b(g);
    b.add_file(ImageBuilder::root, "FIRST.DAT", pattern_bytes(700, 1));
    const std::uint16_t sub = b.add_dir(ImageBuilder::root, "SUB");
    b.add_file(sub, "INNER.DAT", pattern_bytes(1500, 2));
    const std::string img = dir / "root17.img";
    b.write(img);

    const std::string out = dir / "OUT/";
    // Extracts instead of listing: a data area taken one sector too early would leave the names
    // and sizes of the root's files right and only their contents wrong. The files are compared
    // byte by byte for that reason.
    const ProgramResult k = run_kelvane({"-ox", program_path(img), program_output_dir(out)});
    ASSERT_EQ(k.exit_code, 0) << k.err;
    EXPECT_EQ(read_file(out + "FIRST.DAT"), pattern_bytes(700, 1));
    EXPECT_EQ(read_file(out + "SUB/INNER.DAT"), pattern_bytes(1500, 2));
}

// A directory of 2,100 entries, 67 KB, is legal on a 1.44 MB disk; the rest
// of the disk and the next image of the run are listed after it.
TEST_F(AgainstMtools, DirectoryOf2100EntriesAndTheNextImage) {
    const std::string img = dir / "a.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + img + "' 1440 >/dev/null && mmd -i '" + img + "' ::/MANY"));
    std::filesystem::create_directory(dir / "many");
    // With "." and ".." the directory has 2102 entries, 67264 bytes, which is more than 65536.
    // Sizes run from 0 to 6 bytes, so every seventh file is empty and takes no cluster.
    for (int i = 1; i <= 2100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.TXT", i);
        write_file(dir / ("many/" + std::string(name)), pattern_bytes(i % 7, i));
    }
    ASSERT_NO_FATAL_FAILURE(sh("cd '" + (dir / "many") + "' && mcopy -i '" + img + "' * ::/MANY/"));
    // AFTER.TXT is added behind MANY in the root directory, so it is listed only if the walk comes
    // back correctly from the large directory.
    ASSERT_NO_FATAL_FAILURE(sh("mcopy -i '" + img + "' " + host_file("AFTER.TXT", 500) + " ::/"));
    ASSERT_NO_FATAL_FAILURE(compare(img));

    const std::string next = dir / "b.img";
    ASSERT_NO_FATAL_FAILURE(
        sh("mkfs.fat -C '" + next + "' 1440 >/dev/null && mcopy -i '" + next + "' " + host_file("B.TXT", 10) + " ::/"));
    const ProgramResult r = run_kelvane({"-l", program_path(dir / "*.img")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // B.TXT takes one cluster of b.img, leaving 1457152 bytes. Entries or counts carried over from
    // the 2100 files of a.img would change this line.
    const std::string tail = "10 bytes in 1 files, 1457152 bytes free\n\n\n";
    EXPECT_NE(r.out.find("image file : " + program_path_shown(next) + "  no label\n"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(AgainstMtools, HeadersOf512And1234BytesBeforeTheBootSector) {
    const std::string raw = dir / "raw.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + raw + "' 1440 >/dev/null && mlabel -i '" + raw + "' ::HEADED"));
    fill_tree(raw);
    const std::vector<std::uint8_t> volume = read_file(raw);
    // 512 keeps the boot sector on a sector boundary of the file; 1234 does not, so a search in
    // steps of whole sectors would miss it.
    for (std::size_t header : {std::size_t{512}, std::size_t{1234}}) {
        std::vector<std::uint8_t> bytes(header, 0x00);
        // Fills the header with changing values instead of zeros, so the search for the boot
        // sector has to pass over real bytes.
        for (std::size_t i = 0; i < header; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        bytes.insert(bytes.end(), volume.begin(), volume.end());
        const std::string img = dir / ("header" + std::to_string(header) + ".img");
        write_file(img, bytes);
        SCOPED_TRACE(img);
        ASSERT_NO_FATAL_FAILURE(compare(img, header));
    }
}

// mkfs.fat's layouts whose data area ends inside a cluster: the sectors
// after the last whole cluster hold no cluster, and are no free space.
struct MkfsLayout {
    const char* name;
    const char* options;  // mkfs.fat's options and size in KB
};

// AgainstMtools is already a gtest Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class PartialLastCluster : public AgainstMtools, public ::testing::WithParamInterface<MkfsLayout> {};

TEST_P(PartialLastCluster, FreeSpaceAndTreeAsMtoolsReportThem) {
    const std::string img = dir / "partial.img";
    ASSERT_NO_FATAL_FAILURE(sh("mkfs.fat -C '" + img + "' " + GetParam().options + " >/dev/null"));
    const std::vector<std::uint8_t> boot = read_file(img);
    const unsigned total = boot[19] | (boot[20] << 8), per_fat = boot[22] | (boot[23] << 8);
    const unsigned root_sectors = ((boot[17] | (boot[18] << 8)) * 32 + 511) / 512;
    const unsigned system = (boot[14] | (boot[15] << 8)) + boot[16] * per_fat + root_sectors;
    // Makes sure that the case exists at all. For example, 2847 data sectors in clusters of 2 give
    // 1423 clusters and one sector over; counting that sector as free would report 512 bytes too
    // many.
    ASSERT_NE((total - system) % boot[13], 0u) << "mkfs.fat made a data area of whole clusters";
    fill_tree(img);
    ASSERT_NO_FATAL_FAILURE(compare(img));
}

INSTANTIATE_TEST_SUITE_P(Mkfs, PartialLastCluster,
                         ::testing::Values(MkfsLayout{"Floppy160K", "160"}, MkfsLayout{"Floppy180K", "180"},
                                           MkfsLayout{"Floppy320K", "320"}, MkfsLayout{"Floppy2880K", "2880"},
                                           MkfsLayout{"Floppy1440KTwoSectorClusters", "-s 2 1440"},
                                           MkfsLayout{"Floppy1440KFourSectorClusters", "-s 4 1440"},
                                           MkfsLayout{"Floppy1440KEightSectorClusters", "-s 8 1440"}),
                         CaseName());

// ---- The sample that ships with the sources ------------------------------------------

TEST(SampleImage, ListingOfTheShippedSample) {
    // Read from the source tree and not built by the test, so this also guards the file itself: a
    // changed sample fails here.
    const std::string img = source_dir() + "/samples/sample.img";
    ASSERT_TRUE(std::filesystem::exists(img));
    const ProgramResult r = run_kelvane({"-l", program_path(img)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The sample covers what the built images do not: years after 1999, shown as 101 and 103, and
    // a path longer than the name column, which pushes the size, date and time of CHANGES.TXT to
    // the right.
    EXPECT_EQ(r.out, std::string(banner_text) + "image file : " + program_path_shown(img) +
                         "  label : KELVANE    \n"
                         "README.TXT                    138  03.15.94  14:05 \n"
                         "DOCS                       <REP>   03.15.94  14:00 \n"
                         "DOCS\\INSTALL.TXT               63  03.16.94  09:30 \n"
                         "DOCS\\NOTES                 <REP>   07.01.95  18:45 \n"
                         "DOCS\\NOTES\\HISTORY.TXT       3171  07.02.95  08:00 \n"
                         "DOCS\\NOTES\\OLD.V1          <REP>   01.31.96  23:59 \n"
                         "DOCS\\NOTES\\OLD.V1\\CHANGES.TXT       21  01.31.96  23:58 \n"
                         "GAMES                      <REP>   12.24.101  12:00 \n"
                         "GAMES\\SCORES.DAT               31  12.24.101  12:30 \n"
                         "HELLO.TXT                      29  05.04.103  00:10 \n"
                         "3453 bytes in 6 files, 349184 bytes free\n\n\n");
}

}  // namespace

namespace {

// The built program reads the user's locale and time zone from the host, as
// linked for release (statically on Linux): dates follow LC_TIME, and an
// extracted file's time the zone's rule of its date.
TEST(HostLocaleAndZone, ReadByTheBuiltProgram) {
    if (testing_windows_host()) GTEST_SKIP() << "the Windows build reads the regional settings";
    TempDir dir;
    ImageBuilder b(geometry_1440k());
    // 15 March 1994 14:05 and 2 July 1995 08:00 (summer time in Berlin).
    b.add_file(ImageBuilder::root, "WINTER.TXT", text_bytes("w"),
               DosStamp{(14 << 9) | (3 << 5) | 15, (14 << 11) | (5 << 5)});
    b.add_file(ImageBuilder::root, "SUMMER.TXT", text_bytes("s"), DosStamp{(15 << 9) | (7 << 5) | 2, 8 << 11});
    b.write(dir / "z.img");
    // The same date and time in three locales: they differ in the order of day and month, and in
    // the 12-hour clock with its "p" for the afternoon.
    struct LocaleCase {
        const char* locale;
        const char* winter;
    };
    for (const LocaleCase& c : {LocaleCase{"C", "03.15.94  14:05"}, LocaleCase{"de_DE.UTF-8", "15.03.94  14:05"},
                                LocaleCase{"en_US.UTF-8", "03.15.94  02:05p"}}) {
        SCOPED_TRACE(c.locale);
        const std::string base = std::string(c.locale).substr(0, 5);
        // Systems list the same locale as "de_DE.utf8" or "de_DE.UTF-8", so the dash is optional
        // and letter case is ignored. "C" exists on any host and is not looked up.
        if (base != "C" && run_shell("locale -a | grep -qix '" + base + ".utf-\\?8'").exit_code != 0) {
            // A missing locale is passed over on a developer's machine, but in CI it is a failure,
            // or the test could go on passing there without checking the locale.
            if (in_ci()) FAIL() << "locale missing in CI";
            continue;
        }
        // LC_ALL would override LC_TIME, and an empty value counts as not set. LANG=C leaves
        // LC_TIME as the only setting that can change the date's form.
        const ProgramResult r = run_kelvane({"-l", "z.img"}, "", dir.path.string(),
                                            {"LC_ALL=", "LANG=C", std::string("LC_TIME=") + c.locale});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.winter), std::string::npos) << r.out;
    }
    // The image stores local time without a zone, so the zone comes from TZ. Berlin is one hour
    // ahead of UTC in March and two in July; using one offset for both dates would put one of the
    // files an hour off.
    const ProgramResult x = run_kelvane({"-x", "z.img", "out/"}, "", dir.path.string(), {"TZ=Europe/Berlin"});
    ASSERT_EQ(x.exit_code, 0) << x.err;
    // 13:05 and 06:00 UTC.
    struct stat st {};
    // Read through stat because its seconds since 1970 in UTC do not depend on the time zone of
    // the test itself.
    ASSERT_EQ(stat((dir / "out/WINTER.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 763736700);
    ASSERT_EQ(stat((dir / "out/SUMMER.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 804664800);
}

}  // namespace
