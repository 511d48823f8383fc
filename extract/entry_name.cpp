#include "extract/entry_name.h"

#include "base/unicode.h"
#include "extract/outdir.h"
#include "platform/code_page.h"

namespace {

// A UTF-8 name as the output shows it, with --long-names.
std::string shown_utf8(const std::string& name) {
    std::string out;
    for (const char32_t c : utf8_to_utf32(name)) {
        // C0 and C1 controls and DEL: a terminal may act on them.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += '?';
        } else if (show_name_characters) {
            utf8_append(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Shown as stored names are: in the code page, where it has the
            // character.
            const unsigned char b = code_page_byte(c);
            out += b ? static_cast<char>(b) : '?';
        }
    }
    return out;
}

}  // namespace

EntryName make_entry_name(const EntryInfo& e, const RunOptions& options) {
    EntryName name;
    name.stored = e.full_name;
    // Most names are plain ASCII: their every form is the stored bytes.
    const bool plain = is_plain_ascii_name(name.stored);
    const std::u32string chars = plain ? std::u32string() : code_page_chars(name.stored);
    const auto host_text = [&] { return plain ? name.stored : chars_to_utf8(chars, '_'); };
    name.short_text = plain ? name.stored : chars_to_utf8(chars, '?');
    const bool extracts = options.mode != Mode::list;
    if (!options.long_names) {
        name.listed = name.stored;
        name.shown = plain ? name.stored : shown_chars(name.stored, chars);
        name.shown_width = name.stored.size();  // every stored byte is shown as one character
        if (extracts) name.host = host_safe_utf8_name(host_text());
        return name;
    }
    name.long_name = e.long_name;
    name.listed = e.long_name.empty() ? name.short_text : e.long_name;
    name.shown = shown_utf8(name.listed);
    name.shown_width = show_name_characters ? utf8_char_count(name.shown) : name.shown.size();
    if (extracts) name.host = host_safe_utf8_name(e.long_name.empty() ? host_text() : e.long_name);
    return name;
}
