#include "platform/short_name.h"

#include <cstring>
#include <set>

#include "platform/code_page.h"

namespace {

// A host name in the code page. A character the page lacks, and every byte
// above 0x7F of a name that is not UTF-8, becomes "?", which no short name
// holds: the name is then no valid short name, and its alias has a "_" there.
std::string in_code_page(const std::string& host_name) {
    std::string out;
    if (utf8_to_code_page(host_name, out, '?')) return out;
    out = host_name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

// The characters of a short name besides letters and digits; above 0x7F,
// every character of the code page.
bool short_char_allowed(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(code_page_upper(static_cast<unsigned char>(c)));
    return s;
}

bool is_valid_in_code_page(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (unsigned char c : base + ext)
        if (!short_char_allowed(c)) return false;
    return true;
}

// Upper-cased, with every character a short name cannot hold made "_".
std::string alias_part(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ' || c == '.') continue;
        out += short_char_allowed(c) ? static_cast<char>(c) : '_';
    }
    return upper(out);
}

}  // namespace

bool is_valid_short_name(const std::string& host_name) { return is_valid_in_code_page(in_code_page(host_name)); }

std::string short_name_in_code_page(const std::string& host_short_name) {
    std::string s = in_code_page(host_short_name);
    for (char& c : s)
        if (c == '?') c = '_';
    return upper(s);
}

namespace {
std::string alias_in_code_page(const std::string& name, const std::function<bool(const std::string&)>& is_taken);
}  // namespace

std::vector<std::string> make_short_names(const std::vector<std::string>& host_names) {
    std::vector<std::string> names;
    names.reserve(host_names.size());
    for (const std::string& n : host_names) names.push_back(in_code_page(n));
    std::vector<std::string> out(names.size());
    std::set<std::string> taken;
    // A valid name keeps itself, upper-cased, unless an earlier entry that
    // differs only in case took it: that one then needs an alias too.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (is_valid_in_code_page(names[i]) && taken.insert(upper(names[i])).second) out[i] = upper(names[i]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!out[i].empty()) continue;
        out[i] = alias_in_code_page(names[i], [&](const std::string& candidate) { return taken.count(candidate) != 0; });
        taken.insert(out[i]);
    }
    return out;
}

std::string tailed_alias(const std::string& host_name, const std::function<bool(const std::string&)>& is_taken) {
    return alias_in_code_page(in_code_page(host_name), is_taken);
}

namespace {

std::string alias_in_code_page(const std::string& name_given, const std::function<bool(const std::string&)>& is_taken) {
    std::string name = name_given;
    const std::size_t lead = name.find_first_not_of(". ");
    name = lead == std::string::npos ? "" : name.substr(lead);
    const std::size_t dot = name.rfind('.');
    std::string basis = alias_part(name.substr(0, dot));
    const std::string ext = dot == std::string::npos ? "" : alias_part(name.substr(dot + 1)).substr(0, 3);
    if (basis.empty()) basis = "_";
    for (unsigned n = 1;; ++n) {
        const std::string tail = "~" + std::to_string(n);
        std::string candidate = basis.substr(0, std::min<std::size_t>(6, 8 - tail.size())) + tail;
        if (!ext.empty()) candidate += "." + ext;
        if (!is_taken(candidate)) return candidate;
    }
}

}  // namespace
