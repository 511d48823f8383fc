// Names in national characters through the list, extract and inject
// commands, in the code pages 437, 850 and 866: listings against mdir and
// 7-Zip, host names against mcopy, stored bytes against mcopy; the round
// trip of a host file; and the options that choose the code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "kelvane_runner.h"
#include "platform/code_page.h"
#include "run_program.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string cp_arg(int code_page) { return "--codepage=" + std::to_string(code_page); }

// mtools reads its code page from a configuration file (DEFAULT_CODEPAGE);
// MTOOLSRC names one made for the test. Host names are UTF-8.
std::string mtools(const TempDir& dir, int code_page, const std::string& command) {
    const std::string rc = dir / ("mtoolsrc." + std::to_string(code_page));
    const std::string line = "DEFAULT_CODEPAGE=" + std::to_string(code_page) + "\n";
    write_file(rc, std::vector<std::uint8_t>(line.begin(), line.end()));
    return "export MTOOLSRC=" + sh_quote(rc) + " MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC; set -e; " + command;
}

void shell(const std::string& command) {
    const ProgramResult r = run_shell(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.out << r.err;
}

// The 11-byte names and sizes of the root directory's files and
// directories, as stored; long-name pieces and the label are passed over.
std::map<std::string, std::uint32_t> root_entries(const std::string& image) {
    const std::vector<std::uint8_t> v = read_file(image);
    std::map<std::string, std::uint32_t> out;
    if (v.size() < 512) return out;
    const unsigned reserved = v[14] | (v[15] << 8), fats = v[16], roots = v[17] | (v[18] << 8),
                   per_fat = v[22] | (v[23] << 8);
    const std::size_t start = (reserved + fats * per_fat) * 512u;
    for (std::size_t i = 0; i < roots && start + (i + 1) * 32 <= v.size(); ++i) {
        const std::uint8_t* e = &v[start + i * 32];
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08)) continue;
        out[std::string(e, e + 11)] = e[28] | (e[29] << 8) | (e[30] << 16) | (static_cast<std::uint32_t>(e[31]) << 24);
    }
    return out;
}

// Every path below `root` (UTF-8, "/" separated) with its bytes; directories
// end in "/".
std::map<std::string, std::vector<std::uint8_t>> read_tree(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) tree[rel + "/"] = {};
        else tree[rel] = read_file(e.path().string());
    }
    return tree;
}

std::string describe(const std::map<std::string, std::vector<std::uint8_t>>& tree) {
    std::string s;
    for (const auto& [p, b] : tree) s += p + " " + std::to_string(b.size()) + "\n";
    return s;
}

struct Listing {
    std::string label;  // "" when the image has none
    std::vector<std::string> names;
    std::vector<std::string> lines;  // the lines of the files and directories
};

Listing parse_listing(const std::string& out) {
    Listing l;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("image file : ", 0) == 0) {
            const std::size_t at = line.find("  label : ");
            if (at != std::string::npos) l.label = trim(line.substr(at + 10));
            inside = true;
        } else if (line.find(" bytes in ") != std::string::npos) {
            inside = false;
        } else if (inside && !line.empty()) {
            l.names.push_back(line.substr(0, line.find(' ')));
            l.lines.push_back(line);
        }
    }
    std::sort(l.names.begin(), l.names.end());
    return l;
}

// The text after the first `n` characters of a UTF-8 line.
std::string after_characters(const std::string& line, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < line.size(); ++k) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
    }
    return line.substr(i);
}

// ---- Images made by mtools ----------------------------------------------------------

// Host names in capitals, so that mtools stores no long names beside them.
struct NationalImage {
    const char* name;
    int code_page;
    const char* label;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    const char* pattern;   // in small letters
    const char* selected;  // the one file it selects
};

