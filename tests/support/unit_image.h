// Opens an image made by the tests' builder as the program's current image,
// inside the test process, so that unit tests can call the volume and walk
// operations directly and look at what they print.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/run_options.h"
#include "image_builder.h"
#include "temp_dir.h"
#include "volume/volume.h"

class UnitImage {
public:
    // The bytes become a file in a fresh temporary directory. `with_cache`
    // decides whether the run has its cluster cache buffer.
    explicit UnitImage(const std::vector<std::uint8_t>& bytes, bool with_cache = true);
    explicit UnitImage(const ImageBuilder& builder, std::size_t header_bytes = 0, bool with_cache = true);
    ~UnitImage();
    UnitImage(const UnitImage&) = delete;
    UnitImage& operator=(const UnitImage&) = delete;

    const std::string& path() const { return path_; }
    // Opens the file and looks for the boot sector: why there is no volume,
    // OpenFault::none when there is one.
    OpenFault open(const char* mode = "rb");
    // open, load_fat and load_root_dir, as the per-image driver does them.
    void load(const char* mode = "rb");
    void close();
    // The open volume; a test that asks for it before opening fails.
    Volume& volume();
    // The image file under the volume.
    FlatFileSource& file() { return static_cast<FlatFileSource&>(*volume().source); }
    // The file as it is on disk now.
    std::vector<std::uint8_t> file_bytes() const;

private:
    TempDir dir_;
    std::string path_;
    bool with_cache_ = true;
    std::unique_ptr<Volume> volume_;
};

// What a piece of code run in this process printed.
struct Captured {
    std::string out;
    std::string err;
};
Captured capture(const std::function<void()>& code);

// The end of the run that the code ran into; exit code -1 when it ran to its
// own end.
FatalError fatal_error_of(const std::function<void()>& code);
void PrintTo(const FatalError& error, std::ostream* os);

// Descriptors this process has open, to show that an error left none behind.
std::size_t open_descriptor_count();

// The listing of the whole tree of an image as a walk prints it (no header,
// no summary), with the given name patterns (as typed; upper-cased for the
// 8.3 names), and what the walk counted.
struct WalkListing : Captured {
    std::uint32_t files = 0;
    std::uint32_t bytes = 0;
};
WalkListing walk_listing(const ImageBuilder& builder, const std::vector<std::string>& patterns = {},
                         bool long_names = false);
// The options of a list run with these patterns, made as the command line makes them.
RunOptions list_options(const std::vector<std::string>& patterns = {}, bool long_names = false);

// Names the instances of a table of cases by their `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// The sample image that ships with the sources, made the same way each time.
std::vector<std::uint8_t> sample_image();

// The listing lines of a file and of a subdirectory; every entry the builder
// makes carries 15 March 1994, 14:05.
std::string file_line(const std::string& shown, unsigned long size);
std::string dir_line(const std::string& shown);
