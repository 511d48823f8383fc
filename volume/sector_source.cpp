// The flat image file as a sector source.
#include "volume/sector_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/instrumentation.h"
#include "base/messages.h"
#include "platform/host_text.h"

std::unique_ptr<FlatFileSource> FlatFileSource::open(const std::string& path, bool for_update,
                                                     const std::function<void()>& before_waiting) {
    FileHandle file(host_open_file(path, for_update ? "r+b" : "rb"));
    if (!file) return nullptr;
    lock_image_file(file.get(), for_update ? HostLock::exclusive : HostLock::shared, before_waiting);
    return std::make_unique<FlatFileSource>(std::move(file));
}

void lock_image_file(std::FILE* file, HostLock kind, const std::function<void()>& before_waiting) {
    if (host_try_lock_file(file, kind) != HostLockTry::busy) return;
    if (before_waiting) before_waiting();
    host_wait_lock_file(file, kind);
}

bool FlatFileSource::read_start(std::size_t bytes, std::span<const std::uint8_t>* got) {
    if (start_asked_ != 0 && bytes <= start_asked_) {
        *got = {start_.get(), std::min(bytes, start_held_)};
        stream_at_ = stream_at_ && at_ == got->size();
        at_ = got->size();
        return true;
    }
    std::FILE* f = file_.get();
    // Unbuffered, so that each transfer the program asks for is one request.
    std::setvbuf(f, nullptr, _IONBF, 0);
    stream_at_ = false;
    // Read where it is kept: what looks for the boot sector and what tells
    // the kind of file look at these bytes without a copy.
    start_ = allocating([&] { return std::make_unique_for_overwrite<std::uint8_t[]>(bytes); });
    // One request without a seek first where the host has one; a short
    // read there is the end of a short file or a failed read, which the
    // file's length tells apart.
    std::size_t n = 0;
    bool whole = false;
    if (host_read_at(f, 0, start_.get(), bytes, &n)) {
        whole = n == bytes || host_file_length(f) == static_cast<long long>(n);
    } else {
        if (std::fseek(f, 0, SEEK_SET) != 0) return false;
        n = std::fread(start_.get(), 1, bytes, f);
        stream_at_ = true;
        whole = n == bytes || std::feof(f);
    }
    ++image_io_counts.reads;
    at_ = n;
    start_held_ = whole ? n : 0;
    start_asked_ = whole ? bytes : 0;
    *got = {start_.get(), n};
    return whole;
}

bool FlatFileSource::seek(std::uint32_t position) {
    ++image_io_counts.seeks;
    const std::uint64_t target = std::uint64_t{header_offset_} + position;
    stream_at_ = stream_at_ && target == at_;
    at_ = target;
    return true;
}

bool FlatFileSource::place_stream() {
    if (stream_at_) return true;
    if (std::fseek(file_.get(), static_cast<long>(at_), SEEK_SET) != 0) return false;
    stream_at_ = true;
    return true;
}

std::size_t FlatFileSource::read(void* dest, std::size_t size, std::size_t count) {
    const std::size_t bytes = size * count;
    if (at_ + bytes <= start_held_) {
        // Held since the first read, and kept the same as the file since.
        std::memcpy(dest, start_.get() + at_, bytes);
        at_ += bytes;
        stream_at_ = false;
        return count;
    }
    ++image_io_counts.reads;
    std::size_t got = 0;
    if (stream_at_ || !host_read_at(file_.get(), at_, dest, bytes, &got)) {
        if (!place_stream()) return 0;
        got = std::fread(dest, 1, bytes, file_.get());
    }
    at_ += got;
    return got / size;
}

std::size_t FlatFileSource::write(const void* src, std::size_t size, std::size_t count) {
    ++image_io_counts.writes;
    if (!place_stream()) return 0;
    const std::size_t bytes = size * count;
    const std::size_t put = std::fwrite(src, 1, bytes, file_.get());
    if (at_ < start_held_)
        std::memcpy(start_.get() + at_, src, std::min<std::uint64_t>(put, start_held_ - at_));
    at_ += put;
    if (put != bytes) length_ = -1;
    else if (length_ >= 0) length_ = std::max(length_, static_cast<long long>(at_));
    return put / size;
}

bool FlatFileSource::flush() { return std::fflush(file_.get()) == 0; }

long long FlatFileSource::length() {
    if (length_ < 0) length_ = host_file_length(file_.get());
    return length_ < 0 ? length_ : length_ - header_offset_;
}

bool FlatFileSource::append(std::uint8_t fill, std::uint64_t bytes) {
    std::FILE* f = file_.get();
    if (length() < 0) return false;
    const auto end = static_cast<std::uint64_t>(length_);
    length_ = -1;  // known again only once it is all there
    const HostFill filled = host_fill_at(f, end, fill, bytes);
    if (filled != HostFill::not_offered) {
        ++image_io_counts.writes;
        if (filled == HostFill::failed) return false;
    } else {
        std::vector<std::uint8_t> block(32768, fill);
        // The stream goes to the end, which no position noted here tells.
        stream_at_ = false;
        if (std::fseek(f, 0, SEEK_END) != 0) return false;
        for (std::uint64_t left = bytes; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            ++image_io_counts.writes;
            if (std::fwrite(block.data(), 1, n, f) != n) return false;
            left -= n;
        }
        if (!flush()) return false;
    }
    const std::uint64_t new_end = end + bytes;
    length_ = static_cast<long long>(new_end);
    return true;
}