const NationalImage national_images[] = {
    {"cp437_accents_greek_box_drawing",
     437,
     "ÉTÉ Ω",
     {"ΣUB"},
     {"CAFÉ.TXT", "ÄÖÜ.TXT", "Σ.TXT", "ΩMEGA.TXT", "─┼─.TXT", "ΣUB/╔═╗.DAT", "ΣUB/ÑU.TXT"},
     "äöü.*",
     "ÄÖÜ.TXT"},
    {"cp850_accents",
     850,
     "ÇÃO",
     {"ÀÉÎ", "ÀÉÎ/ØÅ"},
     {"CAFÉ.TXT", "ÑANDÚ.TXT", "ÁB.TXT", "ÀÉÎ/ØRE.TXT", "ÀÉÎ/ØÅ/ÆÐ.DAT"},
     "æð.dat",
     "ÆÐ.DAT"},
    {"cp866_cyrillic_box_drawing",
     866,
     "ДИСК",
     {"ДИР"},
     {"ЖУК.TXT", "ЁЖ.TXT", "─┼─.TXT", "ДИР/ЩИТ.DAT", "ДИР/╬.TXT"},
     "ж*.*",
     "ЖУК.TXT"},
};

class NationalNames : public ::testing::TestWithParam<NationalImage> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mkfs.fat");
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mmd");
        REQUIRE_TOOL("mlabel");
        REQUIRE_TOOL("mdir");
        const NationalImage& n = GetParam();
        fs::create_directories(dir.path / "src");
        std::string script = "mkfs.fat -C " + sh_quote(image) + " 1440 >/dev/null; mlabel -i " + sh_quote(image) + " " +
                             sh_quote(std::string("::") + n.label) + "; ";
        for (const std::string& d : n.dirs) script += "mmd -i " + sh_quote(image) + " " + sh_quote("::/" + d) + "; ";
        unsigned seed = 1;
        for (const std::string& f : n.files) {
            const std::string host = dir / ("src/" + std::to_string(seed));
            write_file(host, pattern_bytes(100 + seed * 37, seed));
            ++seed;
            script += "mcopy -m -i " + sh_quote(image) + " " + sh_quote(host) + " " + sh_quote("::/" + f) + "; ";
        }
        ASSERT_NO_FATAL_FAILURE(shell(mtools(dir, n.code_page, script)));
    }
    TempDir dir;
    std::string image = dir / "nat.img";
};

// mdir shows the names as characters of the code page, 7-Zip as stored
// bytes: the program's listing is the one in a UTF-8 locale, the other in
// the C locale and wherever the Windows build's output is no console.
TEST_P(NationalNames, ListingAsMdirAndSevenZipShowIt) {
    REQUIRE_TOOL("7zz");
    const int cp = GetParam().code_page;
    const ProgramResult m = run_shell(mtools(dir, cp, "mdir -/ -b -i " + sh_quote(image) + " ::"));
    ASSERT_EQ(m.exit_code, 0) << m.err;
    std::vector<std::string> mdir_names;
    std::istringstream lines(m.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::/", 0) != 0) continue;
        std::string path = line.substr(3);
        if (!path.empty() && path.back() == '/') path.pop_back();
        std::replace(path.begin(), path.end(), '/', '\\');
        mdir_names.push_back(path);
    }
    std::sort(mdir_names.begin(), mdir_names.end());
    const ProgramResult label = run_shell(mtools(dir, cp, "mlabel -s -i " + sh_quote(image) + " ::"));
    const std::string label_line = label.out.substr(0, label.out.find('\n'));
    const std::string mtools_label = trim(label_line.substr(label_line.find(" is ") + 4));

    const ProgramResult seven = run_shell("LC_ALL=C.UTF-8 7zz l -slt " + sh_quote(image));
    ASSERT_EQ(seven.exit_code, 0) << seven.err;
    std::vector<std::string> stored_names;
    std::istringstream seven_lines(seven.out);
    bool archive_path = true;
    for (std::string line; std::getline(seven_lines, line);) {
        if (line.rfind("Path = ", 0) != 0) continue;
        if (archive_path) {  // the first one names the image itself
            archive_path = false;
            continue;
        }
        std::string path = line.substr(7);
        std::replace(path.begin(), path.end(), '/', '\\');
        stored_names.push_back(path);
    }
    std::sort(stored_names.begin(), stored_names.end());

    const ProgramResult as_text =
        run_kelvane({"-l", program_path(image), cp_arg(cp)}, "", dir.str(), {"LC_ALL=C.UTF-8"});
    const ProgramResult as_bytes = run_kelvane({"-l", program_path(image), cp_arg(cp)}, "", dir.str(), {"LC_ALL=C"});
    ASSERT_EQ(as_text.exit_code, 0) << as_text.err;
    ASSERT_EQ(as_bytes.exit_code, 0) << as_bytes.err;
    const Listing text = parse_listing(as_text.out), stored = parse_listing(as_bytes.out);

    EXPECT_EQ(stored.names, stored_names) << as_bytes.out << seven.out;
    if (testing_windows_host()) {
        EXPECT_EQ(as_text.out, as_bytes.out) << "the same bytes wherever the output is no console";
        return;
    }
    EXPECT_EQ(text.names, mdir_names) << as_text.out << m.out;
    EXPECT_EQ(text.label, mtools_label);
    // Shown by characters, the columns stay where the stored bytes put them.
    ASSERT_EQ(text.lines.size(), stored.lines.size());
    for (std::size_t i = 0; i < text.lines.size(); ++i)
        EXPECT_EQ(after_characters(text.lines[i], 24), stored.lines[i].substr(24)) << text.lines[i];
}

