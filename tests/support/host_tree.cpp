/*
 * Walks a host directory into a map keyed by relative path, from which the set of files and the
 * set of directories are then picked.
 */
#include "host_tree.h"

#include <sys/stat.h>

#include "image_builder.h"

namespace fs = std::filesystem;

std::map<std::string, TreeNode> read_tree(const fs::path& root) {
    std::map<std::string, TreeNode> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        TreeNode n;
        n.directory = e.is_directory();
        struct stat st{};
        // lstat does not follow links: a symbolic link gets its own time, though is_directory and
        // is_regular_file judge its target.
        lstat(e.path().c_str(), &st);
        n.mtime = st.st_mtime;
        if (e.is_regular_file()) n.bytes = read_file(e.path().string());
        tree[fs::relative(e.path(), root).string()] = std::move(n);
    }
    return tree;
}

std::set<std::string> files_of(const std::map<std::string, TreeNode>& tree) {
    std::set<std::string> s;
    for (const auto& [p, n] : tree)
        if (!n.directory) s.insert(p);
    return s;
}

std::set<std::string> dirs_of(const std::map<std::string, TreeNode>& tree) {
    std::set<std::string> s;
    for (const auto& [p, n] : tree)
        if (n.directory) s.insert(p);
    return s;
}
