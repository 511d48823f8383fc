// The checking stand-in of checked_host.h for the host's files and
// directories. Files keep their length only: what the checks need, and no
// copy of the image's bytes per input.
#include "checked_host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "fuzz_harness.h"
#include "platform/dos_time.h"
#include "platform/host.h"

namespace {

// As the host takes them: a component of at most NAME_MAX bytes, a whole path
// shorter than PATH_MAX.
constexpr std::size_t max_component = 255;
constexpr std::size_t max_path = 4095;
// Handles of the tree lie far from the host's descriptors, so that one
// handed to the wrong kind of call is seen.
constexpr std::intptr_t file_handle_base = 1 << 20;
// A directory handle given to open_file yields an index of at least 15728640 (2^24 - 2^20), and a
// file handle given to open_dir a negative one, so the range checks there catch the mix-up.
constexpr std::intptr_t dir_handle_base = 1 << 24;
// Marks ids of tree nodes, whose numbers are small indices that could equal a real inode number.
constexpr std::uint64_t memory_volume = ~std::uint64_t{0};
constexpr std::size_t none = ~std::size_t{0};

// Nodes refer to each other by index into Tree::nodes, since growth of the vector moves them. A
// removed node keeps its slot until the next begin(), so open handles to it stay usable.
struct Node {
    bool directory = false;
    bool live = true;  // still under its name in its directory
    std::uint64_t length = 0;
    std::map<std::string, std::size_t> children;
};

// One slot per handle given out, not reused before the next begin(), so a handle used after its
// close is still recognised.
struct OpenFile {
    std::size_t node = none;
    std::uint64_t position = 0;
    bool open = false;
};

struct OpenDir {
    std::size_t node = none;
    bool open = false;
};

struct Tree {
    std::string root;
    checked_host::Bounds bounds;
    std::vector<Node> nodes;  // nodes[0] is the root
    std::vector<OpenFile> files;
    std::vector<OpenDir> dirs;
    checked_host::Totals totals;
};

// One tree serves the whole process; begin() must reset it before each run.
Tree& tree() {
    static Tree t;
    return t;
}

// fuzz_check_failed does not come back (made_outside, which is noreturn, relies on that too), so
// code after a check may take the condition as true.
void check(bool ok, const std::string& what) {
    if (!ok) fuzz_check_failed(what);
}

// A name that stays in its directory; "", ".", ".." or a separator in it
// would reach another.
void check_component(const std::string& name) {
    // A std::string can hold a NUL, where a C path would end early and name something else.
    check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
              name.find('\0') == std::string::npos,
          "a name that leaves its directory: \"" + name + "\"");
}

// What the host says of a component too long for it (ENAMETOOLONG).
bool refused(const std::string& name) {
    // Counts the refusal in the totals, so it belongs where an entry would be made; lookup and
    // host_path_kind_in compare the length themselves and leave the count alone.
    if (name.size() <= max_component) return false;
    ++tree().totals.refused_names;
    return true;
}

enum class Where { outside, inside, too_long };

// Whether the path names the root or something below it; `parts` gets its
// components below the root.
Where locate(const std::string& path, std::vector<std::string>* parts) {
    const std::string& root = tree().root;
    // Before the first begin() the root is empty, and every path counts as outside.
    if (root.empty() || path.compare(0, root.size(), root) != 0) return Where::outside;
    // With root "/out", "/outer" shares the prefix but has 'e' where a separator must stand, so it
    // is outside.
    if (path.size() > root.size() && path[root.size()] != '/') return Where::outside;
    if (path.size() > max_path) return Where::too_long;
    // `from` stands on a separator at each turn. For "/out/a//b" it goes 4, 6, 7 and the parts are
    // "a", "" and "b"; the empty one is dropped, as is that of a trailing slash. The root itself
    // leaves `parts` empty.
    for (std::size_t from = root.size(); from < path.size();) {
        const std::size_t to = std::min(path.find('/', from + 1), path.size());
        std::string part = path.substr(from + 1, to - from - 1);
        from = to;
        if (part.empty() || part == ".") continue;
        // The prefix test above compares text alone, so ".." must fail here instead of being
        // resolved.
        check(part != "..", "a path that climbs out of its directory: " + path);
        parts->push_back(std::move(part));
    }
    return Where::inside;
}

// A file gives none, like a missing name, so a walk through a file ends as not found. `dir` itself
// must be a valid index.
std::size_t child(std::size_t dir, const std::string& name) {
    const Node& d = tree().nodes[dir];
    if (!d.directory) return none;
    const auto found = d.children.find(name);
    return found == d.children.end() ? none : found->second;
}