// Host names are UTF-8, as mcopy makes them, with and without pathnames.
TEST_P(NationalNames, ExtractedUnderTheNamesMcopyGives) {
    const int cp = GetParam().code_page;
    fs::create_directories(dir.path / "mcopy");
    ASSERT_NO_FATAL_FAILURE(
        shell(mtools(dir, cp, "mcopy -s -n -m -i " + sh_quote(image) + " ::/ " + sh_quote(dir / "mcopy") + "/")));
    const auto want = read_tree(dir.path / "mcopy");
    ASSERT_EQ(want.size(), GetParam().files.size() + GetParam().dirs.size()) << describe(want);

    fs::create_directories(dir.path / "tree");
    const ProgramResult x =
        run_kelvane({"-ox", program_path(image), program_output_dir(dir / "tree"), cp_arg(cp)}, "", dir.str());
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    const auto tree = read_tree(dir.path / "tree");
    EXPECT_EQ(tree, want) << "got:\n" << describe(tree) << "mcopy:\n" << describe(want);

    fs::create_directories(dir.path / "flat");
    const ProgramResult e =
        run_kelvane({"-oe", program_path(image), program_output_dir(dir / "flat"), cp_arg(cp)}, "", dir.str());
    ASSERT_EQ(e.exit_code, 0) << e.out << e.err;
    std::map<std::string, std::vector<std::uint8_t>> want_flat;
    for (const auto& [p, b] : want)
        if (p.back() != '/') want_flat[fs::path(p).filename().string()] = b;
    EXPECT_EQ(read_tree(dir.path / "flat"), want_flat);
}

