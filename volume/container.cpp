// What both container decoders share: the detector, the lookup by ID and the
// linear lay-out.
#include "volume/container.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "volume/container_reader.h"

namespace {

// Identifies a disk image by its leading bytes, passes ImageDisk and Teledisk files to their
// decoders, and turns a decoded sector list into one flat byte array. Data goes from
// decode_container, which fills a DecodedDisk, to lay_out_volume, which works in a fixed order:
// the dimensions first, then the sector bytes with a status per position, then the fault list
// drawn from those statuses. The later steps index by the dimensions the first one set. The wider
// image detection asks the container detector first and then tries signatures of formats that are
// named but not decoded.
constexpr char imagedisk_signature[] = "IMD ";
constexpr std::size_t imagedisk_signature_length = 4;
constexpr std::size_t teledisk_header_bytes = 12;

}  // namespace

namespace {

bool is_teledisk_header(std::span<const std::uint8_t> file) {
    // Must come first: the code below reads up to file[11] and takes the first ten bytes as a
    // span.
    if (file.size() < teledisk_header_bytes) {
        return false;
    }
    const bool plain = file[0] == 'T' && file[1] == 'D';
    const bool advanced = file[0] == 't' && file[1] == 'd';
    if (!plain && !advanced) {
        return false;
    }
    // The check value is stored low byte first, so bytes 0x34 0x12 give 0x1234. It covers the ten
    // bytes before it, not itself. Two letters alone could easily start some other file, so the
    // match decides.
    const std::uint16_t stored = static_cast<std::uint16_t>(file[10] | (file[11] << 8));
    return teledisk_check_value(file.first(10)) == stored;
}

}  // namespace

// The length is tested before the compare, so a file shorter than the signature is simply not
// ImageDisk. The compare covers four bytes and leaves out the literal's closing zero.
ContainerKind detect_container(std::span<const std::uint8_t> file) {
    if (file.size() >= imagedisk_signature_length &&
        std::memcmp(file.data(), imagedisk_signature, imagedisk_signature_length) == 0) {
        return ContainerKind::imagedisk;
    }
    if (is_teledisk_header(file)) {
        return ContainerKind::teledisk;
    }
    return ContainerKind::none;
}

ContainerResult decode_container(std::span<const std::uint8_t> file, DecodedDisk& disk) {
    switch (detect_container(file)) {
        case ContainerKind::imagedisk: return decode_imagedisk(file, disk);
        case ContainerKind::teledisk: return decode_teledisk(file, disk);
        case ContainerKind::none: break;
    }
    return ContainerResult::bad_signature;
}

// Linear search in stored order. When a sector number occurs twice on a track, the first record is
// returned whatever its status, even missing. The pointer goes into `sectors` and lasts only until
// that vector changes; null means no such sector.
const DiskSector* DecodedDisk::find(std::uint8_t cylinder, std::uint8_t head, std::uint8_t number) const {
    for (const DiskSector& s : sectors) {
        if (s.cylinder == cylinder && s.head == head && s.number == number) {
            return &s;
        }
    }
    return nullptr;
}

