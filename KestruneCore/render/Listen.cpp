/*
 * Turns a stretch of an edit into a transcript and a list of the cuts inside it. Both listen()
 * overloads differ only in the transcriber call they pass to listenWith(), which does the work:
 * window() trims the document, VoiceBuilder mixes it, stretch() cuts and downsamples the mix, and
 * the result goes through a temporary WAV file to the transcriber. Times inside the window count
 * from its start, so they are shifted on the way into stretch(), while the transcript and the
 * joins use the time of the whole edit.
 */
#include "KestruneCore/render/Listen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <system_error>

#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/render/VoiceBuilder.h"

namespace kestrune::Listen {

namespace {

constexpr double mixRate = VoiceBuilder::sampleRate;

// Seconds to a sample index, cut toward zero: 0.00005 s is 2.4 samples and gives 2. NaN gives 0,
// and the clamp to ±2^53 keeps infinite or huge values within what the cast to an integer can
// hold.
std::int64_t wholeSamples(double seconds) {
    const double v = std::trunc(seconds * mixRate);
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -9007199254740992.0, 9007199254740992.0));
}

/// A fresh random (version 4) UUID in its upper-case text form.
std::string uuidText() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t r = device();
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // The version goes into the top four bits of byte 6 and the variant into the top two of byte
    // 8, the rest staying random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    return text;
}

/// Removes the file it was given, once made, when it goes out of scope, ignoring every error.
struct RemoveOnExit {
    std::filesystem::path file;
    // Set only after the file was created here, so a failed open never deletes a file that belongs
    // to someone else.
    bool made = false;
    ~RemoveOnExit() {
        std::error_code ignored;
        if (made) std::filesystem::remove(file, ignored);
    }
};

/// Writes the bytes into a new file that only this user can read, refusing one that already exists (which
/// is then not ours to remove).
void writePrivateFile(RemoveOnExit& target, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path& file = target.file;
    // O_EXCL makes the call fail on an existing name, even a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::filesystem::filesystem_error("can't create listening file", file, std::error_code(errno, std::generic_category()));
    target.made = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close() can change it; a write of zero bytes sets none, so it
            // is reported as EIO instead of being tried forever.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::filesystem::filesystem_error("can't write listening file", file, std::error_code(error, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors only show up on closing, so a failure here counts as a failed write; the
    // file is already marked as made and gets removed.
    if (::close(fd) != 0)
        throw std::filesystem::filesystem_error("can't write listening file", file, std::error_code(errno, std::generic_category()));
}

using Transcribe = std::function<Transcript(const std::filesystem::path&, double offset)>;

/// Room around a stretch for the fades at the edges of the window that is mixed.
double fadeMargin(const EditDocument& doc) {
    double fadeMs = doc.audio.fadeMs;
    for (const EditDocument::AudioTrack& t : doc.audio.tracks) fadeMs = std::max(fadeMs, t.fadeMs);
    // The longest fade plus one second, between 1 and 11 seconds: a longest fade of 500 ms gives
    // 1.5.
    return 1.0 + std::clamp(fadeMs / 1000.0, 0.0, 10.0);
}

Result listenWith(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media, double from,
                  std::optional<double> to, const Transcribe& transcribe) {
    const double end = to.value_or(doc.duration());
    // Only the stretch is mixed: a whole long edit at 48 kHz, with the mix's working copies, is gigabytes.
    if (!(from < end) || from >= doc.duration())
        throw RenderError("nothing to listen to between " + decimalText(from) + " and " + decimalText(end));
    const Window part = window(doc, from, end, fadeMargin(doc));
    const VoiceBuilder builder{part.doc, VoiceBuilder::mediaLookup(media)};
    const std::vector<float> mix = builder.mix().samples;
    MonoAudio audio;
    try {
        // The mix starts at part.start: for a stretch from 20 s with a margin of 1.5 s that is
        // 18.5 s, so the cut begins 1.5 s into the mix.
        audio = stretch(mix, from - part.start, end - part.start);
    } catch (const RenderError&) {
        // The error is thrown anew because the one from stretch() names times counted from the
        // window's start, not those the caller gave.
        throw RenderError("nothing to listen to between " + decimalText(from) + " and " + decimalText(end));
    }

    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("listen-" + uuidText() + ".wav");
    Result result;
    {
        // The block ends before the joins are gathered, so the file is gone by then, and also when
        // writing or transcribing throws.
        RemoveOnExit cleanup{file};
        writePrivateFile(cleanup, wavBytes(audio, 0, std::nullopt));
        // The audio starts at the first sample of the timeline when the stretch starts before it.
        result.transcript = transcribe(file, std::max(from, 0.0));
    }

    const std::vector<double> starts = doc.pieceStarts();
    // Starts at 1, as the first piece begins the edit and is no cut; the piece starts come from
    // the whole document, not the window.
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] > from && starts[i] < end) result.joins.push_back(starts[i]);
    result.duration = end - from;
    return result;
}

}  // namespace