// Patterns are read in the code page too, and upper-cased by its letters.
TEST_P(NationalNames, PatternsInNationalCharactersSelect) {
    const NationalImage& n = GetParam();
    fs::create_directories(dir.path / "out");
    const ProgramResult r = run_kelvane(
        {"-e", program_path(image), program_output_dir(dir / "out"), n.pattern, cp_arg(n.code_page)}, "", dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto tree = read_tree(dir.path / "out");
    ASSERT_EQ(tree.size(), 1u) << describe(tree) << r.out;
    EXPECT_EQ(tree.begin()->first, n.selected);
}

INSTANTIATE_TEST_SUITE_P(Images, NationalNames, ::testing::ValuesIn(national_images), CaseName());

// ---- Host files injected -----------------------------------------------------------

struct InjectedName {
    const char* host;
    std::string stored;  // the 11 bytes of the entry's name
    bool as_mcopy;       // mcopy stores the same bytes
    bool alias = false;  // the name is no valid short name in the page
};

struct InjectCase {
    const char* name;
    int code_page;
    std::vector<InjectedName> files;
};

std::string b(std::initializer_list<int> list) {
    std::string s;
    for (const int c : list) s += static_cast<char>(c);
    return s;
}

const InjectCase inject_cases[] = {
    {"cp437",
     437,
     {{"café.txt", "CAF\x90    TXT", true},
      {"äöü.txt", b({0x8E, 0x99, 0x9A}) + "     TXT", true},
      {"straße.txt",
       "STRA\xE1"
       "E  TXT",
       true},
      {"σ.txt", "\xE4       TXT", true},
      {"Ωmega.txt", "\xEAMEGA   TXT", true},
      {"─┼─.txt", b({0xC4, 0xC5, 0xC4}) + "     TXT", true},
      // Small letters whose capitals 437 lacks become plain ASCII capitals,
      // as DOS types them.
      {"ÿes.txt", "YES     TXT", true},
      {"áâà.txt", "AAA     TXT", true},
      {"êëè.txt", "EEE     TXT", true},
      {"ïîì.txt", "III     TXT", true},
      {"ôòûù.txt", "OOUU    TXT", true},
      {"íóúƒ.txt", "IOUF    TXT", true},
      // µ keeps its byte, as in DOS: its capital is the Greek Μ (mcopy
      // writes "_" for it).
      {"µs.txt", "\xE6S      TXT", false},
      // No Cyrillic in 437: an alias, "_" for each letter.
      {"жук.txt", "___~1   TXT", false, true}}},
    {"cp850",
     850,
     {{"café.txt", "CAF\x90    TXT", true},
      {"ñandú.txt",
       "\xA5"
       "AND\xE9   TXT",
       true},
      {"ÁB.TXT",
       "\xB5"
       "B      TXT",
       true},
      // Õ is 0xE5, which would mark the entry deleted: it is stored as 0x05.
      {"õx.txt", "\x05X      TXT", true},
      {"ÿƒ.txt", "YF      TXT", true},
      {"Ωmega.txt", "_MEGA~1 TXT", false, true}}},
    {"cp866",
     866,
     {{"жук.txt", b({0x86, 0x93, 0x8A}) + "     TXT", true},
      {"ёж.txt", b({0xF0, 0x86}) + "      TXT", true},
      {"ўєї.txt", b({0xF6, 0xF2, 0xF4}) + "     TXT", true},
      {"─┼─.txt", b({0xC4, 0xC5, 0xC4}) + "     TXT", true},
      {"café.txt", "CAF_~1  TXT", false, true}}},
};

class InjectNationalNames : public ::testing::TestWithParam<InjectCase> {};

TEST_P(InjectNationalNames, StoredInTheCodePageAsMcopyStoresThem) {
    const InjectCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.path / "src");
    std::map<std::uint32_t, std::string> want;  // by size, which tells the files apart
    std::set<std::uint32_t> aliases;
    std::string for_mcopy;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::uint32_t size = static_cast<std::uint32_t>(100 + 13 * i);
        write_file(dir / (std::string("src/") + c.files[i].host), pattern_bytes(size, static_cast<unsigned>(i + 1)));
        want[size] = c.files[i].stored;
        if (c.files[i].alias) aliases.insert(size);
        if (c.files[i].as_mcopy) for_mcopy += " " + sh_quote(dir / (std::string("src/") + c.files[i].host));
    }
    const ProgramResult r =
        run_kelvane({"-i", "new.img", "-F144", program_path("src/*"), cp_arg(c.code_page)}, "", dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::uint32_t, std::string> got;
    for (const auto& [name, size] : root_entries(program_created_path(dir / "new.img"))) got[size] = name;
    // The Windows build takes the alias the host keeps for such a name, in
    // the code page.
    if (testing_windows_host())
        for (const std::uint32_t size : aliases) {
            EXPECT_NE(got[size].find('~'), std::string::npos) << got[size];
            EXPECT_EQ(got[size].substr(8), "TXT");
            got[size] = want[size];
        }
    EXPECT_EQ(got, want) << r.out;

    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("mkfs.fat");
    const std::string theirs = dir / "mcopy.img";
    ASSERT_NO_FATAL_FAILURE(shell(mtools(
        dir, c.code_page,
        "mkfs.fat -C " + sh_quote(theirs) + " 1440 >/dev/null; mcopy -i " + sh_quote(theirs) + for_mcopy + " ::/")));
    for (const auto& [name, size] : root_entries(theirs)) EXPECT_EQ(got[size], name) << "mcopy, size " << size;
}

