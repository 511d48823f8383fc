// The program's state between runs in one process: the entry point gives the
// same result however often, and after whatever, it was called before.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/instrumentation.h"
#include "cli/run.h"
#include "image_builder.h"
#include "platform/code_page.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace {

// Each test starts with the counters and seams of the tests at their start
// values, without the code page variable, and with no code page selected,
// in whatever order the tests run: many tests read names through the code
// page without a run that would select one.
class StartStateForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        unsetenv("KELVANE_CODEPAGE");
        reset_instrumentation();
        reset_code_page_selection();
    }
};

[[maybe_unused]] const bool start_state_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StartStateForEachTest);
    return true;
}();

// What one call of the entry point did: its result, its output, and the files
// its working directory holds afterwards.
struct RunResult {
    int exit_code = -1;
    std::string out, err;
    std::vector<std::string> files;
    bool operator==(const RunResult&) const = default;
};

void PrintTo(const RunResult& r, std::ostream* os) {
    *os << "exit code " << r.exit_code << "\nstdout:\n" << r.out << "stderr:\n" << r.err << "files:";
    for (const std::string& f : r.files) *os << ' ' << f;
}

// The sample image as disk.img, the same image cut short after its root
// directory as cut.img (its first subdirectory is then past the end of the
// file), and a host file to inject.
void fill_working_directory(const TempDir& dir) {
    const std::vector<std::uint8_t> image = sample_image();
    write_file(dir / "disk.img", image);
    write_file(dir / "cut.img", std::vector<std::uint8_t>(image.begin(), image.begin() + 6144));
    write_file(dir / "host.txt", pattern_bytes(3000));
}

std::string without(std::string s, const std::string& part) {
    for (std::size_t at; (at = s.find(part)) != std::string::npos;) s.erase(at, part.size());
    return s;
}

// Calls the entry point in this process, in a fresh working directory.
RunResult run_in_fresh_directory(std::vector<std::string> args) {
    TempDir dir;
    fill_working_directory(dir);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    args.insert(args.begin(), "kelvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    const Captured c = capture([&] { r.exit_code = kelvane_main(static_cast<int>(args.size()), argv.data()); });
    // The inject command shows the image's full path: the part that names
    // this run's directory is taken out.
    r.out = without(c.out, std::filesystem::canonical(dir.path).string());
    r.err = c.err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path)) {
        std::string name = std::filesystem::relative(entry.path(), dir.path).string();
        if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
        r.files.push_back(name);
    }
    std::sort(r.files.begin(), r.files.end());
    std::filesystem::current_path(saved);
    return r;
}

struct TwiceCase {
    const char* name;
    std::vector<std::string> args;     // the run made twice
    std::vector<std::string> between;  // a run made between the two; none when empty
};

void PrintTo(const TwiceCase& c, std::ostream* os) { *os << c.name; }

class EntryPointTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(EntryPointTwice, SameResultEachTime) {
    const TwiceCase& c = GetParam();
    const RunResult first = run_in_fresh_directory(c.args);
    if (!c.between.empty()) run_in_fresh_directory(c.between);
    const RunResult second = run_in_fresh_directory(c.args);
    EXPECT_EQ(second, first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryPointTwice,
    ::testing::Values(
        TwiceCase{"list", {"-l", "disk.img"}, {}}, TwiceCase{"extract_with_pathnames", {"-x", "disk.img"}, {}},
        TwiceCase{"inject", {"-i", "disk.img", "host.txt"}, {}},
        TwiceCase{"create_and_inject", {"-i", "new.img", "host.txt", "-F720"}, {}},
        // The mode of a run without an option word is the start mode, not
        // the one a run before it chose.
        TwiceCase{"image_alone_after_an_extraction", {"disk.img"}, {"-ox", "disk.img"}},
        TwiceCase{"list_after_patterns_and_an_output_directory", {"-l", "disk.img"}, {"-e", "disk.img", "d/", "*.TXT"}},
        // An error in a subdirectory leaves neither the walk's path nor the
        // image behind.
        TwiceCase{"list_after_an_image_error", {"-l", "disk.img"}, {"-l", "cut.img"}},
        TwiceCase{"image_error", {"-l", "cut.img"}, {}},
        // A blank image is made only when the run asks for one.
        TwiceCase{"inject_after_a_new_image", {"-i", "disk.img", "host.txt"}, {"-i", "new.img", "-F144"}},
        TwiceCase{"no_image_after_a_new_image", {"-i", "other.img", "host.txt"}, {"-i", "new.img", "-F144"}},
        TwiceCase{"bad_disk_type", {"-i", "new.img", "-F999"}, {}}),
    CaseName());

TEST(EntryPointTwice, ImageErrorEndsTheRunWithItsMessageAndExitCode) {
    const RunResult r = run_in_fresh_directory({"-l", "cut.img"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error in image file\n");
    EXPECT_NE(r.out.find("README.TXT"), std::string::npos) << "the listing up to the error is kept";
}

}  // namespace
