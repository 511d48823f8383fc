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

namespace {

constexpr std::uint8_t fill_byte = 0xF6;

}  // namespace

ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path) {
    HostFolderSearch folders;
    return inject_into_image(options, image_path, folders);
}

ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path,
                                 HostFolderSearch& folders) {
    const std::string full_image_path = host_full_path(image_path);
    print_shown("image file : " + printable(full_image_path) + "  ");
    if (options.new_image) create_blank_image(image_path, *options.new_image);

    const OpenedVolume opened =
        open_volume(image_path, VolumeAccess::update, true, [&] { say_waiting_for_lock(image_path); });
    if (opened.fault == OpenFault::not_writable_container) {
        // Refused before anything is written: a container keeps its own
        // records around the sectors, which a write into the volume would
        // have to keep whole.
        std::fputs("\n", stdout);
        error_line("can't inject into %s: %s, convert it to a raw image first\n", printable(image_path).c_str(),
                   image_kind_description(opened.kind));
        return ImageInjection::refused;
    }
    if (!opened.volume) {
        if (opened.fault == OpenFault::not_a_disk_image) std::fputs("this file is not a disk image\n", stdout);
        return ImageInjection::not_a_disk_image;
    }
    Volume& v = *opened.volume;
    print_label_line(v.root.label);
    const std::uint32_t volume_bytes = volume_bytes_of(v.geometry.params);
    std::printf("%lu bytes free\n\n\n", static_cast<unsigned long>(free_bytes(v)));

    const HostFileId image_id = host_file_id(image_path);
    const unsigned long reads_before = folders.folder_reads();
    bool all_stored = true;
    std::vector<std::uint8_t> run_buffer;
    for (const std::string& file_name : options.file_names) {
        const std::string folder = directory_part(file_name);
        FindRecord record;
        bool found = find_first_host(folders, file_name, false, record);
        // A name that finds no file, or lies in a directory that cannot be
        // read, is named: a run that stores nothing of it is no success.
        if (!found) {
            error_line("can't read %s\n", printable(file_name).c_str());
            all_stored = false;
        }
        for (; found; found = find_next_host(record)) {
            // The image is never injected into itself, however it is spelled.
            // The search tells most hosts' files apart already.
            const HostFileId id = record.id.known ? record.id : host_file_id(folder + record.host_name);
            if (host_same_file(id, image_id)) continue;
            const InjectResult result = inject_file(v, run_buffer, record, folder, options.long_names);
            if (result == InjectResult::not_stored) all_stored = false;
            if (result == InjectResult::image_failed) {
                // The files before it are in the image and were reported so.
                store_fat(v);
                store_root_dir(v);
                fail_image_io();
            }
        }
    }
    host_search_counts.folder_reads += folders.folder_reads() - reads_before;

    // The image file is grown before the FAT and the root directory are
    // stored, and cut back to where it ended should the host not take it all.
    const long long source_length = v.source->length();
    if (source_length < 0) fail_image_io();
    const auto length = static_cast<std::uint32_t>(source_length);
    bool grown = true;
    if (length < volume_bytes) {
        std::uint32_t target = volume_bytes;
        if (options.truncate_image) {
            const std::uint32_t cylinder = v.geometry.cylinder_bytes;
            // A volume without a cylinder size cannot be rounded to one.
            target = cylinder ? (length + cylinder - 1) / cylinder * cylinder : volume_bytes;
            // The last cylinder may be cut short by the end of the volume.
            target = std::min(target, volume_bytes);
        }
        if (target > length && !v.source->append(fill_byte, target - length)) {
            std::fputs("Disk full !\n", stdout);
            v.source->cut(static_cast<std::uint64_t>(source_length));
            grown = false;
        }
    }
    store_fat(v);
    store_root_dir(v);
    return grown && all_stored ? ImageInjection::done : ImageInjection::incomplete;
}
