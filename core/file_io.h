// Whole-file reading and writing for the compiled-file codec and its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

// Reads the whole file. On failure returns nothing and puts the system's message for the
// failure (e.g. "No such file or directory") into *error when given.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::string* error = nullptr);

// Why `path` must not be opened as a file to load: a named pipe would hold the opening thread
// until some writer comes, a device could be read without end. Scripts and settings are opened
// only when they are regular files (or do not exist, which the opening then reports). Returns
// "Is a directory", "not a regular file (a named pipe)" and the like, or nothing.
std::optional<std::string> notRegularFileReason(const std::string& path);

// Reads a file that a program loads whole (a compiled script, a console configuration): only a
// regular file is read, so a named pipe, a device such as /dev/zero or a folder is refused at
// once with the reason of notRegularFileReason, and at most `maxBytes` are read, so a file that
// grows while it is read cannot take the memory. *longer tells whether the file held more than
// `maxBytes` (the bytes returned are then its first `maxBytes`); the caller decides whether
// that is an error. On failure returns nothing with the reason in *error.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& path,
                                                         std::size_t maxBytes,
                                                         std::string* error = nullptr,
                                                         bool* longer = nullptr);

// Writes (replaces) the whole file; false with the system's message in *error on failure.
bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error = nullptr);

// A zeroed buffer for a whole file that is built in memory and written at once (a compiled
// script of tens of megabytes). A large one is mapped on its own and backed by huge pages where
// the system offers them: on a virtual machine the first touch of each 4 KiB page of fresh
// memory costs more than filling it.
class FileBuffer {
public:
    explicit FileBuffer(std::size_t size);
    ~FileBuffer();
    FileBuffer(FileBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          mapped_(std::exchange(other.mapped_, 0)) {}
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    FileBuffer& operator=(FileBuffer&&) = delete;

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped, or 0 when data_ came from new[]
};

struct ReplaceOptions {
    // Copy the previous content to path + backupSuffix first (when the file exists).
    bool keepBackup = false;
    std::string backupSuffix = ".bak";
    // Sync the new content (and the backup) to the disk before the rename. Off only for a file
    // rebuilt from a source kept beside it (the compiler's output): the rename still replaces
    // it whole for every reader, and after a power cut the file is either the old one, the new
    // one, or one that the loader refuses and a compile rebuilds.
    bool syncToDisk = true;
};

// Replaces a file that the programs rewrite (settings, lists, script copies) so that no failure
// loses it: the previous content goes to the backup first, written completely and synced; the
// new content is written to a temporary file with a unique name in the same folder, synced (see
// ReplaceOptions::syncToDisk), and renamed over the file; a symbolic link is followed, so its
// target gets the new content and the link stays. On failure the previous file (and the previous
// backup) are left as they were, the temporary file is removed, and *error says which file failed
// and why ("Cannot write /x/kivo.ini.bak: No space left on device").
bool replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                 const ReplaceOptions& options = {}, std::string* error = nullptr);
bool replaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options = {},
                 std::string* error = nullptr);

// The next bytes of a file written piece by piece: fills the front of `piece` and returns how
// many bytes it wrote there; 0 ends the file.
using NextPiece = std::function<std::size_t(std::span<std::uint8_t> piece)>;

// replaceFile for content made piece by piece into one buffer of kReplacePieceBytes, written out
// after each piece: a file of tens of megabytes is never held in memory whole, and a small one
// touches only the pages it needs (on a virtual machine each first touch of fresh memory traps
// to the host).
inline constexpr std::size_t kReplacePieceBytes = std::size_t{16} << 10;
bool replaceFileInPieces(const std::string& path, const NextPiece& next,
                         const ReplaceOptions& options = {}, std::string* error = nullptr);

}  // namespace kivo
