// The catalogue of a run with --json: one JSON object a line on standard
// output, an image record for each image and a record for each of its
// entries and messages, as docs/json.md describes them. Each kind of record
// is written by one function here, so that a field is added in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry.h"
#include "extract/entry_name.h"
#include "platform/hash.h"

struct Volume;

// The version of the records' layout, in every image record: raised when a
// field changes its meaning or goes; a new field leaves it.
inline constexpr int json_schema_version = 1;

// The text as a JSON string, quotes included: UTF-8 as it is, every control
// character escaped, and each byte that is no part of well-formed UTF-8 as
// U+FFFD, so that the output is always valid UTF-8 JSON.
void append_json_string(std::string& out, std::string_view text);
// Bytes in upper-case hex, as a JSON string.
void append_json_hex(std::string& out, std::string_view bytes);

// A date and time as stored in an entry, as "1994-03-15T14:05:00"; none for
// one that names no real day or time.
std::optional<std::string> iso_date_time(std::uint16_t date, std::uint16_t time);
std::optional<std::string> iso_date(std::uint16_t date);

// The container the image was read from: "raw" for a plain sector image.
std::string_view container_name(const Volume& v);

// What an entry record tells beyond the entry itself.
struct EntryRecord {
    const EntryInfo* entry = nullptr;
    const EntryName* name = nullptr;
    const std::uint8_t* raw = nullptr;  // the 32-byte directory entry as stored
    std::string path;                   // in the image, 8.3 names joined by '/'
    std::string long_path;              // with --long-names; else empty
    bool long_names = false;
    bool directory = false;
    bool deleted = false;
    bool extracting = false;
    std::optional<std::string> host_path;  // with extraction, the host file written, if it was
    const std::vector<HashAlgorithm>* algorithms = nullptr;
    const std::vector<std::string>* hashes = nullptr;  // in their order; none: each null
};

// The totals of an image's record.
struct ImageTotals {
    std::uint32_t files = 0;
    std::uint32_t bytes = 0;
};

// The records of one run. Those of an image are held until the image is
// done, so that its record, with its totals, comes first.
class JsonCatalogue {
public:
    void begin_image(const std::string& path);
    void entry(const Volume& v, const EntryRecord& record);
    // A message of the run, as written on standard error.
    void message(std::string_view text);
    // The image's record, then its entries and messages; `v` none for a file
    // that holds no volume, `error` the message where the image failed, and
    // whether that message also goes to standard error (then it is a message
    // record of the image too).
    void end_image(const Volume* v, const ImageTotals& totals, const std::optional<std::string>& error,
                   bool error_is_message = false);

private:
    std::optional<std::string> image_;
    // The error of the image that failed last, told in its record and in a
    // message record of its own: the same message as it goes on up to the
    // run, which names the image or not by how many the run holds, is not
    // told again, so that an image's records never depend on the others.
    std::optional<std::string> told_error_;
    std::string held_;
    std::string line_;
};