// The node at the components, or none.
std::size_t lookup(const std::vector<std::string>& parts, std::size_t count) {
    // Starts at the root, so a count of 0 gives node 0. Callers pass size() - 1 to get the parent,
    // after ruling out empty parts.
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at != none; ++i) {
        if (parts[i].size() > max_component) return none;
        at = child(at, parts[i]);
    }
    return at;
}

// The caller must know the name is free: an existing entry would be overwritten in the map and its
// node would stay in the totals.
std::size_t add_node(std::size_t dir, const std::string& name, bool directory) {
    Tree& t = tree();
    ++t.totals.entries;
    // The bound is on entries present at one time, since remove_node takes them off again.
    check(t.totals.entries <= t.bounds.entries, std::to_string(t.totals.entries) +
                                                    " files and directories made, past the bound of " +
                                                    std::to_string(t.bounds.entries));
    Node n;
    n.directory = directory;
    // This may move all nodes, so the parent is looked up by index afterwards; a Node reference
    // held across this call would dangle.
    t.nodes.push_back(std::move(n));
    const std::size_t at = t.nodes.size() - 1;
    t.nodes[dir].children[name] = at;
    return at;
}

// The name must exist, which remove_in makes sure of; with none as index the access would run out
// of the vector.
void remove_node(std::size_t dir, const std::string& name) {
    Tree& t = tree();
    const std::size_t at = child(dir, name);
    Node& n = t.nodes[at];
    n.live = false;
    // The whole length leaves the total here. Writes through a handle still open lengthen the
    // node, but grow no longer counts them because `live` is false.
    t.totals.bytes -= n.length;
    --t.totals.entries;
    t.nodes[dir].children.erase(name);
}

// The reference points into Tree::files and holds until new_handle next adds a slot.
OpenFile& open_file(HostFile f) {
    Tree& t = tree();
    const std::intptr_t i = f.handle - file_handle_base;
    check(i >= 0 && static_cast<std::size_t>(i) < t.files.size() && t.files[static_cast<std::size_t>(i)].open,
          "a file handle used that is not open: " + std::to_string(f.handle));
    return t.files[static_cast<std::size_t>(i)];
}

std::size_t open_dir(const HostDir& d) {
    Tree& t = tree();
    const std::intptr_t i = d.handle - dir_handle_base;
    check(i >= 0 && static_cast<std::size_t>(i) < t.dirs.size() && t.dirs[static_cast<std::size_t>(i)].open,
          "a directory handle used that is not open: " + std::to_string(d.handle));
    return t.dirs[static_cast<std::size_t>(i)].node;
}

HostFile new_handle(std::size_t node) {
    Tree& t = tree();
    t.files.push_back({node, 0, true});
    return HostFile{file_handle_base + static_cast<std::intptr_t>(t.files.size() - 1)};
}

HostDir new_dir_handle(std::size_t node, std::string path) {
    Tree& t = tree();
    t.dirs.push_back({node, true});
    HostDir d;
    d.handle = dir_handle_base + static_cast<std::intptr_t>(t.dirs.size() - 1);
    d.path = std::move(path);
    // The closing slash lets callers append a name directly: "/out" is kept as "/out/", and
    // entering "sub" gives "/out/sub/".
    if (!d.path.empty() && d.path.back() != '/') d.path += '/';
    return d;
}

// Expects a name already checked for separators and the like. `*file` is set only on created; a
// directory of that name also counts as exists.
HostCreate create_in(std::size_t dir, const std::string& name, HostFile* file) {
    if (refused(name)) return HostCreate::failed;
    if (child(dir, name) != none) return HostCreate::exists;
    *file = new_handle(add_node(dir, name, false));
    return HostCreate::created;
}

bool remove_in(std::size_t dir, const std::string& name) {
    const std::size_t at = child(dir, name);
    if (at == none || tree().nodes[at].directory) return false;
    remove_node(dir, name);
    return true;
}

HostPathKind kind_of(std::size_t at) {
    if (at == none) return HostPathKind::missing;
    return tree().nodes[at].directory ? HostPathKind::directory : HostPathKind::file;
}

// Only growth past the end counts. At length 100 and position 80, writing 50 bytes moves to 130
// and adds 30 to the total; a seek past the end puts the gap into the count at the next write.
void grow(OpenFile& f, std::uint64_t bytes) {
    Tree& t = tree();
    f.position += bytes;
    Node& n = t.nodes[f.node];
    if (f.position <= n.length) return;
    if (n.live) t.totals.bytes += f.position - n.length;
    n.length = f.position;
    check(t.totals.bytes <= t.bounds.bytes, std::to_string(t.totals.bytes) + " bytes written, past the bound of " +
                                                std::to_string(t.bounds.bytes));
}

