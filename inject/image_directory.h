// The directories of an image that injection writes into: the root
// directory, and subdirectories opened, made and grown on the way, held in
// memory until the image is stored, with what one step (a file, a new
// directory) changed, to give back should it not be completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inject/host_search.h"
#include "inject/long_name_entries.h"

struct Volume;

struct ImageDirectory {
    std::string path;                  // as listings show it: "DRIVERS\NET"; empty for the root
    std::uint16_t first_cluster = 0;   // 0 for the root
    std::vector<std::uint16_t> chain;  // a subdirectory's clusters, in order
    std::vector<std::uint8_t> bytes;   // a subdirectory's entries (the root's are the volume's)
    bool changed = false;              // to be written when the image is stored
    bool asked = false;                // named by the command line: kept when empty
    LongNameCache long_names;          // its long names, for look-ups while files are placed
};

// A DOS date and time for the entries of new directories.
struct DirectoryStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The time of the run, or of SOURCE_DATE_EPOCH where it is set, in local time.
DirectoryStamp run_stamp();

enum class ChildResult { opened, missing, is_a_file, damaged };

class DirectoryTree {
public:
    explicit DirectoryTree(Volume& v);
    DirectoryTree(const DirectoryTree&) = delete;
    DirectoryTree& operator=(const DirectoryTree&) = delete;

    ImageDirectory& root() { return root_; }
    std::vector<std::uint8_t>& entries_of(ImageDirectory& d);
    EntryArea area(ImageDirectory& d);

    // The subdirectory named `name` in `parent` (see find_in_area), read from
    // the image once and kept. `is_a_file` when the name is taken by other
    // than a directory; `damaged` when its chain leaves the data area, runs
    // into itself or its first cluster is none.
    ChildResult open_child(ImageDirectory& parent, const std::string& name, bool long_names, ImageDirectory*& child);
    // Makes the directory `r` describes in `parent` at the placement: its
    // first cluster taken first-fit and cleared, "." and ".." in it.
    // nullptr, with nothing changed, when the volume has no free cluster
    // left for it and the entries the parent must grow by.
    ImageDirectory* make_child(ImageDirectory& parent, FindRecord r, const RootPlacement& place,
                               const DirectoryStamp& stamp);
    // Grows a subdirectory by whole cleared clusters for `entries` more
    // entries; false, with nothing changed, when the volume has too few.
    bool grow(ImageDirectory& d, std::size_t entries);
    // Before `d` changes within a step.
    void touch(ImageDirectory& d);

    // A step: what it changes in the FAT and the directories is given back
    // by roll_back, kept by commit. New clusters of directories reach the
    // image with write_new_clusters (false when the image did not take them).
    void begin();
    bool write_new_clusters();
    void roll_back();
    void commit();

    // Writes every changed subdirectory; the caller stores the FAT and the root.
    void store();

private:
    struct Saved {
        std::vector<std::uint8_t> bytes;
        std::size_t chain_length = 0;
        bool changed = false;
    };
    Volume& v_;
    ImageDirectory root_;
    std::map<std::uint16_t, std::unique_ptr<ImageDirectory>> open_;  // by first cluster
    bool in_step_ = false;
    std::vector<std::uint16_t> fat_before_;
    std::uint32_t free_before_ = 0;
    std::vector<std::uint8_t> root_before_;
    std::map<ImageDirectory*, Saved> saved_;
    std::vector<std::uint16_t> made_;          // first clusters of directories made in the step
    std::vector<std::uint16_t> new_clusters_;  // directory clusters taken in the step

    bool take_clusters(std::size_t count, std::vector<std::uint16_t>& taken);
    // Whether `c` is in the chain of a directory opened from the image.
    bool held_by_directory(std::uint16_t c) const;
    void write_cluster_of(ImageDirectory& d, std::size_t index);
};
