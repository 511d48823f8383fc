// 8.3 names for host files, and the host directory search that gives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/short_name.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace {

// The two lists run in parallel: `short_names[i]` is the name expected for `host_names[i]`, so
// they have the same length. The list stands for a whole directory, because the name one file gets
// depends on the others beside it.
struct ShortNameCase {
    const char* name;
    std::vector<std::string> host_names;  // one directory, in search order
    std::vector<std::string> short_names;
};

class ShortNames : public ::testing::TestWithParam<ShortNameCase> {};

// All names of a case go into one call, since an alias can only be chosen once the other names are
// known. The results are compared by position, so a right name in the wrong place fails too.
TEST_P(ShortNames, MadeTheWayWindowsMakesThem) {
    const ShortNameCase& c = GetParam();
    EXPECT_EQ(make_short_names(c.host_names), c.short_names);
}

// Names already valid in 8.3 form claim their upper-cased form before any alias is numbered, even
// when they come later: with "longfilename.txt" first and "LONGFI~1.TXT" second, the first has to
// take ~2. The basis and its number share eight characters, so DOCUME~9 is followed by DOCUM~10.
// The number belongs to the whole name including its extension, which is why LONGFI~1.TXT and
// LONGFI~1.DOC can stand together.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortNames,
    ::testing::Values(
        ShortNameCase{"valid_names_upper_cased",
                      {"readme.txt", "Disk1.Ima", "A", "X.C"},
                      {"README.TXT", "DISK1.IMA", "A", "X.C"}},
        ShortNameCase{"allowed_punctuation_kept", {"a-b_c$.{~}", "100%!.@#"}, {"A-B_C$.{~}", "100%!.@#"}},
        ShortNameCase{"long_basis", {"longfilename.txt"}, {"LONGFI~1.TXT"}},
        ShortNameCase{"nine_characters", {"ABCDEFGHI"}, {"ABCDEF~1"}},
        ShortNameCase{"long_extension", {"readme.markdown"}, {"README~1.MAR"}},
        ShortNameCase{"collisions_count_up",
                      {"longfilename1.txt", "longfilename2.txt", "longfilename3.txt"},
                      {"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~3.TXT"}},
        ShortNameCase{
            "valid_name_takes_the_alias_first", {"longfilename.txt", "LONGFI~1.TXT"}, {"LONGFI~2.TXT", "LONGFI~1.TXT"}},
        ShortNameCase{"tenth_alias_cuts_basis_to_five",
                      {"document01.txt", "document02.txt", "document03.txt", "document04.txt", "document05.txt",
                       "document06.txt", "document07.txt", "document08.txt", "document09.txt", "document10.txt"},
                      {"DOCUME~1.TXT", "DOCUME~2.TXT", "DOCUME~3.TXT", "DOCUME~4.TXT", "DOCUME~5.TXT", "DOCUME~6.TXT",
                       "DOCUME~7.TXT", "DOCUME~8.TXT", "DOCUME~9.TXT", "DOCUM~10.TXT"}},
        ShortNameCase{"names_differing_only_in_case_keep_apart", {"A.TXT", "a.txt"}, {"A.TXT", "A~1.TXT"}},
        ShortNameCase{
            "same_basis_other_extension", {"longfilename.txt", "longfilename.doc"}, {"LONGFI~1.TXT", "LONGFI~1.DOC"}},
        ShortNameCase{"leading_dots_dropped", {".bashrc", "..x.cfg"}, {"BASHRC~1", "X~1.CFG"}},
        ShortNameCase{"blanks_dropped", {"my file.txt", "a b"}, {"MYFILE~1.TXT", "AB~1"}},
        ShortNameCase{"forbidden_characters_replaced",
                      {"a+b.txt", "x=y;z.c", "[1],2.d"},
                      {"A_B~1.TXT", "X_Y_Z~1.C", "_1__2~1.D"}},
        ShortNameCase{"extension_from_the_last_dot", {"archive.tar.gz", "a.b.c"}, {"ARCHIV~1.GZ", "AB~1.C"}},
        ShortNameCase{"trailing_dot_is_no_extension", {"name."}, {"NAME~1"}},
        // In code page 437, which the tests' runs use unless they select another.
        ShortNameCase{"characters_of_the_code_page_kept", {"caf\xC3\xA9.txt"}, {"CAF\x90.TXT"}},
        ShortNameCase{"bytes_of_a_name_not_utf8_replaced", {"caf\xE9.txt", "\xE9t\xE9"}, {"CAF_~1.TXT", "_T_~1"}},
        ShortNameCase{"nothing_left_of_the_name", {"...", "+.txt"}, {"_~1", "_~1.TXT"}}),
    CaseName());