[[noreturn]] void made_outside(const char* what, const std::string& path) {
    fuzz_check_failed(std::string(what) + " outside the output directory: " + path);
}

}  // namespace

namespace checked_host {

// Drops all nodes and handles of the run before; call it ahead of any other host function that is
// to see the tree.
void begin(const std::string& root, Bounds bounds) {
    Tree& t = tree();
    // Trailing slashes must go, because locate expects the separator right after the root's text.
    t.root = root;
    while (t.root.size() > 1 && t.root.back() == '/') t.root.pop_back();
    t.bounds = bounds;
    // The root is made without add_node, so it does not count towards the entries.
    t.nodes.assign(1, Node{});
    t.nodes[0].directory = true;
    t.files.clear();
    t.dirs.clear();
    t.totals = {};
}

// Call it once everything is closed: a handle still open fails the run. The tree stays as it is
// until the next begin().
Totals end() {
    const Tree& t = tree();
    for (const OpenFile& f : t.files) check(!f.open, "a file left open at the end of the run");
    for (const OpenDir& d : t.dirs) check(!d.open, "a directory left open at the end of the run");
    return t.totals;
}

}  // namespace checked_host

// ---- The host's functions -------------------------------------------------------

HostPathKind host_path_kind(const std::string& path) {
    std::vector<std::string> parts;
    switch (locate(path, &parts)) {
    case Where::too_long: return HostPathKind::missing;
    case Where::inside: return kind_of(lookup(parts, parts.size()));
    case Where::outside: break;
    }
    // Reached only for paths outside the root, which are read from the real file system. stat
    // follows links, and whatever is not a directory passes for a file.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return HostPathKind::missing;
    return S_ISDIR(st.st_mode) ? HostPathKind::directory : HostPathKind::file;
}

