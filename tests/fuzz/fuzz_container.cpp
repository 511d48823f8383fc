// The ImageDisk and Teledisk decoders and the lay-out on the fuzzer's bytes,
// tried as both containers whatever the signature says.
#include "fuzz_harness.h"
#include "volume/container.h"

void fuzz_target_init() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    DecodedDisk disk;
    LinearVolume volume;
    if (decode_container(file, disk) == ContainerResult::ok) {
        lay_out_volume(disk, volume);
    }
    if (decode_imagedisk(file, disk) == ContainerResult::ok) {
        lay_out_volume(disk, volume);
    }
    if (decode_teledisk(file, disk) == ContainerResult::ok) {
        lay_out_volume(disk, volume);
    }
    return 0;
}