// Validity is asked of the name as typed, so lower case passes although the short name made from
// it is upper case. The name must also be expressible in the code page: C3 A9 is one character
// that code page 437 has.
TEST(ShortNameValidity, OneToEightDotOneToThreeAllowedCharacters) {
    for (const char* valid : {"A", "README.TXT", "readme.txt", "ABCDEFGH.ABC", "X.Y", "A~1", "{}.$$$", "A\xC3\xA9"})
        EXPECT_TRUE(is_valid_short_name(valid)) << valid;
    // Each entry breaks one rule, such as an empty base, nine characters, a four-character
    // extension, a dot with nothing after it or a second dot. The last bytes of the list are a
    // well-formed UTF-8 character, the euro sign, which code page 437 lacks, while a lone E9 is
    // not UTF-8 at all.
    for (const char* invalid : {"", ".TXT", "ABCDEFGHI", "A.ABCD", "A.", "A.B.C", "A B", "A+B", "A\xE9", "a,b", "A[1]",
                                "A\x01", "A\xE2\x82\xAC"})
        EXPECT_FALSE(is_valid_short_name(invalid)) << invalid;
}

// ---- Host search ------------------------------------------------------------------------

struct SearchDir {
    TempDir dir;
    // Every file gets its own name as content, so no file with a name is empty: "a.img" holds 5
    // bytes. A size of 0 in a record therefore means that the size was not filled in.
    explicit SearchDir(const std::vector<std::string>& files, const std::vector<std::string>& dirs = {}) {
        for (const std::string& f : files) std::ofstream(dir / f) << f;
        for (const std::string& d : dirs) std::filesystem::create_directory(dir / d);
    }
    // Keeps the order of the search and marks directories with a trailing slash, so that one list
    // of strings checks names, kinds and order together.
    std::vector<std::string> names(const std::string& last_component) const {
        std::vector<std::string> out;
        for (const HostFound& f : host_search(dir.str() + "/" + last_component))
            out.push_back(f.host_name + (f.is_directory ? "/" : ""));
        return out;
    }
};

struct HostSearchCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> found;
};

class HostSearch : public ::testing::TestWithParam<HostSearchCase> {};

TEST_P(HostSearch, MatchesTheLastComponentWithoutRegardToCase) {
    // The names are listed out of order on purpose: the order expected in the cases has to come
    // from the search, not from the order of creation.
    static const std::vector<std::string> files = {"b.img",     "A.IMG",     "c.Img",    "disk.ima", "README",
                                                   "notes.txt", "a.img.bak", "Zeta.img", "_x.img"};
    // The directory is named like an image, so that wildcard patterns have to report it as well,
    // marked as a directory.
    const SearchDir d(files, {"sub.img"});
    EXPECT_EQ(d.names(GetParam().pattern), GetParam().found);
}

// The expected order compares names with letters folded to upper case. That puts "_x.img" last,
// because '_' (5F) comes after 'Z' (5A) but would come before 'a' (61) if the letters were folded
// to lower case. "A.IMG" stands before "a.img.bak" because it is a prefix of it once folded.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSearch,
    ::testing::Values(
        HostSearchCase{"star_ext_any_case", "*.IMG", {"A.IMG", "b.img", "c.Img", "sub.img/", "Zeta.img", "_x.img"}},
        HostSearchCase{"lower_pattern", "*.ima", {"disk.ima"}},
        HostSearchCase{"star_dot_star_also_without_dot",
                       "*.*",
                       {"A.IMG", "a.img.bak", "b.img", "c.Img", "disk.ima", "notes.txt", "README", "sub.img/",
                        "Zeta.img", "_x.img"}},
        HostSearchCase{"question_mark", "?.img", {"A.IMG", "b.img", "c.Img"}},
        HostSearchCase{"star_in_the_middle", "d*a", {"disk.ima"}}, HostSearchCase{"exact_name", "README", {"README"}},
        HostSearchCase{"exact_name_other_case", "readme", {"README"}},
        HostSearchCase{"trailing_dot_only_without_dot", "*.", {"README"}},
        HostSearchCase{"nothing_matches", "*.zip", {}}, HostSearchCase{"empty_last_component", "", {}}),
    CaseName());

