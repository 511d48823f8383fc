// The depth-first walk of an image's tree that prints the listing and, in the
// extract modes, extracts the selected files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "extract/deleted.h"
#include "extract/entry.h"
#include "extract/entry_name.h"
#include "extract/extract_file.h"
#include "extract/host_names.h"
#include "extract/json_records.h"
#include "extract/outdir.h"
#include "extract/walked_clusters.h"
#include "platform/host.h"

struct Volume;

// What a run keeps from one image to the next.
struct RunProgress {
    // The image files of the run, and which of them is being walked:
    // extraction never writes over any of them.
    std::vector<HostFileId> images;
    std::size_t walked = 0;
    // Which of the run's patterns has selected a file, by either name.
    std::vector<bool> selected;
    // With --image-dirs: the image folders made so far.
    HostNames image_folders;
    // With --json, where the records go.
    JsonCatalogue* catalogue = nullptr;

    explicit RunProgress(const RunOptions& options) : selected(options.patterns.size()) {}
};

// The walk goes no deeper than this many levels of subdirectories.
inline constexpr int max_walk_depth = 64;

// One walk of the open image's tree.
class ImageWalk {
public:
    ImageWalk(Volume& volume, const RunOptions& options, RunProgress& progress);

    // With --image-dirs: the files go below a folder named after the image
    // file `image_path`, without its extension.
    void use_image_folder(const std::string& image_path);

    // False when a file or directory of the image could not be created on
    // the host (each said on standard error).
    bool walk_root();
    // `deleted`: the directory is a deleted one, and every entry in it too.
    void walk_directory(const std::uint8_t* entries, std::uint32_t length, bool deleted = false);

    std::uint32_t listed_bytes() const { return listed_bytes_; }
    std::uint32_t listed_files() const { return listed_files_; }

private:
    // Each counts what the file or directory adds to the image's extraction;
    // false, said once with `shown`, past either bound.
    bool within_extract_bound(const EntryInfo& e, const std::string& shown);
    bool within_entry_bound(const std::string& shown);
    // The entry's host name in the host directory `dir`, cut to fit the host.
    std::string fitted_host_name(const EntryName& name, const std::string& shown, const std::string& dir);
    void print_listing_line(const EntryInfo& e, const EntryName& name, const char* middle, std::size_t middle_length,
                            const std::optional<std::vector<std::string>>* digests = nullptr);
    // Extracts a selected file; the host path written, or none. `hashes`,
    // where given, takes the contents as they are read (`hashed` says so).
    std::optional<std::string> extract_selected(const EntryInfo& e, const EntryName& name, const std::string& shown,
                                                FileHashes* hashes, bool* hashed);
    // The digests of the file, read without writing where extraction did
    // not read it; none past the image's bound.
    std::optional<std::vector<std::string>> digests_of(const EntryInfo& e, const std::string& shown, bool hashed);
    void json_entry(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw, bool directory,
                    const std::optional<std::string>& host_path, const std::vector<std::string>* digests);
    // `raw` is the entry as stored, for the records.
    void handle_file(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw);
    void handle_subdirectory(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw);
    // A deleted entry `index` of the directory: its name recovered, then
    // handled as a file or a directory.
    void handle_deleted_entry(const std::uint8_t* entries, std::uint32_t index);
    std::vector<std::uint8_t> read_deleted_directory(const EntryInfo& e, const std::string& shown);
    const FreeClusters& free_clusters();

    Volume& volume_;
    const RunOptions& options_;
    RunProgress& progress_;
    OutputTree output_;
    ExtractPool pool_;
    // The image path of the directory being walked as the output shows it:
    // the shown names each followed by a backslash; empty for the root. And
    // how many characters it takes in the listing's column.
    std::string shown_prefix_;
    std::size_t prefix_width_ = 0;
    std::uint32_t listed_bytes_ = 0;
    std::uint32_t listed_files_ = 0;
    // First clusters of the directories from the root down to the one being
    // walked, and of every directory walked in this image: a damaged image
    // may point a subdirectory back at either, which would make the walk
    // endless.
    std::vector<std::uint16_t> walk_path_;
    WalkedClusters walked_;
    // With --deleted: the clusters free now, found when first needed.
    FreeClusters free_;
    // The host files of one image add up to at most four times the volume's
    // size. No real disk comes near it; a damaged one whose entries share one
    // chain, or claim sizes no floppy holds, would otherwise fill the host's
    // disk. Kept with it: whether a file or directory of the image could not
    // be created, which the run's exit code tells at the end.
    std::uint64_t bound_ = 0;
    std::uint64_t extracted_bytes_ = 0;
    // Directories and empty files cost the host too: no more of them than
    // the image file has 32-byte entries.
    std::uint64_t entry_bound_ = 0;
    std::uint64_t entries_made_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
    // The line is built whole and handed on in one piece; its storage is
    // kept from line to line.
    std::string listing_line_;
    // With --json: the image path of the directory being walked, its 8.3
    // names and, with --long-names, its listed names, each followed by '/'.
    std::string json_prefix_;
    std::string json_long_prefix_;
    // With --hash: the digests, and how many bytes they have read of the
    // image, bounded as extraction is.
    std::unique_ptr<FileHashes> hashes_;
    std::uint64_t hashed_bytes_ = 0;
    bool hash_stopped_ = false;
};
