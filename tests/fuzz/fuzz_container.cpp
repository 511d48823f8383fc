// The ImageDisk and Teledisk decoders and the lay-out on the fuzzer's bytes,
// tried as both containers whatever the signature says.
#include "fuzz_harness.h"
#include "volume/container.h"

void fuzz_target_init() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    // Kept from one input to the next, as the decoders and the lay-out allow:
    // their buffers (up to megabytes) are then not taken afresh each time.
    // One disk for each decoder, so that one does not free what the other
    // keeps.
    static DecodedDisk by_signature, as_imagedisk, as_teledisk;
    static LinearVolume volume;
    const ContainerKind kind = detect_container(file);
    if (decode_container(file, by_signature) == ContainerResult::ok) {
        lay_out_volume(by_signature, volume);
    }
    // The decoders that the signature did not choose; the one it chose ran
    // just above.
    if (kind != ContainerKind::imagedisk && decode_imagedisk(file, as_imagedisk) == ContainerResult::ok) {
        lay_out_volume(as_imagedisk, volume);
    }
    if (kind != ContainerKind::teledisk && decode_teledisk(file, as_teledisk) == ContainerResult::ok) {
        lay_out_volume(as_teledisk, volume);
    }
    return 0;
}
