/*
 * Encodes a stretch of mono audio as a 16-bit PCM WAV, either in memory or into a file. Both
 * public functions go through bytesFor, which checks the rate and length, turns the times into
 * sample indices and fills one buffer with header and samples. writeWAV then pushes that buffer
 * out through POSIX calls.
 */
#include "KestruneCore/analysis/WAVWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace kestrune {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xff);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

// Sample index of a time: the whole part of rate × seconds, kept within 0 … count.
std::size_t indexAt(double rate, double seconds, std::size_t count) {
    const double at = std::trunc(rate * seconds);
    // Written as a negation so that NaN also lands on 0. Both bounds are checked before the cast,
    // which is undefined for a value that size_t cannot hold.
    if (!(at > 0)) return 0;
    if (at >= static_cast<double>(count)) return count;
    return static_cast<std::size_t>(at);
}

std::int16_t pcm(float x) {
    if (x >= 1.0f) return 32767;
    if (x <= -1.0f) return -32767;
    // NaN fails both comparisons above and must be caught before the integer cast. Ordinary values
    // are cut towards zero: 0.5 gives 16383.5, stored as 16383.
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::trunc(static_cast<double>(x) * 32767.0));
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, std::errc code) {
    throw std::filesystem::filesystem_error(what, file, std::make_error_code(code));
}

std::vector<std::uint8_t> bytesFor(const MonoAudio& audio, double from, std::optional<double> to,
                                   const std::filesystem::path& file) {
    const double rate = std::trunc(audio.sampleRate);
    // Below 2^31 the byte rate, 2 × rate, still fits its 32-bit field. A NaN rate fails this test
    // too.
    if (!(rate >= 1 && rate < 2147483648.0)) fail("WAV sample rate out of range", file, std::errc::invalid_argument);
    const std::size_t count = audio.samples.size();
    const std::size_t start = std::isnan(from) ? 0 : indexAt(audio.sampleRate, from, count);
    const std::size_t end = (!to || std::isnan(*to)) ? count : indexAt(audio.sampleRate, *to, count);
    const std::size_t n = end > start ? end - start : 0;
    // Keeps 36 + 2n within 32 bits: the largest n is 2147483629, giving 4294967294.
    if (n > (0xffffffffull - 36) / 2) fail("WAV data too long", file, std::errc::file_too_large);

    const auto dataSize = static_cast<std::uint32_t>(2 * n);
    const auto sampleRate = static_cast<std::uint32_t>(rate);
    std::vector<std::uint8_t> bytes(44 + 2 * n);
    std::uint8_t* p = bytes.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 − 8 = 36, plus the data.
    put32(p + 4, 36 + dataSize);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);
    // Format 1 is uncompressed PCM; the next fields are one channel, the rate, bytes per second,
    // bytes per frame and bits per sample.
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, sampleRate);
    put32(p + 28, 2 * sampleRate);
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataSize);
    std::uint8_t* out = p + 44;
    // The cast keeps the two's complement bits: −32767 becomes 0x8001, stored as 01 80.
    for (std::size_t i = start; i < end; ++i, out += 2) put16(out, static_cast<std::uint16_t>(pcm(audio.samples[i])));
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> wavBytes(const MonoAudio& audio, double from, std::optional<double> to) {
    return bytesFor(audio, from, to, {});
}

void writeWAV(const MonoAudio& audio, double from, std::optional<double> to, const std::filesystem::path& file) {
    // Built before the file is opened, because O_TRUNC empties it: a rate or length error leaves
    // an existing file as it was.
    const std::vector<std::uint8_t> bytes = bytesFor(audio, from, to, file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::filesystem::filesystem_error("can't write the WAV file", file, std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the buffer, so each round continues from done.
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // errno is saved before close can change it. A write of 0 bytes sets no errno, so EIO
            // stands in.
            const int error = wrote < 0 ? errno : EIO;
            ::close(fd);
            throw std::filesystem::filesystem_error("can't write the WAV file", file, std::error_code(error, std::generic_category()));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A delayed write error may surface only at close, so its result counts as well.
    if (::close(fd) != 0)
        throw std::filesystem::filesystem_error("can't write the WAV file", file, std::error_code(errno, std::generic_category()));
}

}  // namespace kestrune