namespace {

// The track the geometry is taken from: cylinder 0 head 0, or the first one
// stored.
std::pair<std::uint8_t, std::uint8_t> model_track(const DecodedDisk& disk) {
    // Needs at least one sector, since front() on an empty vector is undefined; lay_out_volume
    // returns before this for an empty disk.
    for (const DiskSector& s : disk.sectors) {
        if (s.cylinder == 0 && s.head == 0) {
            return {0, 0};
        }
    }
    return {disk.sectors.front().cylinder, disk.sectors.front().head};
}

void take_geometry(const DecodedDisk& disk, LinearVolume& volume, std::uint8_t& first_number) {
    const auto [cylinder, head] = model_track(disk);
    // Starting at 0xFF together with the <= below lets a track whose only sector is number 255
    // still set the size. If the lowest number occurs twice, the later record's size counts.
    std::uint8_t lowest = 0xFF;
    std::uint8_t highest = 0;
    std::uint32_t size = 0;
    for (const DiskSector& s : disk.sectors) {
        if (s.cylinder == cylinder && s.head == head) {
            if (s.number <= lowest) {
                lowest = s.number;
                size = s.size;
            }
            highest = std::max(highest, s.number);
        }
    }
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    // Unlike the sector range, these come from every track: the highest cylinder and head plus
    // one, so cylinder 79 gives 80. This keeps each sector's cylinder and head within the volume.
    for (const DiskSector& s : disk.sectors) {
        cylinders = std::max<std::uint32_t>(cylinders, s.cylinder + 1u);
        heads = std::max<std::uint32_t>(heads, s.head + 1u);
    }
    first_number = lowest;
    volume.sector_size = size;
    // Counts the span of numbers, not the sectors present: 1, 3 and 5 give five positions, of
    // which 2 and 4 stay missing.
    volume.sectors_per_track = highest - lowest + 1u;
    volume.heads = heads;
    volume.cylinders = cylinders;
}

std::uint32_t linear_index(const LinearVolume& v, const DiskSector& s, std::uint8_t first_number) {
    // With 2 heads, 9 sectors per track and numbers from 1, cylinder 1 head 0 sector 3 gives (1 *
    // 2 + 0) * 9 + 2 = 20. The caller must have checked the sector number against the track's
    // range.
    return (s.cylinder * v.heads + s.head) * v.sectors_per_track + (s.number - first_number);
}

// Every position starts as missing; each sector found clears or replaces its
// mark.
void place_sectors(const DecodedDisk& disk, LinearVolume& v, std::uint8_t first_number,
                   std::vector<SectorStatus>& status) {
    for (const DiskSector& s : disk.sectors) {
        // Keeps the index inside the status table and makes each copy exactly one position long.
        // The lower bound is tested first, so the difference compared next is not negative.
        if (s.number < first_number || s.number - first_number >= static_cast<int>(v.sectors_per_track) ||
            s.size != v.sector_size) {
            continue;
        }
        const std::uint32_t index = linear_index(v, s, first_number);
        // A sector read with an error counts as readable here: it takes the position, and later
        // copies are skipped. A missing record leaves the position open for a later copy.
        if (status[index] != SectorStatus::missing || s.status == SectorStatus::missing) {
            continue;  // the first readable copy of a sector number wins
        }
        const auto to = v.bytes.begin() + static_cast<std::ptrdiff_t>(index) * v.sector_size;
        // A filled sector has no bytes in the disk's data buffer, so bytes() must not be asked for
        // it.
        if (s.filled) {
            std::fill_n(to, s.size, s.fill);
        } else {
            const std::span<const std::uint8_t> from = disk.bytes(s);
            std::copy(from.begin(), from.end(), to);
        }
        // A deleted-data mark becomes ok, since its bytes are good; such a sector is therefore not
        // listed as a fault.
        status[index] = s.status == SectorStatus::data_error ? SectorStatus::data_error : SectorStatus::ok;
    }
}

void list_faults(LinearVolume& v, std::uint8_t first_number, const std::vector<SectorStatus>& status) {
    for (std::uint32_t index = 0; index < status.size(); ++index) {
        if (status[index] == SectorStatus::ok) {
            continue;
        }
        LinearFault fault;
        fault.sector_index = index;
        // Undoes linear_index: index 20 with 9 sectors, 2 heads and numbers from 1 gives number 1
        // + 2 = 3, head 2 % 2 = 0 and cylinder 2 / 2 = 1.
        fault.number = static_cast<std::uint8_t>(first_number + index % v.sectors_per_track);
        fault.head = static_cast<std::uint8_t>(index / v.sectors_per_track % v.heads);
        fault.cylinder = static_cast<std::uint8_t>(index / v.sectors_per_track / v.heads);
        fault.status = status[index];
        v.faults.push_back(fault);
    }
}

}  // namespace

ContainerResult lay_out_volume(const DecodedDisk& disk, LinearVolume& volume) {
    // The buffer of a volume laid out before is kept: one laid out after
    // another then takes no fresh megabytes from the allocator.
    std::vector<std::uint8_t> buffer = std::move(volume.bytes);
    // The buffer has to be moved out before this reset, which would otherwise drop it. clear()
    // keeps the capacity, and the assign below reuses it.
    volume = LinearVolume{};
    buffer.clear();
    volume.bytes = std::move(buffer);
    if (disk.sectors.empty()) {
        return ContainerResult::no_sectors;
    }
    std::uint8_t first_number = 0;
    take_geometry(disk, volume, first_number);
    // Widened before multiplying: 256 cylinders, 256 heads and 256 sectors of 512 bytes make 2^33
    // bytes, which would wrap to 0 in 32 bits and pass the limit.
    const std::uint64_t sectors =
        static_cast<std::uint64_t>(volume.cylinders) * volume.heads * volume.sectors_per_track;
    // A zero sector size would make the product 0 whatever the sector count. With it refused, the
    // limit bounds the status table as well as the bytes. On this return the dimensions are
    // already set while `bytes` is empty.
    if (volume.sector_size == 0 || sectors * volume.sector_size > max_decoded_bytes) {
        return ContainerResult::too_large;
    }
    volume.bytes.assign(static_cast<std::size_t>(sectors) * volume.sector_size, 0);
    std::vector<SectorStatus> status(static_cast<std::size_t>(sectors), SectorStatus::missing);
    place_sectors(disk, volume, first_number, status);
    list_faults(volume, first_number, status);
    return ContainerResult::ok;
}

