#include "core/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace kivo {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void setError(std::string* error, int err) {
    if (error) *error = std::strerror(err != 0 ? err : EIO);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::string* error) {
    errno = 0;
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        setError(error, errno);
        return std::nullopt;
    }
    // Size the buffer from the length of a regular file, then read on until the end in case the
    // file grew; other files (pipes, devices) are read chunk by chunk. A folder opens but cannot
    // be read.
    std::size_t expected = 0;
    struct stat info {};
    if (::fstat(::fileno(f.get()), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            setError(error, EISDIR);
            return std::nullopt;
        }
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            expected = static_cast<std::size_t>(info.st_size);
        }
    }
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = 1 << 16;
    std::size_t want = expected > 0 ? expected + 1 : kChunk;
    for (;;) {
        const std::size_t start = bytes.size();
        bytes.resize(start + want);
        errno = 0;
        const std::size_t got = std::fread(bytes.data() + start, 1, want, f.get());
        bytes.resize(start + got);
        if (got < want) {
            if (std::ferror(f.get())) {
                setError(error, errno);
                return std::nullopt;
            }
            break;
        }
        want = kChunk;
    }
    return bytes;
}

bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
    errno = 0;
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        setError(error, errno);
        return false;
    }
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        setError(error, errno);
        return false;
    }
    errno = 0;
    if (std::fclose(f.release()) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

}  // namespace kivo
