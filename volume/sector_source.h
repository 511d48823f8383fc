// Where the bytes of a volume are kept: the sectors behind a small set of
// positioned transfers. Positions count in bytes from the boot sector, so
// that the volume code never knows what lies before it in the image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "platform/host.h"
#include "volume/container.h"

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
    // The first `bytes` bytes of the image, header and all (fewer where it
    // is shorter), held by the source while it lives (until a call that asks
    // for more); false when the read failed (an image that ends early is no
    // failure).
    virtual bool read_start(std::size_t bytes, std::span<const std::uint8_t>* got) = 0;
    // Where the boot sector starts: positions count from there.
    virtual void set_header_offset(std::uint32_t offset) = 0;
    // After a read that came short: ends the image with the message of what
    // the source knows of why, if it knows; returns otherwise.
    virtual void raise_short_read() {}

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

    // One request the first time; a later call for no more bytes is given
    // what that one read, so that choosing how to read the file and finding
    // its boot sector cost one read between them. A later read that lies
    // within those bytes is answered from them, and a write kept in them.
    bool read_start(std::size_t bytes, std::span<const std::uint8_t>* got) override;
    void set_header_offset(std::uint32_t offset) override { header_offset_ = offset; }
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
    std::unique_ptr<std::uint8_t[]> start_;  // what the first read_start read,
    std::size_t start_held_ = 0;             // how many bytes of it are the file's
    std::size_t start_asked_ = 0;            // and how many it asked for
    // Where the next transfer starts, from the start of the file. A seek
    // only notes it: a read goes there in its own request where the host
    // has one, and the stream is moved there before a write.
    std::uint64_t at_ = 0;
    bool stream_at_ = false;  // the stream stands at `at_`
    // The file's length as this run's own requests left it, -1 until the
    // host is asked or after a request that failed part-way. The image is
    // locked, so only the run changes it; inject asks before every file.
    long long length_ = -1;
};

// An ImageDisk or Teledisk file decoded in memory: the volume laid out as it
// lies on the disk, read only. A read that reaches a sector the file has no
// copy of comes short, and raise_short_read names the image and the sector;
// a sector read with a data error is used, and named once in a warning.
class ContainerSource final : public SectorSource {
public:
    // `shown`: the image's name as messages show it.
    ContainerSource(LinearVolume volume, ImageKind kind, std::string shown);

    bool read_start(std::size_t bytes, std::span<const std::uint8_t>* got) override;
    void set_header_offset(std::uint32_t offset) override { header_offset_ = offset; }
    void raise_short_read() override;

    bool seek(std::uint32_t position) override;
    std::size_t read(void* dest, std::size_t size, std::size_t count) override;
    std::size_t write(const void* src, std::size_t size, std::size_t count) override;
    bool flush() override { return true; }
    long long length() override;
    bool append(std::uint8_t fill, std::uint64_t bytes) override;
    bool cut(std::uint64_t length) override;
    long long copy_to(HostFile to, std::uint64_t position, std::size_t bytes) override;

private:
    // Bytes from `from` (counted from the file's start) up to the first
    // sector without a copy, at most `bytes`; warns of the sectors read with
    // an error among them and keeps the missing one for raise_short_read.
    std::size_t readable_from(std::uint64_t from, std::size_t bytes);
    [[noreturn]] void fail_missing(const LinearFault& fault) const;

    LinearVolume volume_;
    ImageKind kind_;
    std::string shown_;
    std::uint32_t header_offset_ = 0;
    std::uint64_t position_ = 0;  // counted from the start of the laid-out volume
    const LinearFault* missing_ = nullptr;  // met by the last read that came short
    std::vector<bool> warned_;              // per fault, whether its warning was given
};

// Takes the lock on an image file just opened, waiting for another process
// that holds one in its way; `before_waiting` is called once when it must.
void lock_image_file(std::FILE* file, HostLock kind, const std::function<void()>& before_waiting);
