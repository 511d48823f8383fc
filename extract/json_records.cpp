/*
 * Builds the JSON lines for images, entries and messages and writes them to standard output.
 * Between begin_image() and end_image(), finished lines collect in held_; end_image() then writes
 * the image's own line ahead of them, because its totals are known only at the end. Whether image_
 * is set decides if a message is held or written at once. The helpers turn stored FAT fields into
 * text, and those that can find no valid value return an empty optional, which becomes null in the
 * record.
 */
#include "extract/json_records.h"

#include <cstdio>
#include <vector>

#include "base/le.h"
#include "base/on_disk.h"
#include "platform/code_page.h"
#include "volume/container.h"
#include "volume/volume.h"

namespace {

// Entry fields the listing does not read.
namespace dir_entry_times {
constexpr int created_time = 14;   // 16 bits
constexpr int created_date = 16;   // 16 bits
constexpr int accessed_date = 18;  // 16 bits
}  // namespace dir_entry_times

constexpr int oem_name_length = 8;

void append_number(std::string& out, unsigned long long n) { out += std::to_string(n); }

// Begins with a comma, so it cannot write an object's first field. The key is not escaped and must
// hold no quote, backslash or control character.
void append_key(std::string& out, const char* key) {
    out += ",\"";
    out += key;
    out += "\":";
}

// An empty optional gives null, while a string that is present but empty gives "".
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_string(out, *text);
    else out += "null";
}

bool valid_date(unsigned year, unsigned month, unsigned day) {
    static constexpr unsigned days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. The table allows 29 days in February, and
    // the last line refuses the 29th outside leap years: 2000 has one, 2100 has not.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day != 29 || leap;
}

// The clusters of a chain and how many runs of consecutive ones they make;
// a chain that comes back on itself is counted up to there.
struct ChainShape {
    std::uint32_t clusters = 0;
    std::uint32_t fragments = 0;
};

// Clusters 5, 6, 9, 10 give 4 clusters in 2 fragments. A start that is no data cluster, as in an
// empty file, leaves both counts at zero.
ChainShape chain_shape(const Volume& v, std::uint16_t first) {
    ChainShape shape;
    // Data clusters are numbered from 2, so the highest number is the count plus 1 and the vector
    // needs two more places than there are clusters.
    std::vector<bool> seen(v.geometry.data_cluster_count + 2u, false);
    std::uint16_t previous = 0;
    for (std::uint16_t c = first; is_data_cluster(v, c) && !seen[c]; c = next_in_chain(v, c)) {
        seen[c] = true;
        // The first cluster opens a run whatever its number; after that, any step other than to
        // the next number opens another, a step backwards included.
        if (shape.clusters == 0 || c != previous + 1u) ++shape.fragments;
        ++shape.clusters;
        previous = c;
    }
    return shape;
}

// Each letter has a fixed place, so read-only with archive gives "R----A". Bits without a letter
// show only in the record's attribute_byte.
std::string attribute_letters(std::uint8_t a) {
    std::string s = "------";
    if (a & attr_read_only) s[0] = 'R';
    if (a & attr_hidden) s[1] = 'H';
    if (a & attr_system) s[2] = 'S';
    if (a & attr_label) s[3] = 'V';
    if (a & attr_directory) s[4] = 'D';
    if (a & attr_archive) s[5] = 'A';
    return s;
}

