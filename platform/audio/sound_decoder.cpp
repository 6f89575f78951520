/*
 * Opens a sound file and delivers it as interleaved 16-bit frames of one or two channels.
 * openSoundFile() rules out what is not a regular file, then tries libsndfile and, if that fails,
 * libopenmpt. Both decoders are used the same way: rewind() goes to the start, and read() gives
 * frames until it returns 0. They differ in what they hold: a stream closes its file on release()
 * and opens it again on rewind(), while a module stays parsed in memory until it is destroyed.
 */
#include "platform/audio/sound_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <libopenmpt/libopenmpt.h>

namespace kivo::audio {

namespace {

// libsndfile: the file stays closed between plays, so that a table of a thousand sounds holds no
// thousand open files.
class StreamDecoder final : public SoundDecoder {
public:
    explicit StreamDecoder(std::string path) : path_(std::move(path)) {}
    ~StreamDecoder() override { release(); }

    // Serves the first opening and each later one. The first fills info_; later ones compare with
    // it, because the user of the decoder relies on a fixed rate and channel count. After a
    // failure no file is left open.
    bool open(std::string& error) {
        SF_INFO format{};
        file_ = sf_open(path_.c_str(), SFM_READ, &format);
        if (!file_) {
            // There is no handle to ask after a failed sf_open(), so the null argument fetches the
            // library's last error.
            error = sf_strerror(nullptr);
            return false;
        }
        if (format.channels < 1 || format.samplerate < 1) {
            error = "the file gives no channels or no sample rate";
            release();
            return false;
        }
        // Float files with samples beyond full scale are clipped instead of wrapping round.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        fileChannels_ = format.channels;
        // A rate of 0 marks the first opening. As an example, 441000 frames at 44100 Hz give 10.0
        // seconds.
        if (info_.sampleRate == 0) {
            info_.kind = "stream";
            info_.sampleRate = format.samplerate;
            info_.channels = std::min(2, format.channels);
            info_.seconds = format.frames >= 0 ? static_cast<double>(format.frames) /
                                                     static_cast<double>(format.samplerate)
                                               : -1.0;
        } else if (format.samplerate != info_.sampleRate ||
                   std::min(2, format.channels) != info_.channels) {
            error = "the file changed since it was loaded";
            release();
            return false;
        }
        return true;
    }

    std::size_t read(std::int16_t* out, std::size_t frames) override {
        if (!file_) return 0;
        if (fileChannels_ <= 2) {
            const sf_count_t n = sf_readf_short(file_, out, static_cast<sf_count_t>(frames));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        // More than two channels: even channels to the left, odd ones to the right.
        constexpr std::size_t kChunk = 256;
        // Mixed in chunks of 256 frames, so mix_ stays small whatever the caller asks for. With
        // six channels, left is the average of 0, 2 and 4 and right that of 1, 3 and 5; averages
        // cannot leave the 16-bit range. From three channels up both counts are at least 1, so
        // neither division is by zero.
        std::size_t done = 0;
        mix_.resize(kChunk * static_cast<std::size_t>(fileChannels_));
        while (done < frames) {
            const std::size_t want = std::min(kChunk, frames - done);
            const sf_count_t got =
                sf_readf_short(file_, mix_.data(), static_cast<sf_count_t>(want));
            if (got <= 0) break;
            for (sf_count_t f = 0; f < got; ++f) {
                long sum[2] = {0, 0};
                int count[2] = {0, 0};
                for (int c = 0; c < fileChannels_; ++c) {
                    sum[c % 2] += mix_[static_cast<std::size_t>(f * fileChannels_ + c)];
                    ++count[c % 2];
                }
                out[(done + static_cast<std::size_t>(f)) * 2] =
                    static_cast<std::int16_t>(sum[0] / count[0]);
                out[(done + static_cast<std::size_t>(f)) * 2 + 1] =
                    static_cast<std::int16_t>(sum[1] / count[1]);
            }
            done += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < want) break;
        }
        return done;
    }

