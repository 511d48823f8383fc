// The inject command: small fixed host files into a copy of an image made of
// the fuzzer's bytes. The first byte chooses the options (seed_images.h).
// With a budget of writes, the way back of a file whose data could not all
// be written is checked: the image's system area (boot sector, FATs, root
// directory) is then the one that a run storing only the files reported as
// stored makes, and the run does not end in success.
#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/instrumentation.h"
#include "base/messages.h"
#include "checked_host.h"
#include "fuzz_harness.h"
#include "seed_images.h"
#include "volume/sector_source.h"
#include "volume/volume.h"

void fuzz_target_init() {
    // No output tree: the checked host refuses anything made on the host.
    checked_host::begin("", {});
    std::filesystem::create_directory(scratch_path("host"));
    write_scratch_file("host/small.txt", host_file_small());
    write_scratch_file("host/LARGE.TXT", host_file_large());
    // Names that want long names or the code page.
    write_scratch_file("host/Long name.txt", host_file_small());
    write_scratch_file("host/caf\xC3\xA9.txt", host_file_small());
    // Times a DOS date cannot hold: before 1980 and after 2107.
    write_scratch_file("host/OLD.TXT", host_file_small());
    write_scratch_file("host/FUTURE.TXT", host_file_small());
    const auto now = std::filesystem::last_write_time(scratch_path("host/OLD.TXT"));
    const auto year = std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(scratch_path("host/OLD.TXT"), now - 60 * year);
    std::filesystem::last_write_time(scratch_path("host/FUTURE.TXT"), now + 120 * year);
}

namespace {

// Whether two scratch files hold the same bytes from `from` up to `to` (to
// their ends where it is none), read in blocks: an image grown to its
// volume's size may hold megabytes.
bool same_bytes(const std::string& a, const std::string& b, std::uint64_t from = 0,
                std::uint64_t to = ~std::uint64_t{0}) {
    std::ifstream x(scratch_path(a), std::ios::binary), y(scratch_path(b), std::ios::binary);
    x.seekg(static_cast<std::streamoff>(from));
    y.seekg(static_cast<std::streamoff>(from));
    std::vector<char> p(65536), q(65536);
    for (std::uint64_t done = from; done < to;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(p.size(), to - done));
        x.read(p.data(), want);
        y.read(q.data(), want);
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        if (x.gcount() < want) return true;
        done += static_cast<std::uint64_t>(want);
    }
    return true;
}

std::uint64_t file_length(const std::string& name) {
    std::error_code ec;
    const std::uint64_t n = std::filesystem::file_size(scratch_path(name), ec);
    return ec ? 0 : n;
}

// The host paths of the "inject file PATH inject" lines.
std::vector<std::string> reported_stored(const std::string& output) {
    std::vector<std::string> paths;
    std::istringstream lines(output);
    const std::string head = "inject file ", tail = " inject";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, head.size(), head) != 0) continue;
        const std::size_t end = line.rfind(tail);
        if (end != std::string::npos && end > head.size()) paths.push_back(line.substr(head.size(), end - head.size()));
    }
    return paths;
}

// Where the root directory starts and where the data area starts in the
// image file: all before the second is the system area. {0, 0} where the
// program finds no volume in it.
struct SystemArea {
    std::size_t root_at = 0, end = 0;
};
SystemArea system_area(const std::string& name) {
    OpenedVolume opened;
    try {
        opened = open_volume(scratch_path(name), VolumeAccess::read, false, [] {});
    } catch (const FatalError&) {
        return {};  // the image ends before its FAT: the run failed before any write
    }
    if (!opened.volume) return {};
    const auto* flat = dynamic_cast<const FlatFileSource*>(opened.volume->source.get());
    if (!flat) return {};
    const VolumeGeometry& g = opened.volume->geometry;
    return {flat->header_offset() + g.root_dir_offset, flat->header_offset() + g.data_offset};
}