Window window(const EditDocument& doc, double from, double end, double margin) {
    Window out;
    out.doc = doc;
    const double first = std::isfinite(from) ? std::max(from - margin, 0.0) : 0.0;
    const double last = std::isfinite(end) ? std::max(end + margin, first) : std::max(doc.duration(), first);
    out.start = first;
    EditDocument& w = out.doc;
    w.pieces.clear();
    const std::vector<double> starts = doc.pieceStarts();
    for (std::size_t i = 0; i < doc.pieces.size(); ++i) {
        const EditDocument::Piece& p = doc.pieces[i];
        const double length = p.out - p.in;
        // `a` and `b` are offsets into the piece. For a window of 18.5 to 25 s, a piece starting
        // at 10 s with source 30 to 50 s gets 8.5 and 15, and keeps source 38.5 to 45 s.
        const double a = std::max(first - starts[i], 0.0);
        const double b = std::min(last - starts[i], length);
        if (!(a < b)) continue;
        EditDocument::Piece kept = p;
        kept.in = p.in + a;
        kept.out = p.in + b;
        w.pieces.push_back(std::move(kept));
    }
    if (doc.length) w.length = std::max(std::min(*doc.length, last) - first, 0.0);
    w.audio.tracks.clear();
    for (EditDocument::AudioTrack t : doc.audio.tracks) {
        if (t.to && *t.to <= first) continue;
        if (t.from >= last) continue;
        t.from -= first;
        if (t.to) *t.to -= first;
        // A track that began before the window starts at 0 and skips the source already played:
        // from 4 s with the window at 10 s gives −6, so srcIn grows by 6.
        if (t.from < 0) {
            t.srcIn -= t.from;
            t.from = 0;
        }
        w.audio.tracks.push_back(std::move(t));
    }
    w.audio.sounds.clear();
    for (EditDocument::Sound sound : doc.audio.sounds) {
        // Only sounds that start at or after the window's end are dropped; one from before it
        // stays with a negative time, so 5 s in a window from 10 s becomes −5.
        if (sound.at >= last) continue;
        sound.at -= first;
        w.audio.sounds.push_back(std::move(sound));
    }
    return out;
}

MonoAudio stretch(std::span<const float> mix, double from, double end) {
    const std::int64_t first = std::max<std::int64_t>(wholeSamples(from), 0);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(mix.size()), wholeSamples(end));
    if (last <= first) throw RenderError("nothing to listen to between " + decimalText(from) + " and " + decimalText(end));
    // Samples 48,000 to 48,004 make one group and drop the fourth sample. As both ends are held
    // inside the mix, whole groups never read past it.
    const auto groups = static_cast<std::size_t>((last - first) / 3);
    // The buffer is filled with zeros and only the first `groups` values are overwritten, which
    // leaves the closing second of silence.
    MonoAudio audio{transcriptionRate, std::vector<float>(groups + static_cast<std::size_t>(transcriptionRate), 0.0f)};
    const float* s = mix.data() + first;
    for (std::size_t k = 0; k < groups; ++k, s += 3) audio.samples[k] = (s[0] + s[1] + s[2]) / 3.0f;
    return audio;
}

Result listen(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media, double from,
              std::optional<double> to, SpeechEngine& engine) {
    // The engine is captured by reference, which is enough because the call is made before
    // listenWith() returns.
    return listenWith(doc, media, from, to, [&engine](const std::filesystem::path& file, double offset) {
        return Transcriber::transcribe(file, "en-US", offset, engine);
    });
}

Result listen(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media, double from,
              std::optional<double> to) {
    return listenWith(doc, media, from, to, [](const std::filesystem::path& file, double offset) {
        return Transcriber::transcribe(file, "en-US", offset);
    });
}

}  // namespace kestrune::Listen