bool host_replaceable_file(const std::string& path) {
    std::vector<std::string> parts;
    switch (locate(path, &parts)) {
    case Where::too_long: return false;
    case Where::inside: return kind_of(lookup(parts, parts.size())) == HostPathKind::file;
    case Where::outside: break;
    }
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts here although host_path_kind calls
    // it missing. The tree holds no links.
    return lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

HostCreate host_create_new_file(const std::string& path, HostFile* file) {
    std::vector<std::string> parts;
    const Where where = locate(path, &parts);
    if (where == Where::outside) made_outside("a file made", path);
    // Empty parts mean the root itself, and would also make size() - 1 below wrap around.
    if (where == Where::too_long || parts.empty()) return HostCreate::failed;
    const std::size_t dir = lookup(parts, parts.size() - 1);
    // Covers a missing parent as well as one that is a file; parents are not made on the way.
    if (kind_of(dir) != HostPathKind::directory) return HostCreate::failed;
    return create_in(dir, parts.back(), file);
}

bool host_remove_file(const std::string& path) {
    std::vector<std::string> parts;
    const Where where = locate(path, &parts);
    if (where == Where::outside) made_outside("a file removed", path);
    if (where == Where::too_long || parts.empty()) return false;
    const std::size_t dir = lookup(parts, parts.size() - 1);
    // If the parent is a file, child finds nothing in it and remove_in returns false.
    return dir != none && remove_in(dir, parts.back());
}

bool host_make_directory(const std::string& path) { return host_make_directories(path); }

bool host_make_directories(const std::string& path) {
    std::vector<std::string> parts;
    const Where where = locate(path, &parts);
    if (where == Where::outside) {
        struct stat st {};
        // A directory that already exists outside is accepted, since nothing has to be made;
        // anything else outside fails the run.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        made_outside("a directory made", path);
    }
    if (where == Where::too_long) return false;
    std::size_t at = 0;
    for (const std::string& part : parts) {
        // locate has already split at separators and dropped or failed the dot names, so what can
        // still fail here is a NUL.
        check_component(part);
        // Directories made for earlier parts remain when a later part is refused.
        if (refused(part)) return false;
        const std::size_t next = child(at, part);
        if (next == none) at = add_node(at, part, true);
        else if (!tree().nodes[next].directory) return false;
        else at = next;
    }
    return true;
}

bool host_open_directory(const std::string& path, HostDir* dir) {
    std::vector<std::string> parts;
    const Where where = locate(path, &parts);
    // Unlike host_make_directories, this fails even for a directory that exists outside.
    if (where == Where::outside) made_outside("a directory opened for writing", path);
    if (where == Where::too_long) return false;
    const std::size_t at = lookup(parts, parts.size());
    if (kind_of(at) != HostPathKind::directory) return false;
    *dir = new_dir_handle(at, path);
    return true;
}

// Makes the directory if it is missing. The parent's handle stays open, and each of the two needs
// its own close.
bool host_enter_directory(const HostDir& parent, const std::string& name, HostDir* dir) {
    const std::size_t at = open_dir(parent);
    check_component(name);
    if (refused(name)) return false;
    std::size_t sub = child(at, name);
    if (sub == none) sub = add_node(at, name, true);
    if (!tree().nodes[sub].directory) return false;
    *dir = new_dir_handle(sub, parent.path + name);
    return true;
}

void host_close_directory(HostDir* dir) {
    // A closed HostDir holds -1, so closing the same object twice does nothing; a copy of it still
    // has the old handle and fails the check.
    if (dir->handle < 0) return;
    // Called for its check alone, before the slot is indexed.
    open_dir(*dir);
    tree().dirs[static_cast<std::size_t>(dir->handle - dir_handle_base)].open = false;
    dir->handle = -1;
}

HostCreate host_create_new_file_in(const HostDir& dir, const std::string& name, HostFile* file) {
    const std::size_t at = open_dir(dir);
    check_component(name);
    return create_in(at, name, file);
}

bool host_remove_file_in(const HostDir& dir, const std::string& name) {
    const std::size_t at = open_dir(dir);
    check_component(name);
    return remove_in(at, name);
}

HostPathKind host_path_kind_in(const HostDir& dir, const std::string& name, HostFileId* id) {
    const std::size_t at = open_dir(dir);
    check_component(name);
    if (name.size() > max_component) return HostPathKind::missing;
    const HostPathKind kind = kind_of(child(at, name));
    // `id` is left untouched for a directory or a missing name. The path joins correctly because
    // dir.path ends in a slash.
    if (id && kind == HostPathKind::file) *id = host_file_id(dir.path + name);
    return kind;
}

bool host_replaceable_file_in(const HostDir& dir, const std::string& name) {
    return host_path_kind_in(dir, name) == HostPathKind::file;
}

bool host_write_file(HostFile file, const void* data, std::size_t bytes) {
    (void)data;
    grow(open_file(file), bytes);
    return true;
}

bool host_seek_file(HostFile file, std::uint64_t offset) {
    // No length changes here; a position past the end takes effect at the next write.
    open_file(file).position = offset;
    return true;
}

bool host_set_open_file_time(HostFile file, std::uint16_t dos_date, std::uint16_t dos_time) {
    // The time is not stored: the handle is checked, and the result says whether the DOS date and
    // time are valid.
    open_file(file);
    return is_valid_dos_date_time(split_dos_date_time(dos_date, dos_time));
}

// The slot stays in the vector marked closed, so a second close of the same handle fails the run.
bool host_close_file(HostFile file) {
    open_file(file).open = false;
    return true;
}

long long host_copy_range(std::FILE* from, std::uint64_t offset, HostFile to, std::size_t bytes) {
    OpenFile& f = open_file(to);
    // The host copies what the image holds from the offset on, no more.
    struct stat st {};
    if (fstat(fileno(from), &st) != 0) return -1;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // With 1000 bytes in the image, offset 900 and 200 asked for, 100 are copied. An offset at or
    // past the end gives 0, which also keeps the unsigned subtraction from wrapping.
    const std::uint64_t n = offset >= length ? 0 : std::min<std::uint64_t>(bytes, length - offset);
    grow(f, n);
    return static_cast<long long>(n);
}

HostFileId host_file_id(const std::string& path) {
    HostFileId id;
    std::vector<std::string> parts;
    const Where where = locate(path, &parts);
    if (where == Where::inside) {
        const std::size_t at = lookup(parts, parts.size());
        if (at != none) {
            id.known = true;
            id.volume = memory_volume;
            // Node indices are not reused within a run, so a file removed and made again under the
            // same name gets a different id.
            id.file = at;
        } else {
            id.full_path = path;
        }
        return id;
    }
    if (where == Where::too_long) {
        id.full_path = path;
        return id;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        id.known = true;
        id.volume = static_cast<std::uint64_t>(st.st_dev);
        id.file = static_cast<std::uint64_t>(st.st_ino);
    } else {
        id.full_path = host_full_path(path);
    }
    return id;
}
