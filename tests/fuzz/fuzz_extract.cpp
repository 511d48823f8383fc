// The extract commands on an image made of the fuzzer's bytes, into an empty
// directory each time. The first byte chooses the command (seed_images.h).
// Beyond what the sanitizers see, each run is checked: nothing made outside
// the output directory, no more bytes and entries than the image bounds, and
// no name the program made that could not be created. The output directory
// is the tree that checked_host keeps in memory: nothing of it reaches the
// disk.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "base/instrumentation.h"
#include "checked_host.h"
#include "fuzz_harness.h"
#include "seed_images.h"
#include "volume/container.h"

void fuzz_target_init() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t option = data[0];
    const std::size_t image_length = size - 1;
    write_scratch_file("image.img", data + 1, image_length);
    // At most four times the volume's length in bytes, and no more files and
    // directories than it holds 32-byte entries. The volume of an ImageDisk
    // or Teledisk file is the disk it decodes to, which may be far larger.
    std::uint64_t volume_length = image_length;
    const std::span<const std::uint8_t> file(data + 1, image_length);
    if (detect_container(file) != ContainerKind::none) {
        static DecodedDisk disk;
        static LinearVolume volume;
        if (decode_container(file, disk) == ContainerResult::ok && lay_out_volume(disk, volume) == ContainerResult::ok)
            volume_length = std::max<std::uint64_t>(volume_length, volume.bytes.size());
    }
    checked_host::begin(scratch_path("out"), {4 * volume_length, volume_length / 32});
    std::string command = (option & extract_option::overwrite) ? "-o" : "-";
    command += (option & extract_option::with_pathnames) ? "x" : "e";
    std::vector<std::string> args = {command, scratch_path("image.img"), scratch_path("out") + "/"};
    if (option & extract_option::long_names) args.push_back("--long-names");
    if (option & extract_option::code_page_866) args.push_back("--codepage=866");
    if (option & extract_option::deleted) args.push_back("--deleted");
    setenv("LC_ALL", (option & extract_option::utf8_locale) ? "C.UTF-8" : "C", 1);
    host_copy_limits.allow_host_copy = (option & extract_option::through_pool) == 0;
    const std::string errors =
        run_kelvane_keeping_errors(args, (option & extract_option::answer_yes) ? std::string(4096, 'y') : "");
    host_copy_limits.allow_host_copy = true;
    setenv("LC_ALL", "C", 1);
    const checked_host::Totals made = checked_host::end();
    check_nothing_outside({"image.img", "errors.txt", "input.txt"});
    check_extraction_errors(errors);
    if (made.refused_names != 0) fuzz_check_failed("a name made longer than the host takes");
    return 0;
}
