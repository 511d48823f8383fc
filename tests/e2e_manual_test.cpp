// The manual page and --help against the program's own tables: every option
// of two dashes is in both, and nothing else is; every disk type of -F is in
// the manual with its geometry. (tests/install/manual_lint.sh renders it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    const auto is_word_char = [](char c) {
        return c == '-' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
    };
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        if (at > 0 && is_word_char(text[at - 1])) continue;
        std::size_t end = at + 2;
        if (end >= text.size() || text[end] < 'a' || text[end] > 'z') continue;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
        words.insert(text.substr(at, end - at));
    }
    return words;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
        const std::string tag = o.value.empty()
                                    ? ".TP\n.B " + std::string(o.name) + "\n"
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
        // "  --codepage=N     summary": the word, blanks, the summary.
        const std::string word = "  " + option_word(o) + " ";
        bool found = false;
        for (const std::string& line : lines_of(options)) {
            if (line.rfind(word, 0) != 0) continue;
            const std::size_t text = line.find_first_not_of(' ', word.size());
            found = text != std::string::npos && line.substr(text) == o.summary;
        }
        EXPECT_TRUE(found) << options;
    }
    EXPECT_EQ(double_dash_words(options), known_words());
}

// The usage text of a mistake stays as it was: the options are --help's,
// wherever it stands.
TEST(Manual, OnlyHelpPrintsTheOptions) {
    const ProgramResult later = run_kelvane({"-l", "disk.img", "--help"});
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_NE(later.out.find("\nOptions:\n"), std::string::npos) << later.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}, {"-i"}, {"--list"}}) {
        const ProgramResult r = run_kelvane(args);
        EXPECT_EQ(r.out.find("Options:"), std::string::npos) << r.out;
    }
}

// Rows "120, 12<TAB>1.2 MB<TAB>80 \(mu 15 \(mu 2": the numbers of -F, the
// size, the tracks, sectors and heads.
TEST(Manual, ListsEveryDiskTypeWithItsGeometry) {
    const std::string page = manual_text();
    const std::size_t start = page.find(".TS\n"), end = page.find(".TE\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::map<int, std::string> listed;
    for (std::string row : lines_of(page.substr(start, end - start))) {
        if (row.empty() || row[0] < '0' || row[0] > '9') continue;
        for (std::size_t mu = row.find("\\(mu"); mu != std::string::npos; mu = row.find("\\(mu"))
            row.replace(mu, 4, "x");
        const std::size_t tab1 = row.find('\t'), tab2 = row.rfind('\t');
        ASSERT_NE(tab1, tab2) << row;
        std::istringstream keys(row.substr(0, tab1));
        for (std::string key; std::getline(keys, key, ',');) {
            const bool repeated = !listed.emplace(std::stoi(key), row.substr(tab2 + 1)).second;
            EXPECT_FALSE(repeated) << row;
        }
    }
    std::map<int, std::string> types;
    for (const DiskType& t : disk_types)
        types[t.key] =
            std::to_string(t.tracks) + " x " + std::to_string(t.sectors_per_track) + " x " + std::to_string(t.heads);
    EXPECT_EQ(listed, types);
}

}  // namespace
