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
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    *got = std::fread(dest, 1, bytes, f);
    ++image_io_counts.reads;
    return *got == bytes || std::feof(f);
}

bool FlatFileSource::seek(std::uint32_t position) {
    ++image_io_counts.seeks;
    const long target = static_cast<long>(header_offset_) + static_cast<long>(position);
    return std::fseek(file_.get(), target, SEEK_SET) == 0;
}

std::size_t FlatFileSource::read(void* dest, std::size_t size, std::size_t count) {
    ++image_io_counts.reads;
    return std::fread(dest, size, count, file_.get());
}

std::size_t FlatFileSource::write(const void* src, std::size_t size, std::size_t count) {
    ++image_io_counts.writes;
    return std::fwrite(src, size, count, file_.get());
}

bool FlatFileSource::flush() { return std::fflush(file_.get()) == 0; }

long long FlatFileSource::length() {
    const long long n = host_file_length(file_.get());
    return n < 0 ? n : n - header_offset_;
}

bool FlatFileSource::append(std::uint8_t fill, std::uint64_t bytes) {
    std::vector<std::uint8_t> block(32768, fill);
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) return false;
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (write(block.data(), 1, n) != n) return false;
        left -= n;
    }
    return flush();
}

bool FlatFileSource::cut(std::uint64_t length) { return host_cut_file(file_.get(), length + header_offset_); }

long long FlatFileSource::copy_to(HostFile to, std::uint64_t position, std::size_t bytes) {
    return host_copy_range(file_.get(), position + header_offset_, to, bytes);
}
