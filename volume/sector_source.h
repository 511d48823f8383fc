// Where the bytes of a volume are kept: the sectors behind a small set of
// positioned transfers. Positions count in bytes from the boot sector, so
// that the volume code never knows what lies before it in the image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/file_handle.h"
#include "platform/host.h"

class SectorSource {
public:
    virtual ~SectorSource() = default;
    std::uint16_t sector_size() const { return sector_size_; }

    // Each call one request, counted among the image's requests.
    virtual bool seek(std::uint32_t position) = 0;
    // Whole blocks of `size` bytes from where the source stands; how many
    // came (or went) whole.
    virtual std::size_t read(void* dest, std::size_t size, std::size_t count) = 0;
    virtual std::size_t write(const void* src, std::size_t size, std::size_t count) = 0;
    // Whether everything written so far has reached the image.
    virtual bool flush() = 0;
    // Bytes from the boot sector to the end of the image; -1 when the host
    // does not tell.
    virtual long long length() = 0;
    // Appends `bytes` of `fill` at the end; false when not all were taken.
    virtual bool append(std::uint8_t fill, std::uint64_t bytes) = 0;
    // Cuts the image back to `length` bytes from the boot sector.
    virtual bool cut(std::uint64_t length) = 0;
    // Where the host copies bytes between files itself: up to `bytes` from
    // `position` into `to`, how many it copied; 0 or less when it did not.
    virtual long long copy_to(HostFile to, std::uint64_t position, std::size_t bytes) = 0;

protected:
    std::uint16_t sector_size_ = 512;
};

// An image file that holds the volume as it lies on the disk, behind a
// header of `header_offset` bytes. The file is closed with the source.
class FlatFileSource final : public SectorSource {
public:
    explicit FlatFileSource(FileHandle file) : file_(std::move(file)) {}
    // Opens the file for reading or for update and locks it: readers share
    // the image file, a run that writes it has it alone until it is closed.
    // nullptr when it cannot be opened.
    static std::unique_ptr<FlatFileSource> open(const std::string& path, bool for_update,
                                                const std::function<void()>& before_waiting);

    // The first bytes of the file, header and all, in one request; false
    // when the read failed (a file that ends early is no failure).
    bool read_start(std::uint8_t* dest, std::size_t bytes, std::size_t* got);
    void set_header_offset(std::uint32_t offset) { header_offset_ = offset; }
    std::uint32_t header_offset() const { return header_offset_; }
    std::FILE* file() const { return file_.get(); }

    bool seek(std::uint32_t position) override;
    std::size_t read(void* dest, std::size_t size, std::size_t count) override;
    std::size_t write(const void* src, std::size_t size, std::size_t count) override;
    bool flush() override;
    long long length() override;
    bool append(std::uint8_t fill, std::uint64_t bytes) override;
    bool cut(std::uint64_t length) override;
    long long copy_to(HostFile to, std::uint64_t position, std::size_t bytes) override;

private:
    // Moves the stream to `at_` unless it stands there.
    bool place_stream();

    FileHandle file_;
    std::uint32_t header_offset_ = 0;
    // Where the next transfer starts, from the start of the file. A seek
    // only notes it: a read goes there in its own request where the host
    // has one, and the stream is moved there before a write.
    std::uint64_t at_ = 0;
    bool stream_at_ = false;  // the stream stands at `at_`
};

// Takes the lock on an image file just opened, waiting for another process
// that holds one in its way; `before_waiting` is called once when it must.
void lock_image_file(std::FILE* file, HostLock kind, const std::function<void()>& before_waiting);