const char* describe(ContainerResult result) {
    switch (result) {
        case ContainerResult::ok: return "no fault";
        case ContainerResult::truncated: return "a record runs past the end of the file";
        case ContainerResult::bad_signature: return "the file does not start with the container's signature";
        case ContainerResult::bad_header_check: return "a header's check value does not match it";
        case ContainerResult::bad_mode: return "a track has an unknown recording mode";
        case ContainerResult::bad_head: return "a track names a head other than 0 or 1";
        case ContainerResult::bad_size_code: return "a sector has an unknown size code";
        case ContainerResult::bad_sector_record: return "a sector record has an unknown type";
        case ContainerResult::bad_encoding: return "a sector's data does not decode to its size";
        case ContainerResult::duplicate_track: return "a track is stored twice";
        case ContainerResult::too_large: return "the decoded disk is larger than any floppy";
        case ContainerResult::no_sectors: return "the file holds no sectors";
        case ContainerResult::advanced_compression: return "Teledisk advanced compression is not supported";
    }
    return "unknown fault";
}

namespace {

// The length comes from strlen, so a signature must not contain a zero byte. A file too short for
// it does not match.
bool starts_with_bytes(std::span<const std::uint8_t> file, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    return file.size() >= at + length && std::memcmp(file.data() + at, text, length) == 0;
}

// CPCEMU's disk files (which libdsk writes as "dsk" and "edsk"), libdsk's
// own block store, a dynamic Virtual PC disk (a fixed one is the volume with
// a footer behind it) and a VirtualBox disk, whose signature follows its
// text banner.
constexpr char cpc_dsk_signature[] = "MV - CPC";
constexpr char cpc_edsk_signature[] = "EXTENDED CPC DSK";
constexpr char ldbs_signature[] = "LBS\x01";
constexpr char vpc_signature[] = "conectix";
constexpr std::size_t vdi_signature_at = 0x40;
constexpr char vdi_signature[] = "\x7F\x10\xDA\xBE";

// Apple DiskCopy 4.2: a Pascal string of up to 63 characters first, the
// header's last word 0x0100.
constexpr std::size_t diskcopy_name_length = 0;
// The word is stored high byte first, 0x01 then 0x00, in the last two of the header's 84 bytes.
constexpr std::size_t diskcopy_private_word = 82;

}  // namespace

bool diskcopy_header(std::span<const std::uint8_t> start) {
    return start.size() >= diskcopy_header_bytes && start[diskcopy_name_length] <= 63 &&
           start[diskcopy_private_word] == 0x01 && start[diskcopy_private_word + 1] == 0x00;
}

// The DiskCopy test comes last because it is the loosest: a length byte and one word. Raw means
// that nothing matched, not that a volume was found.
ImageKind detect_image_kind(std::span<const std::uint8_t> start) {
    switch (detect_container(start)) {
        case ContainerKind::imagedisk: return ImageKind::imd;
        case ContainerKind::teledisk: return ImageKind::td0;
        case ContainerKind::none: break;
    }
    if (starts_with_bytes(start, 0, cpc_dsk_signature)) return ImageKind::cpc_dsk;
    if (starts_with_bytes(start, 0, cpc_edsk_signature)) return ImageKind::cpc_edsk;
    if (starts_with_bytes(start, 0, ldbs_signature)) return ImageKind::ldbs;
    if (starts_with_bytes(start, 0, vpc_signature)) return ImageKind::vpc;
    if (starts_with_bytes(start, vdi_signature_at, vdi_signature)) return ImageKind::vdi;
    // Its data is followed by check values of the whole disk, which a write
    // would leave wrong.
    if (diskcopy_header(start)) return ImageKind::diskcopy;
    return ImageKind::raw;
}

const char* image_kind_name(ImageKind kind) {
    switch (kind) {
        case ImageKind::raw: return "raw";
        case ImageKind::imd: return "imd";
        case ImageKind::td0: return "td0";
        case ImageKind::cpc_dsk: return "dsk";
        case ImageKind::cpc_edsk: return "edsk";
        case ImageKind::ldbs: return "ldbs";
        case ImageKind::vpc: return "vpc";
        case ImageKind::vdi: return "vdi";
        case ImageKind::diskcopy: return "dc42";
    }
    return "raw";
}

// Each phrase brings its own article, so a message can insert it as it stands.
const char* image_kind_description(ImageKind kind) {
    switch (kind) {
        case ImageKind::raw: return "a raw image";
        case ImageKind::imd: return "an ImageDisk file";
        case ImageKind::td0: return "a Teledisk file";
        case ImageKind::cpc_dsk: return "a CPCEMU disk file";
        case ImageKind::cpc_edsk: return "an extended CPCEMU disk file";
        case ImageKind::ldbs: return "a LibDsk block store";
        case ImageKind::vpc: return "a Virtual PC disk";
        case ImageKind::vdi: return "a VirtualBox disk";
        case ImageKind::diskcopy: return "an Apple DiskCopy file";
    }
    return "a raw image";
}