TEST(HostSearchRecords, RecordCarriesShortNameSizeAndTime) {
    const SearchDir d({"longfilename.txt", "Short.Txt"});
    // 70000 does not fit in 16 bits and would come back as 4464 if it were cut to them. The resize
    // has to come before the time is set below, since changing a file's size also updates its
    // modification time.
    std::filesystem::resize_file(d.dir / "Short.Txt", 70000);
    // 1 June 2001 12:34:56 UTC; the program runs with TZ=UTC in these tests.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ value, so that local time is UTC when the search
    // converts the file's time.
    tzset();
    const std::filesystem::path p = d.dir / "Short.Txt";
    // The first entry is the access time and the second the modification time; both are set alike.
    const struct timespec times[2] = {{991398896, 0}, {991398896, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

    const std::vector<HostFound> found = host_search(d.dir.str() + "/*");
    // Stops the test here if the count is wrong, because the lines below index both records.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].host_name, "longfilename.txt");
    EXPECT_EQ(found[0].short_name, "LONGFI~1.TXT");
    EXPECT_EQ(found[1].host_name, "Short.Txt");
    EXPECT_EQ(found[1].short_name, "SHORT.TXT");
    EXPECT_EQ(found[1].size, 70000u);
    // A DOS date packs the years since 1980, the month and the day: 21 << 9 is 10752, 6 << 5 is
    // 192, and with day 1 the sum is 10945, or 2AC1 in hexadecimal.
    EXPECT_EQ(found[1].dos_date, ((2001 - 1980) << 9) | (6 << 5) | 1);
    // A DOS time has only five bits for the seconds and counts them in steps of two, so 56 seconds
    // are stored as 28. The whole value is 24576 + 1088 + 28 = 25692.
    EXPECT_EQ(found[1].dos_time, (12 << 11) | (34 << 5) | 28);
}

// `one_file` is the answer expected for `pattern`, which is only the last component; the test puts
// the directory in front of it.
struct OneFileCase {
    const char* name;
    std::string pattern;
    bool one_file;
};

class HostNamesOneFile : public ::testing::TestWithParam<OneFileCase> {};

// Where the answer is yes, the search gives that name alone: a caller may take
// the pattern without searching.
TEST_P(HostNamesOneFile, OnlyWhereTheSearchWouldGiveTheNameAsTyped) {
    // One directory serves all cases, so each entry must leave the answers for the others
    // unchanged. In particular, only "twin.img" may have a partner that differs from it in case
    // alone.
    const SearchDir d({"disk.img", "DISK2.IMG", "Mixed.Img", "123", "caf\xC3\xA9.img", "twin.img"}, {"sub.img"});
    // The link's target does not exist, so the name is in the directory but leads to no file.
    std::filesystem::create_symlink("nowhere", d.dir / "dangling");
    // The same file under the name with every letter's case turned, as in a
    // directory that folds case.
    std::filesystem::create_hard_link(d.dir / "twin.img", d.dir / "TWIN.IMG");
    const OneFileCase& c = GetParam();
    const std::string pattern = d.dir.str() + "/" + c.pattern;
    // A false answer does not mean that the search finds nothing. "DISK.IMG" gets false although a
    // search without regard to case finds "disk.img": the name found is then not the one typed.
    EXPECT_EQ(host_names_one_file(pattern), c.one_file);
    // Only a true answer carries a promise, so only then is the search run to compare: it must
    // give exactly one entry, spelled as typed and not a directory, which would show a slash.
    if (c.one_file) {
        EXPECT_EQ(d.names(c.pattern), std::vector<std::string>{c.pattern});
    }
}

// The false cases include names that exist but need the search, such as wildcards, another case
// and bytes above 127, as well as names that lead to no regular file. "123" has no letters, so
// there is no other case in which it could be stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostNamesOneFile,
    ::testing::Values(OneFileCase{"lower_case", "disk.img", true}, OneFileCase{"upper_case", "DISK2.IMG", true},
                      OneFileCase{"mixed_case", "Mixed.Img", true}, OneFileCase{"no_letters", "123", true},
                      OneFileCase{"other_case_than_stored", "DISK.IMG", false},
                      OneFileCase{"directory", "sub.img", false}, OneFileCase{"dangling_link", "dangling", false},
                      OneFileCase{"wildcard", "*.img", false}, OneFileCase{"question_mark", "disk.im?", false},
                      OneFileCase{"bytes_above_127", "caf\xC3\xA9.img", false},
                      OneFileCase{"same_file_in_the_other_case", "twin.img", false},
                      OneFileCase{"missing", "nothere.img", false}, OneFileCase{"empty_last_component", "", false}),
    CaseName());

// Without details the search gives the same entries, in the same order, and
// leaves out the 8.3 names, sizes and times.
TEST(HostSearchRecords, WithoutDetailsTheSameNamesKindsAndOrder) {
    const SearchDir d({"longfilename1.img", "longfilename2.img", "B.IMG", "a.img", "notes.txt"}, {"sub.img"});
    // Gives one file a size that its short content could not have, so the record with details and
    // the one without clearly differ.
    std::filesystem::resize_file(d.dir / "B.IMG", 5000);
    for (const char* pattern : {"*.img", "*", "B.IMG", "a.IMG"}) {
        const std::vector<HostFound> full = host_search(d.dir.str() + "/" + pattern);
        const std::vector<HostFound> bare = host_search(d.dir.str() + "/" + pattern, false);
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(bare.size(), full.size()) << pattern;
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(bare[i].host_name, full[i].host_name) << pattern;
            EXPECT_EQ(bare[i].is_directory, full[i].is_directory) << pattern;
            // The details are left at empty and zero, even for B.IMG with its 5000 bytes, so a
            // caller can't take them for real values after such a search.
            EXPECT_EQ(bare[i].short_name, "") << pattern;
            EXPECT_EQ(bare[i].size, 0u) << pattern;
            EXPECT_EQ(bare[i].dos_date, 0u) << pattern;
        }
    }
}

