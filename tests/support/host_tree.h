// A host directory tree as the tests compare it: every path below a root,
// what it is, its bytes and its modification time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

struct TreeNode {
    bool directory = false;
    std::vector<std::uint8_t> bytes;
    std::time_t mtime = 0;
};

// Every path below `root`, relative to it; empty when there is no `root`.
std::map<std::string, TreeNode> read_tree(const std::filesystem::path& root);

std::set<std::string> files_of(const std::map<std::string, TreeNode>& tree);
std::set<std::string> dirs_of(const std::map<std::string, TreeNode>& tree);