bool FlatFileSource::cut(std::uint64_t length) {
    stream_at_ = false;
    const std::uint64_t to = length + header_offset_;
    const bool cut = host_cut_file(file_.get(), to);
    length_ = cut ? static_cast<long long>(to) : -1;
    // What was held past the end is gone, whether or not the cut took.
    start_held_ = static_cast<std::size_t>(std::min<std::uint64_t>(start_held_, to));
    return cut;
}

long long FlatFileSource::copy_to(HostFile to, std::uint64_t position, std::size_t bytes) {
    return host_copy_range(file_.get(), position + header_offset_, to, bytes);
}

// ---- A container decoded in memory --------------------------------------------

namespace {

constexpr std::size_t boot_search_reach = 516;  // a boot sector and the FAT bytes after it

}  // namespace

ContainerSource::ContainerSource(LinearVolume volume, ImageKind kind, std::string shown)
    : volume_(std::move(volume)), kind_(kind), shown_(std::move(shown)), warned_(volume_.faults.size(), false) {
    sector_size_ = static_cast<std::uint16_t>(volume_.sector_size);
}

std::size_t ContainerSource::readable_from(std::uint64_t from, std::size_t bytes) {
    missing_ = nullptr;
    const std::uint64_t size = volume_.sector_size;
    if (from >= volume_.bytes.size()) return 0;
    bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, volume_.bytes.size() - from));
    if (bytes == 0) return 0;
    const std::uint64_t first = from / size;
    const std::uint64_t last = (from + bytes - 1) / size;
    auto at = std::lower_bound(volume_.faults.begin(), volume_.faults.end(), first,
                               [](const LinearFault& f, std::uint64_t index) { return f.sector_index < index; });
    for (; at != volume_.faults.end() && at->sector_index <= last; ++at) {
        if (at->status == SectorStatus::missing) {
            missing_ = &*at;
            return static_cast<std::size_t>(std::max(from, at->sector_index * size) - from);
        }
        const auto k = static_cast<std::size_t>(at - volume_.faults.begin());
        if (warned_[k]) continue;
        warned_[k] = true;
        error_line("warning: %s: cylinder %u, head %u, sector %u was read with a data error, used as read\n",
                   shown_.c_str(), unsigned{at->cylinder}, unsigned{at->head}, unsigned{at->number});
    }
    return bytes;
}

void ContainerSource::fail_missing(const LinearFault& fault) const {
    throw FatalError{1,
                     "Error in image file " + shown_ + ": cylinder " + std::to_string(fault.cylinder) + ", head " +
                         std::to_string(fault.head) + ", sector " + std::to_string(fault.number) + " is not in " +
                         image_kind_description(kind_) + "\n",
                     MessageStream::err, true};
}

void ContainerSource::raise_short_read() {
    if (missing_) fail_missing(*missing_);
}

bool ContainerSource::read_start(std::size_t bytes, std::span<const std::uint8_t>* got) {
    ++image_io_counts.reads;
    const std::size_t n = readable_from(0, bytes);
    // Without its boot sector and the FAT bytes after it the volume cannot
    // be told from a missing one: that sector is named.
    if (missing_ && n < boot_search_reach) fail_missing(*missing_);
    *got = {volume_.bytes.data(), n};
    return true;
}

bool ContainerSource::seek(std::uint32_t position) {
    ++image_io_counts.seeks;
    position_ = std::uint64_t{header_offset_} + position;
    return true;
}

std::size_t ContainerSource::read(void* dest, std::size_t size, std::size_t count) {
    ++image_io_counts.reads;
    if (size == 0) return 0;
    const std::size_t readable = readable_from(position_, size * count);
    const std::size_t whole = readable / size;
    const auto from = static_cast<std::ptrdiff_t>(position_);
    std::copy(volume_.bytes.begin() + from, volume_.bytes.begin() + from + static_cast<std::ptrdiff_t>(whole * size),
              static_cast<std::uint8_t*>(dest));
    position_ += whole * size;
    return whole;
}

// Nothing is written into a container: injection refuses it before it
// opens the volume, and these answer as a full disk would.
std::size_t ContainerSource::write(const void*, std::size_t, std::size_t) { return 0; }
bool ContainerSource::append(std::uint8_t, std::uint64_t) { return false; }
bool ContainerSource::cut(std::uint64_t) { return false; }

long long ContainerSource::length() { return static_cast<long long>(volume_.bytes.size()) - header_offset_; }

// The bytes are in memory, not in a host file: the caller reads them.
long long ContainerSource::copy_to(HostFile, std::uint64_t, std::size_t) { return 0; }