// Links in the folder of images: one to a file is a file, one to a folder
// a folder (not listed), one that leads nowhere is no file at all.
TEST(HostSearchRecords, FileListFollowsLinks) {
    const SearchDir d({"a.img", "c.img"}, {"sub"});
    namespace fs = std::filesystem;
    fs::create_symlink(d.dir / "a.img", d.dir / "b.img");
    // "sub" itself does not match "*.img", so this link is the only entry that can set
    // `matched_directory` below.
    fs::create_symlink(d.dir / "sub", d.dir / "d.img");
    fs::create_symlink(d.dir / "nowhere", d.dir / "e.img");
    const HostNameList list = host_search_files(d.dir.str() + "/*.img");
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < list.size(); ++i) listed.emplace_back(list.name(i));
    EXPECT_EQ(listed, (std::vector<std::string>{"a.img", "b.img", "c.img"}));
    // The directory is missing from the names but not forgotten: the flag lets a caller tell "only
    // a directory matched" from "nothing matched".
    EXPECT_TRUE(list.matched_directory);
}

// The compact list of files names what the search finds, in its order,
// without the directories; repeated searches in one folder find the same.
TEST(HostSearchRecords, FileListAndFolderSearchAsTheSearch) {
    // Two of the names differ only in case and two share a long basis, so the comparison covers
    // entries that are easily mixed up in order or in short name.
    const SearchDir d({"longfilename1.img", "longfilename2.img", "B.IMG", "a.img", "notes.txt", "Notes.TXT"},
                      {"sub.img"});
    // Declared outside the loop so that it lives through all the patterns; one made anew for each
    // pattern would have to read the folder each time.
    HostFolderSearch folders;
    for (const char* pattern :
         {"*.img", "*", "B.IMG", "a.IMG", "notes.txt", "NOTES.TXT", "sub.img", "none*", "notes."}) {
        SCOPED_TRACE(pattern);
        const std::vector<HostFound> full = host_search(d.dir.str() + "/" + pattern);
        std::vector<std::string> files;
        bool directory = false;
        // Splits the full search into what the compact list should hold: file names in order, and
        // one flag for any directory. For "sub.img" that is no names and a true flag; for "none*"
        // it is no names and a false one.
        for (const HostFound& f : full) {
            if (f.is_directory) directory = true;
            else files.push_back(f.host_name);
        }
        const HostNameList list = host_search_files(d.dir.str() + "/" + pattern);
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < list.size(); ++i) listed.emplace_back(list.name(i));
        EXPECT_EQ(listed, files);
        EXPECT_EQ(list.matched_directory, directory);
        // From the second pattern on, this answer comes from the folder as it was read before, yet
        // it must equal a fresh search, details included.
        const std::vector<HostFound> again = folders.search(d.dir.str() + "/" + pattern);
        ASSERT_EQ(again.size(), full.size());
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(again[i].host_name, full[i].host_name);
            EXPECT_EQ(again[i].short_name, full[i].short_name);
            EXPECT_EQ(again[i].size, full[i].size);
        }
    }
    // Nine patterns were searched in the same folder, and it was read once. The files must not
    // change during the loop, or this object and the fresh searches could disagree.
    EXPECT_EQ(folders.folder_reads(), 1u);
}

// A directory that does not exist gives an empty result, the same as a pattern without a match,
// and no exception.
TEST(HostSearchRecords, MissingDirectoryGivesNothing) {
    EXPECT_TRUE(host_search("/nonexistent-kelvane-dir/*.img").empty());
}

}  // namespace
