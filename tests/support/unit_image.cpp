/*
 * Puts test images on disk, opens them in the test process and captures what the program's code
 * prints about them. UnitImage writes the bytes to a temporary file; open finds the volume in it,
 * and load goes on to read the FAT and then the root directory, which a walk is given here.
 * walk_listing joins these steps with list_options and capture. The rest builds the sample image
 * and the listing lines that tests expect.
 */
#include "unit_image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walk.h"
#include "volume/volume.h"

UnitImage::UnitImage(const std::vector<std::uint8_t>& bytes, bool with_cache)
    : path_(dir_ / "unit.img"), with_cache_(with_cache) {
    write_file(path_, bytes);
}

UnitImage::UnitImage(const ImageBuilder& builder, std::size_t header_bytes, bool with_cache)
    : UnitImage(builder.image(header_bytes), with_cache) {}

UnitImage::~UnitImage() { close(); }

OpenFault UnitImage::open(const char* mode) {
    // The volume from an earlier open is released before the file is opened again.
    close();
    FileHandle file(std::fopen(path_.c_str(), mode));
    if (!file) {
        ADD_FAILURE() << "cannot open " << path_;
        return OpenFault::not_a_disk_image;
    }
    OpenedVolume opened = find_volume(std::make_unique<FlatFileSource>(std::move(file)), with_cache_);
    volume_ = std::move(opened.volume);
    return opened.fault;
}

void UnitImage::load(const char* mode) {
    // A failed ASSERT returns from load only, not from the test that called it.
    ASSERT_EQ(open(mode), OpenFault::none) << "the test image is not a disk image";
    load_fat(*volume_);
    load_root_dir(*volume_);
}

void UnitImage::close() { volume_.reset(); }

Volume& UnitImage::volume() {
    if (!volume_) throw std::logic_error("the test image is not open");
    return *volume_;
}

std::vector<std::uint8_t> UnitImage::file_bytes() const {
    // Writes still buffered in the volume's source must reach the disk first, because the file is
    // read back by its path.
    if (volume_) volume_->source->flush();
    return read_file(path_);
}

Captured capture(const std::function<void()>& code) {
    // Text still buffered from before would otherwise be flushed into the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // An error that ends the run goes on up, but the streams are given back first.
    std::exception_ptr thrown;
    try {
        code();
    } catch (...) {
        thrown = std::current_exception();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    // The text captured so far is lost to the caller in this case.
    if (thrown) std::rethrow_exception(thrown);
    return c;
}

// Only a FatalError is caught; another exception passes through to the test.
FatalError fatal_error_of(const std::function<void()>& code) {
    try {
        code();
    } catch (const FatalError& error) {
        return error;
    }
    return FatalError{-1, "", MessageStream::err};
}

void PrintTo(const FatalError& error, std::ostream* os) {
    *os << "exit code " << error.exit_code << ", " << (error.stream == MessageStream::out ? "stdout" : "stderr")
        << " \"" << error.message << '"';
}

std::size_t open_descriptor_count() {
    std::size_t n = 0;
    // The iterator's own descriptor is in the count as well, so compare two counts rather than
    // rely on one alone.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

RunOptions list_options(const std::vector<std::string>& patterns, bool long_names) {
    RunOptions options;
    options.long_names = long_names;
    for (const std::string& p : patterns) {
        std::string upper = p;
        // toupper is undefined for negative values, which a plain char past ASCII can have.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        options.patterns.push_back(make_pattern(upper.c_str()));
        options.typed_patterns.push_back(p);
    }
    return options;
}

WalkListing walk_listing(const ImageBuilder& builder, const std::vector<std::string>& patterns, bool long_names) {
    UnitImage image(builder);
    image.load();
    const RunOptions options = list_options(patterns, long_names);
    RunProgress progress(options);
    ImageWalk walk(image.volume(), options, progress);
    WalkListing listing;
    // Assigns only the Captured part of the listing, `out` and `err`; the counts follow from the
    // walk. Loading took place before the capture, so its output is not in the listing.
    static_cast<Captured&>(listing) = capture([&] { walk.walk_root(); });
    listing.files = walk.listed_files();
    listing.bytes = walk.listed_bytes();
    return listing;
}

namespace {

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Packs a date and time in the DOS directory form, seconds left at 0. 15 March 1994, 14:05 gives
// (14 << 9) | (3 << 5) | 15 = 0x1C6F and (14 << 11) | (5 << 5) = 0x70A0. The year must lie in 1980
// to 2107 to fit its seven bits.
DosStamp stamp(int year, int month, int day, int hour, int minute) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5));
    return s;
}

}  // namespace

std::vector<std::uint8_t> sample_image() {
    ImageBuilder b(geometry_360k());
    b.set_label("KELVANE");
    b.add_file(ImageBuilder::root, "README.TXT",
               text("This is the sample disk of Kelvane.\r\n"
                    "List it with:    kelvane -l samples/sample.img\r\n"
                    "Extract it with: kelvane -x samples/sample.img out/\r\n"),
               stamp(1994, 3, 15, 14, 5));
    const std::uint16_t docs = b.add_dir(ImageBuilder::root, "DOCS", 1, stamp(1994, 3, 15, 14, 0));
    b.add_file(docs, "INSTALL.TXT", text("Copy the files of this disk to a directory of your hard disk.\r\n"),
               stamp(1994, 3, 16, 9, 30));
    const std::uint16_t notes = b.add_dir(docs, "NOTES", 1, stamp(1995, 7, 1, 18, 45));
    std::string long_text;
    // Nine lines of 52 bytes and 51 of 53 make 3171 bytes, which take four of this disk's
    // 1024-byte clusters.
    for (int i = 1; i <= 60; ++i)
        long_text += "Line " + std::to_string(i) + " of a text that takes more than one cluster.\r\n";
    b.add_file(notes, "HISTORY.TXT", text(long_text), stamp(1995, 7, 2, 8, 0));
    const std::uint16_t old = b.add_dir(notes, "OLD.V1", 1, stamp(1996, 1, 31, 23, 59));
    b.add_file(old, "CHANGES.TXT", text("1.0: first release.\r\n"), stamp(1996, 1, 31, 23, 58));
    const std::uint16_t games = b.add_dir(ImageBuilder::root, "GAMES", 1, stamp(2001, 12, 24, 12, 0));
    b.add_file(games, "SCORES.DAT", text("ANNA 1200\r\nBERT 950\r\nCARL 300\r\n"), stamp(2001, 12, 24, 12, 30));
    b.add_file(ImageBuilder::root, "HELLO.TXT", text("Hello from a 360 KB floppy.\r\n"), stamp(2003, 5, 4, 0, 10));
    return b.image();
}

// The name is padded to 24 columns and the size is right-aligned in 8; a longer name pushes the
// rest to the right. The blank before the line end is part of the expected text.
std::string file_line(const std::string& shown, unsigned long size) {
    char line[256];
    std::snprintf(line, sizeof line, "%-24s %8lu  03.15.94  14:05 \n", shown.c_str(), size);
    return line;
}

std::string dir_line(const std::string& shown) {
    char line[256];
    // "<REP>" with its blanks fills the same 11 columns as the size field and its blanks in
    // file_line, so the dates line up.
    std::snprintf(line, sizeof line, "%-24s   <REP>   03.15.94  14:05 \n", shown.c_str());
    return line;
}