    // A closed file is opened afresh, which puts it at the start. An open one is moved back, and
    // if it cannot seek it is closed and opened again.
    bool rewind(std::string& error) override {
        if (!file_) return open(error);
        if (sf_seek(file_, 0, SEEK_SET) == 0) return true;
        release();
        return open(error);
    }

    // May be called repeatedly. The path and info_ remain, which is all that rewind() needs to
    // open the file again.
    void release() override {
        if (file_) sf_close(file_);
        file_ = nullptr;
    }

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int fileChannels_ = 0;
    std::vector<std::int16_t> mix_;
};

// libopenmpt: the module is parsed once and rendered in stereo at kModuleRate.
class ModuleDecoder final : public SoundDecoder {
public:
    // Takes over the module, which the destructor frees.
    explicit ModuleDecoder(openmpt_module* module) : module_(module) {
        info_.kind = "module";
        info_.sampleRate = kModuleRate;
        info_.channels = 2;
        info_.seconds = openmpt_module_get_duration_seconds(module_);
    }
    ~ModuleDecoder() override { openmpt_module_destroy(module_); }

    std::size_t read(std::int16_t* out, std::size_t frames) override {
        return openmpt_module_read_interleaved_stereo(module_, kModuleRate, frames, out);
    }
    bool rewind(std::string&) override {
        openmpt_module_set_position_seconds(module_, 0.0);
        return true;
    }

private:
    openmpt_module* module_;
};

std::unique_ptr<SoundDecoder> openModule(const std::string& path, std::uintmax_t size,
                                         std::string& error) {
    // Checked before the buffer of the file's size is allocated.
    if (size > kModuleSizeLimit) {
        error = "too large for a module file (" + std::to_string(size) + " bytes)";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    // The header tells whether libopenmpt knows the format before the whole file is read.
    const std::size_t head =
        std::min(bytes.size(), openmpt_probe_file_header_get_recommended_size());
    if (!in.read(bytes.data(), static_cast<std::streamsize>(head))) {
        error = "cannot be read";
        return nullptr;
    }
    const int probe = openmpt_probe_file_header(
        OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, bytes.data(), head, size, openmpt_log_func_silent,
        nullptr, openmpt_error_func_ignore, nullptr, nullptr, nullptr);
    // A wish for more data is no refusal: the decision is then left to the full parse below.
    if (probe != OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS &&
        probe != OPENMPT_PROBE_FILE_HEADER_RESULT_WANTMOREDATA) {
        error = "not a module file";
        return nullptr;
    }
    if (!in.read(bytes.data() + head, static_cast<std::streamsize>(bytes.size() - head))) {
        error = "cannot be read";
        return nullptr;
    }
    int code = 0;
    const char* message = nullptr;
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
        nullptr, &code, &message, nullptr);
    if (!module) {
        // The message is copied into `error` before libopenmpt's string is freed.
        error = message ? std::string("not a module file: ") + message : "not a module file";
        if (message) openmpt_free_string(message);
        return nullptr;
    }
    if (message) openmpt_free_string(message);
    return std::make_unique<ModuleDecoder>(module);
}

}  // namespace

std::unique_ptr<SoundDecoder> openSoundFile(const std::string& path, std::string& error) {
    std::error_code ec;
    // status() follows symbolic links, so a link to a regular file is accepted.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "no such file";
        return nullptr;
    }
    // A pipe or a device could block the reader for ever or never end.
    if (!std::filesystem::is_regular_file(status)) {
        error = "not a regular file";
        return nullptr;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot be read: " + ec.message();
        return nullptr;
    }
    auto stream = std::make_unique<StreamDecoder>(path);
    std::string streamError;
    if (stream->open(streamError)) {
        // The opening served to check the file and fill its info; the first rewind() opens it
        // again.
        stream->release();
        return stream;
    }
    std::string moduleError;
    if (auto module = openModule(path, size, moduleError)) return module;
    error = "neither a sound file (" + streamError + ") nor a module (" + moduleError + ")";
    return nullptr;
}

}  // namespace kivo::audio