// The volume serial number as DOS shows it, "1A2B-3C4D"; none without the
// extended boot sector fields.
std::optional<std::string> serial_number(const Volume& v) {
    // The label follows the serial number in the extended boot sector, so the bytes up to it cover
    // both the signature and the serial read below.
    const std::uint8_t* boot = window_part(v, 0, boot_sector::volume_label);
    if (!boot || boot[boot_sector::extended_signature] != boot_sector::extended_signature_value) return std::nullopt;
    const std::uint32_t serial = get_le32(boot + boot_sector::serial_number);
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return std::string(text);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            char32_t c = 0;
            const std::size_t n = utf8_decode_one(text, i, &c);
            if (n == 0) {
                // U+FFFD in UTF-8. Only one byte is skipped, so decoding starts again at the next
                // one and a well-formed character after a bad byte is kept.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    out += '"';
}

void append_json_hex(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xE5 would be negative, and the shift would then
        // give a negative index.
        const auto b = static_cast<unsigned char>(ch);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    out += '"';
}

std::optional<std::string> iso_date(std::uint16_t date) {
    // Seven bits of year from 1980, four of month, five of day: 0x1C6F gives 14, 3 and 15, so
    // 1994-03-15. A zero date has month 0 and gives none.
    const unsigned year = 1980u + (date >> 9);
    const unsigned month = (date >> 5) & 0x0Fu;
    const unsigned day = date & 0x1Fu;
    if (!valid_date(year, month, day)) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return std::string(text);
}

std::optional<std::string> iso_date_time(std::uint16_t date, std::uint16_t time) {
    std::optional<std::string> day = iso_date(date);
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3Fu;
    // Seconds are stored halved, so 29 gives 58, while 30 and 31 give 60 and 62 and make the whole
    // value none. For example, 0x70A0 is 14:05:00.
    const unsigned second = (time & 0x1Fu) * 2u;
    if (!day || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "T%02u:%02u:%02u", hour, minute, second);
    return *day + text;
}

std::string_view container_name(const Volume& v) { return image_kind_name(v.kind); }

// Forgetting the last image's error here keeps it from swallowing a message that comes after this
// image.
void JsonCatalogue::begin_image(const std::string& path) {
    image_ = path;
    held_.clear();
    told_error_.reset();
}

// The record's `entry`, `name` and `raw` must be set, as they are read without a check;
// `algorithms` and `hashes` may be null. The line is built in line_, whose storage is reused from
// entry to entry, and then added to held_.
void JsonCatalogue::entry(const Volume& v, const EntryRecord& r) {
    const EntryInfo& e = *r.entry;
    std::string& out = line_;
    out = "{\"type\":";
    out += r.directory ? "\"dir\"" : "\"file\"";
    append_key(out, "image");
    append_optional(out, image_);
    append_key(out, "path");
    append_json_string(out, r.path);
    if (r.long_names) {
        append_key(out, "long_path");
        append_json_string(out, r.long_path);
    }
    append_key(out, "name");
    append_json_string(out, r.name->short_text);
    append_key(out, "name_hex");
    // The stored name is eight bytes and three of extension, with padding and no dot; the hex
    // keeps bytes that the text form cannot show exactly.
    append_json_hex(out, std::string_view(reinterpret_cast<const char*>(r.raw), 11));
    append_key(out, "long_name");
    append_optional(out, r.name->long_name.empty() ? std::nullopt : std::optional<std::string>(r.name->long_name));
    append_key(out, "size");
    append_number(out, e.size);
    append_key(out, "attributes");
    append_json_string(out, attribute_letters(e.attributes));
    append_key(out, "attribute_byte");
    append_number(out, e.attributes);
    append_key(out, "modified");
    append_optional(out, iso_date_time(e.date, e.time));
    const std::uint16_t created_date = get_le16(r.raw + dir_entry_times::created_date);
    const std::uint16_t created_time = get_le16(r.raw + dir_entry_times::created_time);
    const std::uint16_t accessed_date = get_le16(r.raw + dir_entry_times::accessed_date);
    append_key(out, "created");
    append_optional(out, created_date == 0 ? std::nullopt : iso_date_time(created_date, created_time));
    append_key(out, "accessed");
    append_optional(out, accessed_date == 0 ? std::nullopt : iso_date(accessed_date));
    append_key(out, "first_cluster");
    append_number(out, e.first_cluster);
    // Counted by following the chain and not worked out from the size, so on a damaged volume the
    // two can disagree.
    const ChainShape shape = chain_shape(v, e.first_cluster);
    append_key(out, "clusters");
    append_number(out, shape.clusters);
    append_key(out, "fragments");
    append_number(out, shape.fragments);
    append_key(out, "deleted");
    out += r.deleted ? "true" : "false";
    // The key is there only in an extracting run; null then means that no host file was written
    // for this entry.
    if (r.extracting) {
        append_key(out, "host_path");
        append_optional(out, r.host_path);
    }
    if (r.algorithms)
        for (std::size_t k = 0; k < r.algorithms->size(); ++k) {
            // Every requested algorithm gets its key, with null where its hash is missing. The
            // temporary string lives until append_key() returns, which keeps its c_str() valid.
            append_key(out, std::string(hash_name((*r.algorithms)[k])).c_str());
            if (r.hashes && k < r.hashes->size()) append_json_string(out, (*r.hashes)[k]);
            else out += "null";
        }
    out += "}\n";
    held_ += out;
}

void JsonCatalogue::message(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    // The run may put the image's name before the error, so only the end is compared: after "bad
    // boot sector" was told, "a.img: bad boot sector" is dropped. The reset means that just one
    // message is dropped for each error told.
    if (!image_ && told_error_ && text.ends_with(*told_error_)) {
        told_error_.reset();
        return;
    }
    std::string& out = line_;
    out = "{\"type\":\"message\"";
    append_key(out, "image");
    append_optional(out, image_);
    append_key(out, "text");
    append_json_string(out, text);
    out += "}\n";
    // A message outside an image goes out at once.
    if (image_) held_ += out;
    else std::fwrite(out.data(), 1, out.size(), stdout);
}

void JsonCatalogue::end_image(const Volume* v, const ImageTotals& totals, const std::optional<std::string>& error,
                              bool error_is_message) {
    // A string of its own and not line_, because message() below overwrites line_ before this
    // record is written.
    std::string out = "{\"type\":\"image\"";
    append_key(out, "schema");
    append_number(out, json_schema_version);
    append_key(out, "image");
    append_optional(out, image_);
    // Without a volume these keys are left out altogether, not set to null; only schema, image and
    // error remain beside the type.
    if (v) {
        const BootParams& p = v->geometry.params;
        append_key(out, "header_offset");
        append_number(out, v->window.boot_at);
        append_key(out, "container");
        append_json_string(out, container_name(*v));
        append_key(out, "fat_bits");
        append_number(out, v->geometry.form == FatForm::fat12 ? 12 : 16);
        append_key(out, "bytes_per_sector");
        append_number(out, p.bytes_per_sector);
        append_key(out, "total_sectors");
        append_number(out, p.total_sectors);
        append_key(out, "heads");
        append_number(out, p.heads);
        append_key(out, "sectors_per_track");
        append_number(out, p.sectors_per_track);
        append_key(out, "sectors_per_cluster");
        append_number(out, p.sectors_per_cluster);
        append_key(out, "media_byte");
        append_number(out, p.media_descriptor);
        // The field has no terminating NUL, so its length is given.
        const std::string oem(reinterpret_cast<const char*>(v->geometry.bpb + boot_sector::oem_name), oem_name_length);
        append_key(out, "oem");
        append_json_string(out, code_page_to_utf8(oem, '?'));
        append_key(out, "oem_hex");
        append_json_hex(out, oem);
        append_key(out, "serial");
        append_optional(out, serial_number(*v));
        append_key(out, "label");
        std::optional<std::string> label;
        if (v->root.label) {
            // The blanks that pad the label are dropped from the text only; label_hex keeps the
            // bytes of the label as they were read.
            label = code_page_to_utf8(*v->root.label, '?');
            while (!label->empty() && label->back() == ' ') label->pop_back();
        }
        append_optional(out, label);
        append_key(out, "label_hex");
        if (v->root.label) append_json_hex(out, *v->root.label);
        else out += "null";
        append_key(out, "free_bytes");
        append_number(out, free_bytes(*v));
        append_key(out, "files");
        append_number(out, totals.files);
        append_key(out, "bytes");
        append_number(out, totals.bytes);
    }
    append_key(out, "error");
    append_optional(out, error);
    out += "}\n";
    if (error && error_is_message) {
        // image_ must still be set here, so that the message joins held_ and follows the image's
        // record.
        message(*error);
        told_error_ = *error;
    }
    // The image's record goes first, then its entries and messages in the order they came.
    // Resetting image_ closes the image: later messages go out at once.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(held_.data(), 1, held_.size(), stdout);
    held_.clear();
    image_.reset();
}