void check_way_back(const std::vector<std::string>& options, const std::vector<std::uint8_t>& image,
                    const CapturedRun& faulted, unsigned long refused) {
    if (refused != 0 && faulted.status == 0)
        fuzz_check_failed("a write of file data failed, yet the run succeeded\n" + faulted.output + faulted.errors);
    // The same run with the stored files alone, and no fault.
    write_scratch_file("expected.img", image);
    write_scratch_file("original.img", image);
    std::vector<std::string> args = {options[0], scratch_path("expected.img")};
    std::vector<std::string> stored = reported_stored(faulted.output);
    const std::vector<std::string> reported = stored;
    if (stored.empty()) stored.push_back(scratch_path("host/none.txt"));  // the run without a file
    args.insert(args.end(), stored.begin(), stored.end());
    args.insert(args.end(), options.begin() + 1, options.end());
    const CapturedRun replay = run_kelvane_captured(args);
    // What both runs said, for the report of a failed check.
    const std::string said = "\n--- the run with failed writes:\n" + faulted.output + faulted.errors +
                             "--- its replay with the files reported stored:\n" + replay.output + replay.errors;
    const std::uint64_t end = std::min<std::uint64_t>(
        {system_area("expected.img").end, file_length("image.img"), file_length("expected.img")});
    if (!same_bytes("image.img", "expected.img", 0, end)) {
        // Or a write of a directory cluster (those of --to) failed while the
        // run stored what it changed, which ends it after the FAT is stored
        // and before the directories and the root directory are: the root
        // directory is then the one the image came with, and every file
        // reported stored is named as not written, since the image may not
        // hold it.
        const bool into_directory = std::any_of(options.begin(), options.end(),
                                                [](const std::string& o) { return o.rfind("--to=", 0) == 0; });
        if (refused == 0 || !into_directory || faulted.errors.find("Error in image file") == std::string::npos)
            fuzz_check_failed("after a failed write the system area is not that of the files reported stored" + said);
        for (const std::string& path : reported)
            if (faulted.errors.find("can't inject " + path + ": the image's directories could not be written\n") ==
                std::string::npos)
                fuzz_check_failed("a file reported stored is not named after its directory was not written: " + path +
                                  said);
        // Up to where the image came to an end: a short image's root
        // directory may lie past it.
        const SystemArea area = system_area("original.img");
        const std::size_t root_end = std::min<std::uint64_t>(
            {area.end, file_length("image.img"), file_length("original.img")});
        if (area.end == 0 || (area.root_at < root_end && !same_bytes("image.img", "original.img", area.root_at, root_end)))
            fuzz_check_failed("the system area is neither that of the files reported stored nor the image's own "
                              "root directory after a directory was not written" +
                              said);
    }
    if (refused == 0 && !same_bytes("image.img", "expected.img"))
        fuzz_check_failed("a run without a failed write differs from its replay" + said);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t option = data[0];
    const bool budget = (option & inject_option::write_budget) != 0;
    if (budget && size < 2) return 0;
    const std::size_t image_at = budget ? 2 : 1;
    const std::vector<std::uint8_t> image(data + image_at, data + size);
    write_scratch_file("image.img", image);
    std::vector<std::string> files;
    if (option & inject_option::wildcard) {
        files.push_back(scratch_path("host/*.TXT"));
    } else {
        files.push_back(scratch_path("host/small.txt"));
        if (option & inject_option::large_file) files.push_back(scratch_path("host/LARGE.TXT"));
    }
    // The command word, then the options after the files.
    std::vector<std::string> options = {(option & inject_option::truncate) ? "-it" : "-i"};
    if (option & inject_option::long_names) options.push_back("--long-names");
    if (option & inject_option::code_page_850) options.push_back("--codepage=850");
    // Into a directory below the root: one that may be there already, then
    // two that are made.
    if (option & inject_option::into_directory) options.push_back("--to=SUB\\NEW\\DEEP");
    std::vector<std::string> args = {options[0], scratch_path("image.img")};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), options.begin() + 1, options.end());
    if (!budget) {
        run_kelvane(args);
    } else {
        cluster_write_limits = {data[1], 0};
        const CapturedRun faulted = run_kelvane_captured(args);
        const unsigned long refused = cluster_write_limits.refused;
        cluster_write_limits = {};
        check_way_back(options, image, faulted, refused);
    }
    // Injection writes into the image only.
    check_nothing_outside({"image.img", "host", "expected.img", "original.img", "output.txt", "errors.txt"});
    checked_host::end();
    return 0;
}
