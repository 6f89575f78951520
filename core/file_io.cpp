#include "core/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kivo {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void setError(std::string* error, int err) {
    if (error) *error = std::strerror(err != 0 ? err : EIO);
}

// Writes all bytes to a descriptor, retrying short writes and interruptions.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a path finally names: a symbolic link (or a chain of them) is followed, relative
// targets taken from the link's folder. A path that does not exist yet stays as it is.
std::string resolveLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

// Writes the content of a file to a descriptor; false with errno set on failure.
using WriteContent = std::function<bool(int fd)>;

// Writes a new file with a unique name beside `target`, synced to disk when sync; returns its
// name, or nothing with the reason in *error.
std::optional<std::string> writeTemporaryBeside(const std::string& target,
                                                const WriteContent& write, bool sync,
                                                std::string* error) {
    namespace fs = std::filesystem;
    const fs::path t(target);
    std::string pattern =
        (t.parent_path().empty() ? fs::path(".") : t.parent_path()) / ("." + t.filename().string());
    pattern += ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        if (error) *error = "Cannot write " + target + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Keep the permissions of the file being replaced (mkstemp makes it 0600).
    struct stat info {};
    ::fchmod(fd, ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644);
    errno = 0;
    bool ok = write(fd) && (!sync || ::fsync(fd) == 0);
    const int writeErr = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (!ok) {
        const int err = writeErr != 0 ? writeErr : errno;
        ::unlink(pattern.c_str());
        if (error) *error = "Cannot write " + target + ": " + std::strerror(err != 0 ? err : EIO);
        return std::nullopt;
    }
    return pattern;
}

void syncFolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the bytes under a temporary name and renames it to `target`.
bool replaceByRename(const std::string& target, const WriteContent& write, bool sync,
                     std::string* error) {
    auto temp = writeTemporaryBeside(target, write, sync, error);
    if (!temp) return false;
    if (std::rename(temp->c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp->c_str());
        if (error) *error = "Cannot replace " + target + ": " + std::strerror(err);
        return false;
    }
    if (sync) syncFolderOf(target);
    return true;
}

}  // namespace

std::optional<std::string> notRegularFileReason(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
    if (S_ISFIFO(info.st_mode)) return std::string("not a regular file (a named pipe)");
    if (S_ISSOCK(info.st_mode)) return std::string("not a regular file (a socket)");
    return std::string("not a regular file (a device)");
}

FileBuffer::FileBuffer(std::size_t size) : size_(size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // A small file is not worth a mapping of its own.
    if (size >= kHugePage) {
        const std::size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
        void* p =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, length, MADV_HUGEPAGE);
            data_ = static_cast<std::uint8_t*>(p);  // fresh anonymous memory reads as zeros
            mapped_ = length;
            return;
        }
    }
    data_ = new std::uint8_t[size == 0 ? 1 : size]();
}

FileBuffer::~FileBuffer() {
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
}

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

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& path,
                                                         std::size_t maxBytes, std::string* error,
                                                         bool* longer) {
    if (longer) *longer = false;
    // Looked at before the opening: opening a serial port resets the board behind it, and
    // opening a named pipe waits for a writer.
    if (auto why = notRegularFileReason(path)) {
        if (error) *error = *why;
        return std::nullopt;
    }
    // Not blocking, in case the path was replaced by a pipe since it was looked at; fstat then
    // checks what was really opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setError(error, errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        setError(error, errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        if (error) *error = "not a regular file";
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is longer from one that is exactly as long.
    const std::size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    std::vector<std::uint8_t> bytes(std::min(size + 1, cap));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= cap) break;
            // The file grew (or reports no size, as files of /proc do): read on in chunks.
            bytes.resize(std::min(cap, bytes.size() + (std::size_t{1} << 16)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) {
        got = maxBytes;
        if (longer) *longer = true;
    }
    bytes.resize(got);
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

namespace {

// replaceFile with the new content written by `write`.
bool replaceFileWith(const std::string& path, const WriteContent& write,
                     const ReplaceOptions& options, std::string* error) {
    const std::string target = resolveLinks(path);
    if (options.keepBackup) {
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) {
            std::string readError;
            auto old = readFileBytes(target, &readError);
            if (!old) {
                if (error) *error = "Cannot read " + target + ": " + readError;
                return false;
            }
            const std::span<const std::uint8_t> oldBytes(*old);
            if (!replaceByRename(
                    resolveLinks(path + options.backupSuffix),
                    [&](int fd) { return writeAll(fd, oldBytes); }, options.syncToDisk, error))
                return false;
        }
    }
    return replaceByRename(target, write, options.syncToDisk, error);
}

}  // namespace

bool replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                 const ReplaceOptions& options, std::string* error) {
    return replaceFileWith(
        path, [&](int fd) { return writeAll(fd, bytes); }, options, error);
}

bool replaceFileInPieces(const std::string& path, const NextPiece& next,
                         const ReplaceOptions& options, std::string* error) {
    return replaceFileWith(
        path,
        [&](int fd) {
            const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kReplacePieceBytes]);
            for (;;) {
                const std::size_t n = next({piece.get(), kReplacePieceBytes});
                if (n == 0) return true;
                if (!writeAll(fd, {piece.get(), std::min(n, kReplacePieceBytes)})) return false;
            }
        },
        options, error);
}

bool replaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options,
                 std::string* error) {
    return replaceFile(path,
                       std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       options, error);
}

}  // namespace kivo
