#include "inject/inject_image.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/text.h"
#include "inject/host_search.h"
#include "inject/inject_file.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

std::vector<std::string> file_specs;
bool create_image = false;
DiskType selected_disk_type{};

namespace {

constexpr std::uint8_t fill_byte = 0xF6;

// Grows the image file from `length` to `target` volume bytes with the fill
// byte. False when the host could not take it all.
bool grow_image(std::uint32_t length, std::uint32_t target) {
    std::vector<std::uint8_t> fill(32768, fill_byte);
    if (std::fseek(image_volume.image_file, 0, SEEK_END) != 0) return false;
    for (std::uint32_t left = target - length; left > 0;) {
        const std::size_t block = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(fill.size()));
        ++image_io_counts.writes;
        if (std::fwrite(fill.data(), 1, block, image_volume.image_file) != block) return false;
        left -= static_cast<std::uint32_t>(block);
    }
    return std::fflush(image_volume.image_file) == 0;
}

}  // namespace

int inject_into_image(const std::string& image_path, bool truncate_image) {
    HostFolderSearch folders;
    return inject_into_image(image_path, truncate_image, folders);
}

int inject_into_image(const std::string& image_path, bool truncate_image, HostFolderSearch& folders) {
    const std::string full_image_path = host_full_path(image_path);
    print_shown("image file : " + printable(full_image_path) + "  ");
    if (create_image) create_blank_image(image_path, selected_disk_type);

    const ImageVolumeScope image_scope;
    if (!open_image(image_path, true)) return 0;
    const std::uint32_t volume_bytes = image_volume.params.total_sectors * 512u;
    std::printf("%lu bytes free\n\n\n", static_cast<unsigned long>(free_bytes()));

    const HostFileId image_id = host_file_id(image_path);
    const unsigned long reads_before = folders.folder_reads();
    bool all_stored = true;
    for (const std::string& file_name : file_specs) {
        const std::string folder = directory_part(file_name);
        FindRecord record;
        int more = find_first_host(folders, file_name, 0x21, record);
        // A name that finds no file, or lies in a directory that cannot be
        // read, is named: a run that stores nothing of it is no success.
        if (more != 0) {
            error_line("can't read %s\n", printable(file_name).c_str());
            all_stored = false;
        }
        for (; more == 0; more = find_next_host(record)) {
            // The image is never injected into itself, however it is spelled.
            // The search tells most hosts' files apart already.
            const HostFileId id = record.id.known ? record.id : host_file_id(folder + record.host_name);
            if (host_same_file(id, image_id)) continue;
            const InjectResult result = inject_file(record, folder);
            if (result == InjectResult::not_stored) all_stored = false;
            if (result == InjectResult::image_failed) {
                // The files before it are in the image and were reported so.
                store_fat();
                store_root_dir();
                fail_image_io();
            }
        }
    }
    host_search_counts.folder_reads += folders.folder_reads() - reads_before;

    // The image file is grown before the FAT and the root directory are
    // stored, and cut back to where it ended should the host not take it all.
    const long long file_length = host_file_length(image_volume.image_file);
    if (file_length < 0) fail_image_io();
    const std::uint32_t length = static_cast<std::uint32_t>(file_length) - image_volume.header_offset;
    bool grown = true;
    if (length < volume_bytes) {
        std::uint32_t target = volume_bytes;
        if (truncate_image) {
            const std::uint32_t cylinder = image_volume.cylinder_bytes;
            // A volume without a cylinder size cannot be rounded to one.
            target = cylinder ? (length + cylinder - 1) / cylinder * cylinder : volume_bytes;
            // The last cylinder may be cut short by the end of the volume.
            target = std::min(target, volume_bytes);
        }
        if (target > length && !grow_image(length, target)) {
            std::fputs("Disk full !\n", stdout);
            host_cut_file(image_volume.image_file, static_cast<std::uint64_t>(file_length));
            grown = false;
        }
    }
    store_fat();
    store_root_dir();
    return grown && all_stored ? 1 : -1;
}

void reset_inject_settings() {
    file_specs = {};
    create_image = false;
    selected_disk_type = DiskType{};
}
