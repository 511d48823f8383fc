#include "platform/short_name.h"

#include <cstring>
#include <set>

#include "platform/ascii.h"

namespace {

// The characters of a short name besides letters and digits. Bytes above 0x7F
// are left out: on this host they are pieces of UTF-8, which a DOS code page
// would show as other characters.
bool short_char_allowed(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string upper(std::string s) {
    ascii_upper_in_place(s);
    return s;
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

bool is_valid_short_name(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (unsigned char c : base + ext)
        if (!short_char_allowed(c)) return false;
    return true;
}

std::vector<std::string> make_short_names(const std::vector<std::string>& names) {
    std::vector<std::string> out(names.size());
    std::set<std::string> taken;
    // A valid name keeps itself, upper-cased, unless an earlier entry that
    // differs only in case took it: that one then needs an alias too.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (is_valid_short_name(names[i]) && taken.insert(upper(names[i])).second) out[i] = upper(names[i]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!out[i].empty()) continue;
        out[i] = tailed_alias(names[i], [&](const std::string& candidate) { return taken.count(candidate) != 0; });
        taken.insert(out[i]);
    }
    return out;
}

std::string tailed_alias(const std::string& name_given, const std::function<bool(const std::string&)>& is_taken) {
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
