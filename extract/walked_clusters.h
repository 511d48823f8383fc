// The clusters of every directory chain walked in one image. Directories of
// a damaged image may share clusters, start inside each other's chains or
// run into one another: each cluster is walked once, so that the walk of one
// image reads no more directory entries than the image holds.
#pragma once

#include <cstdint>
#include <vector>

class WalkedClusters {
public:
    // Forgets every cluster; room for clusters below `count`.
    void reset(std::size_t count) { walked_.assign(count, false); }
    void clear() { walked_ = {}; }
    bool contains(std::uint16_t cluster) const { return cluster < walked_.size() && walked_[cluster]; }
    // Marks the cluster; false when it was walked already.
    bool take(std::uint16_t cluster) {
        if (cluster >= walked_.size() || walked_[cluster]) return false;
        walked_[cluster] = true;
        return true;
    }

private:
    std::vector<bool> walked_;
};
