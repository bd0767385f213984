// A compiled file's bytes, read at positions: from a file opened through the
// platform layer, or from memory. Reads that fail throw vkc_read_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct vkc_read_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class vkc_bytes {
   public:
    virtual ~vkc_bytes() = default;
    // The length of the file when it was opened.
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes at pos (pos + n <= size()); throws on failure.
    virtual void read(void* buf, size_t n, uint64_t pos) = 0;
};

class vkc_memory_bytes : public vkc_bytes {
   public:
    explicit vkc_memory_bytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    void read(void* buf, size_t n, uint64_t pos) override;

   private:
    std::string_view bytes_;
};

// A regular file opened read-only. open() returns false with a message
// ("is a directory", "No such file or directory", ...) when it cannot.
class vkc_file_bytes : public vkc_bytes {
   public:
    vkc_file_bytes() = default;
    ~vkc_file_bytes() override;
    vkc_file_bytes(const vkc_file_bytes&) = delete;
    vkc_file_bytes& operator=(const vkc_file_bytes&) = delete;

    bool open(const char* path, std::string& error);
    uint64_t size() const override { return size_; }
    void read(void* buf, size_t n, uint64_t pos) override;
    // The device and inode of the open file, to tell it from an output file.
    uint64_t dev() const { return dev_; }
    uint64_t ino() const { return ino_; }

   private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
};

// Reads through a window of up to `window` bytes kept in memory, so that
// nearby small reads cost one read of the file. The pieces asked for must
// lie inside the file.
class vkc_cached_reader {
   public:
    explicit vkc_cached_reader(vkc_bytes& src, size_t window = 64 * 1024);
    void read(void* buf, size_t n, uint64_t pos);

   private:
    vkc_bytes& src_;
    std::string buf_;
    size_t window_;
    uint64_t at_ = 0;  // file position of buf_[0]
};