INSTANTIATE_TEST_SUITE_P(Pages, InjectNationalNames, ::testing::ValuesIn(inject_cases), CaseName());

// A host name that is not UTF-8 is taken byte for byte, as before: every
// byte above 0x7F makes it invalid and becomes "_" in its alias.
TEST(InjectNationalNamesPosixOnly, NameNotInUtf8IsTakenByteForByte) {
    TempDir dir;
    fs::create_directories(dir.path / "src");
    write_file(dir / "src/caf\xE9.txt", pattern_bytes(10));
    const ProgramResult r = run_kelvane({"-i", "new.img", "-F144", "src/*", "--codepage=850"}, "", dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("inject file src/caf\xE9.txt inject, "), std::string::npos) << r.out;
    const auto entries = root_entries(dir / "new.img");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "CAF_~1  TXT");
}

// ---- The round trip -------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    int code_page;
    std::vector<std::string> host_names;  // valid upper-case 8.3 names of the page
};

class NationalRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(NationalRoundTrip, InjectedListedAndExtractedUnderTheSameName) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.path / "src");
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (std::size_t i = 0; i < c.host_names.size(); ++i) {
        files[c.host_names[i]] = pattern_bytes(3000 + 700 * i, static_cast<unsigned>(i + 7));
        write_file(dir / ("src/" + c.host_names[i]), files[c.host_names[i]]);
    }
    const std::string cp = cp_arg(c.code_page);
    const ProgramResult in = run_kelvane({"-i", "rt.img", "-F144", program_path("src/*.*"), cp}, "", dir.str());
    ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
    const std::string image = program_created_path(dir / "rt.img");

    const ProgramResult listed = run_kelvane({"-l", program_path(image), cp}, "", dir.str(), {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> shown;
    ASSERT_TRUE(select_code_page(c.code_page));
    for (const auto& [name, bytes] : files) {
        std::string stored;
        ASSERT_TRUE(utf8_to_code_page(name, stored, 0));
        shown.push_back(testing_windows_host() ? stored : name);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(parse_listing(listed.out).names, shown) << listed.out;

    fs::create_directories(dir.path / "out");
    const ProgramResult out =
        run_kelvane({"-e", program_path(image), program_output_dir(dir / "out"), cp}, "", dir.str());
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(read_tree(dir.path / "out"), files);
}

INSTANTIATE_TEST_SUITE_P(Pages, NationalRoundTrip,
                         ::testing::Values(RoundTrip{"cp437", 437, {"CAFÉ.TXT", "ΣΩ.DAT", "ÄÖÜ", "╔═╗.BOX"}},
                                           RoundTrip{"cp850", 850, {"ÑANDÚ.TXT", "ÆØÅ.TXT", "ÀÎ"}},
                                           RoundTrip{"cp866", 866, {"ЖУК.TXT", "ЁЖ.ДОК", "ПРИВЕТ"}}),
                         CaseName());

// ---- Choosing the code page --------------------------------------------------------------

// One entry whose name is the same bytes read in different code pages:
// "åôè.TXT" in 437, "ЖУК.TXT" in 866.
struct OneNameImage {
    TempDir dir;
    std::string image = dir / "one.img";
    OneNameImage() {
        ImageBuilder builder(geometry_1440k());
        builder.add_file(ImageBuilder::root, b({0x86, 0x93, 0x8A}) + ".TXT", pattern_bytes(50));
        builder.write(image);
        fs::create_directories(dir.path / "out");
    }
    // The host names an extraction with these arguments and variables gives.
    std::vector<std::string> extract(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        fs::remove_all(dir.path / "out");
        fs::create_directories(dir.path / "out");
        std::vector<std::string> all = {"-oe", program_path(image), program_output_dir(dir / "out")};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramResult r = run_kelvane(all, "", dir.str(), env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::vector<std::string> names;
        for (const auto& [p, bytes] : read_tree(dir.path / "out")) names.push_back(p);
        return names;
    }
};

const std::vector<std::string> as_437 = {"åôè.TXT"}, as_866 = {"ЖУК.TXT"};

TEST(ChooseCodePage, OptionThenVariableThenTheHostsDefault) {
    OneNameImage one;
    EXPECT_EQ(one.extract({"--codepage=866"}), as_866);
    EXPECT_EQ(one.extract({"--CODEPAGE=866"}), as_866);
    EXPECT_EQ(one.extract({}, {"KELVANE_CODEPAGE=866"}), as_866);
    EXPECT_EQ(one.extract({"--codepage=437"}, {"KELVANE_CODEPAGE=866"}), as_437);
    EXPECT_EQ(one.extract({"--codepage=866"}, {"KELVANE_CODEPAGE=nonsense"}), as_866);
    if (!testing_windows_host()) {
        EXPECT_EQ(one.extract({}), as_437);
    }
}

struct UnknownCase {
    const char* name;
    std::vector<std::string> args;  // "IMG" stands for the image, "OUT" for the output directory
    std::vector<std::string> env;
    std::string err;
};

class UnknownCodePageRun : public ::testing::TestWithParam<UnknownCase> {};

#define KNOWN_PAGES " (known: 437 737 775 850 852 855 857 860 861 862 863 865 866 869)\n"

// Nothing is opened, created or written: the banner, the message, exit code 1.
TEST_P(UnknownCodePageRun, EndsBeforeAnyImageIsOpened) {
    TempDir dir;
    ImageBuilder builder(geometry_1440k());
    builder.add_file(ImageBuilder::root, "A.TXT", pattern_bytes(50));
    builder.write(dir / "a.img");
    const std::vector<std::uint8_t> before = read_file(dir / "a.img");
    fs::create_directories(dir.path / "src");
    write_file(dir / "src/B.TXT", pattern_bytes(60));
    fs::create_directories(dir.path / "out");
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        if (a == "IMG") args.push_back(program_path(dir / "a.img"));
        else if (a == "OUT") args.push_back(program_output_dir(dir / "out"));
        else if (a == "SRC") args.push_back(program_path(dir / "src/B.TXT"));
        else if (a == "NEW") args.push_back(program_path(dir / "new.img"));
        else args.push_back(a);
    }
    const ProgramResult r = run_kelvane(args, "", dir.str(), GetParam().env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner_text);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file(dir / "a.img"), before);
    EXPECT_TRUE(fs::is_empty(dir.path / "out"));
    EXPECT_FALSE(fs::exists(program_created_path(dir / "new.img")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownCodePageRun,
    ::testing::Values(
        UnknownCase{"list", {"-l", "IMG", "--codepage=12"}, {}, "unknown code page 12" KNOWN_PAGES},
        UnknownCase{"extract", {"-x", "IMG", "OUT", "--codepage=65001"}, {}, "unknown code page 65001" KNOWN_PAGES},
        UnknownCase{"first", {"--codepage=cp866", "-x", "IMG", "OUT"}, {}, "unknown code page cp866" KNOWN_PAGES},
        UnknownCase{"no_value", {"-e", "IMG", "OUT", "--codepage"}, {}, "unknown code page " KNOWN_PAGES},
        UnknownCase{"inject", {"-i", "IMG", "SRC", "--codepage=864"}, {}, "unknown code page 864" KNOWN_PAGES},
        UnknownCase{"new_image", {"-i", "NEW", "-F144", "SRC", "--codepage=0"}, {}, "unknown code page 0" KNOWN_PAGES},
        UnknownCase{"variable",
                    {"-x", "IMG", "OUT"},
                    {"KELVANE_CODEPAGE=1252"},
                    "unknown code page 1252 in KELVANE_CODEPAGE" KNOWN_PAGES},
        UnknownCase{"variable_inject",
                    {"-i", "IMG", "SRC"},
                    {"KELVANE_CODEPAGE=x"},
                    "unknown code page x in KELVANE_CODEPAGE" KNOWN_PAGES}),
    CaseName());

// These options are taken out before the rest is read: before, their
// letters O and E turned -x into a flat extraction that overwrote unasked.
TEST(LongOptions, NeverActAsOptionLettersPathsOrPatterns) {
    TempDir dir;
    ImageBuilder builder(geometry_1440k());
    builder.add_file(builder.add_dir(ImageBuilder::root, "SUB"), "A.TXT", pattern_bytes(50));
    builder.add_file(ImageBuilder::root, "B.TXT", pattern_bytes(60));
    builder.write(dir / "a.img");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--long-names"}, {"--codepage=437"}, {"--CODEPAGE=850", "--Long-Names"}}) {
        SCOPED_TRACE(options.front());
        fs::remove_all(dir.path / "out");
        fs::create_directories(dir.path / "out");
        write_file(dir / "out/B.TXT", {'o', 'l', 'd'});
        std::vector<std::string> args = {"-x", program_path(dir / "a.img"), program_output_dir(dir / "out")};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult r = run_kelvane(args, "n", dir.str());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" exist. Do you want destroy it (Y/N) : n\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "out/B.TXT"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(read_file(dir / "out/SUB/A.TXT"), pattern_bytes(50));
        EXPECT_FALSE(fs::exists(dir.path / "out/A.TXT"));

        // Nor a pattern that selects nothing, nor the first argument.
        std::vector<std::string> listing = options;
        listing.insert(listing.end(), {"l", program_path(dir / "a.img"), "B.*"});
        const ProgramResult l = run_kelvane(listing, "", dir.str());
        EXPECT_EQ(l.exit_code, 0) << l.err;
        EXPECT_NE(l.out.find("60 bytes in 1 files"), std::string::npos) << l.out;
    }
}

// Every byte above 0x7F as a name, in pages with holes and without: every
// file lands inside the output directory under a UTF-8 name.
TEST(HostileNationalNames, EveryByteOfEveryPageStaysInside) {
    TempDir dir;
    ImageBuilder builder(geometry_1440k());
    for (int c = 0x80; c <= 0xFF; ++c) builder.add_file(ImageBuilder::root, b({c, 'X'}) + ".T", pattern_bytes(1));
    builder.add_file(ImageBuilder::root, b({0x2E, 0x2E}), pattern_bytes(1));
    builder.write(dir / "all.img");
    for (const int cp : {437, 866, 869}) {
        SCOPED_TRACE(cp);
        fs::remove_all(dir.path / "box");
        fs::create_directories(dir.path / "box/out");
        const ProgramResult r = run_kelvane(
            {"-ox", program_path(dir / "all.img"), program_output_dir(dir / "box/out"), cp_arg(cp)}, "", dir.str());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path / "box")) EXPECT_EQ(e.path().filename(), "out");
        for (const auto& e : fs::recursive_directory_iterator(dir.path / "box/out")) {
            EXPECT_TRUE(e.is_regular_file()) << e.path();
            const std::string name = e.path().filename().string();
            std::u32string chars;
            EXPECT_TRUE(utf8_decode(name, chars)) << name;
            for (const char32_t ch : chars) EXPECT_FALSE(ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) << name;
            names.insert(name);
        }
        EXPECT_TRUE(names.count("__")) << "the entry \"..\" is a file named __";
        // 0xE5 marks a deleted entry; the other 127 and ".." are files of
        // their own where the page has no holes and names keep their case.
        if (cp != 869 && !testing_windows_host()) {
            EXPECT_EQ(names.size(), 128u);
        }
    }
}

}  // namespace
