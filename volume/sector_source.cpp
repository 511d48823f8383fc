// The flat image file as a sector source.
#include "volume/sector_source.h"

#include <algorithm>
#include <vector>

#include "base/instrumentation.h"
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

bool FlatFileSource::read_start(std::uint8_t* dest, std::size_t bytes, std::size_t* got) {
    std::FILE* f = file_.get();
    // Unbuffered, so that each transfer the program asks for is one request.
    std::setvbuf(f, nullptr, _IONBF, 0);
    stream_at_ = false;
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    *got = std::fread(dest, 1, bytes, f);
    ++image_io_counts.reads;
    at_ = *got;
    stream_at_ = true;
    return *got == bytes || std::feof(f);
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
    ++image_io_counts.reads;
    const std::size_t bytes = size * count;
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
    const std::size_t put = std::fwrite(src, 1, size * count, file_.get());
    at_ += put;
    return put / size;
}

bool FlatFileSource::flush() { return std::fflush(file_.get()) == 0; }

long long FlatFileSource::length() {
    const long long n = host_file_length(file_.get());
    return n < 0 ? n : n - header_offset_;
}

bool FlatFileSource::append(std::uint8_t fill, std::uint64_t bytes) {
    std::vector<std::uint8_t> block(32768, fill);
    // The stream goes to the end, which no position noted here tells.
    stream_at_ = false;
    std::FILE* f = file_.get();
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        ++image_io_counts.writes;
        if (std::fwrite(block.data(), 1, n, f) != n) return false;
        left -= n;
    }
    return flush();
}

bool FlatFileSource::cut(std::uint64_t length) {
    stream_at_ = false;
    return host_cut_file(file_.get(), length + header_offset_);
}

long long FlatFileSource::copy_to(HostFile to, std::uint64_t position, std::size_t bytes) {
    return host_copy_range(file_.get(), position + header_offset_, to, bytes);
}
