// The manual page and --help against the program's own tables: every option
// of two dashes is in both, and nothing else is; every disk type of -F is in
// the manual with its geometry. (tests/install/manual_lint.sh renders it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/options.h"
#include "inject/new_image.h"
#include "kelvane_runner.h"

namespace {

// The page's source with its escaped dashes and spaces as a reader sees them.
std::string manual_text() {
    std::ifstream in(source_dir() + "/doc/kelvane.1");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '~')) {
            plain += text[i + 1] == '-' ? '-' : ' ';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::string option_word(const LongOption& o) {
    return std::string(o.name) + (o.value.empty() ? "" : "=" + std::string(o.value));
}

// The words of two dashes in a text.
std::set<std::string> double_dash_words(const std::string& text) {
    std::set<std::string> words;
    const std::regex word(R"((^|[^-\w])(--[a-z][a-z-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) words.insert((*it)[2]);
    return words;
}

std::set<std::string> known_words() {
    std::set<std::string> words;
    for (const LongOption& o : long_options()) words.insert(std::string(o.name));
    return words;
}

TEST(Manual, DescribesEveryOptionUnderItsOwnTag) {
    const std::string page = manual_text();
    ASSERT_FALSE(page.empty()) << "doc/kelvane.1 not found";
    for (const LongOption& o : long_options()) {
        SCOPED_TRACE(std::string(o.name));
        // ".TP" then ".B --long-names" or ".BI --codepage= N".
        const std::string tag = o.value.empty() ? ".TP\n.B " + std::string(o.name) + "\n"
                                                : ".TP\n.BI " + std::string(o.name) + "= " + std::string(o.value) + "\n";
        EXPECT_NE(page.find(tag), std::string::npos) << tag;
    }
    EXPECT_EQ(double_dash_words(page), known_words());
}

TEST(Manual, HelpListsEveryOptionWithItsSummary) {
    const ProgramResult r = run_kelvane({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    const std::size_t block = r.out.find("\nOptions:\n");
    ASSERT_NE(block, std::string::npos) << r.out;
    const std::string options = r.out.substr(block);
    for (const LongOption& o : long_options()) {
        SCOPED_TRACE(std::string(o.name));
        const std::string word = option_word(o);
        const std::regex line("\n  " + word + " +" + std::regex_replace(std::string(o.summary), std::regex(R"([.()])"), R"(\$&)") + "\n");
        EXPECT_TRUE(std::regex_search(options, line)) << options;
    }
    EXPECT_EQ(double_dash_words(options), known_words());
}

// The usage text of a mistake stays as it was: the options are --help's.
TEST(Manual, OnlyHelpPrintsTheOptions) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}, {"-i"}}) {
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.out.find("Options:"), std::string::npos) << r.out;
    }
}

TEST(Manual, ListsEveryDiskTypeWithItsGeometry) {
    const std::string page = manual_text();
    const std::size_t start = page.find(".TS\n"), end = page.find(".TE\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string rows_text = std::regex_replace(page.substr(start, end - start), std::regex(R"(\\\(mu)"), "x");
    for (const DiskType& t : disk_types) {
        const std::string key = std::to_string(t.key);
        const std::string geometry = std::to_string(t.tracks) + " x " + std::to_string(t.sectors_per_track) + " x " +
                                     std::to_string(t.heads);
        const std::regex row_of_type("(^|\n)([0-9]+, )?" + key + "(, [0-9]+)?\t[^\t]*\t" + geometry + "\n");
        EXPECT_TRUE(std::regex_search(rows_text, row_of_type)) << "-F" << key;
    }
    std::istringstream table(rows_text);
    std::string row;
    int rows = 0;
    while (std::getline(table, row))
        if (!row.empty() && row[0] >= '0' && row[0] <= '9') rows += 1 + static_cast<int>(std::count(row.begin(), row.end(), ','));
    EXPECT_EQ(rows, disk_type_count);
}

}  // namespace
