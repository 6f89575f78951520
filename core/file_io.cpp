#include "core/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
    std::vector<std::uint8_t> bytes;
    // Read in chunks rather than trusting a size from seeking: the file may be a pipe or change.
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        const std::size_t start = bytes.size();
        bytes.resize(start + kChunk);
        errno = 0;
        const std::size_t got = std::fread(bytes.data() + start, 1, kChunk, f.get());
        bytes.resize(start + got);
        if (got < kChunk) {
            if (std::ferror(f.get())) {
                setError(error, errno);
                return std::nullopt;
            }
            break;
        }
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
