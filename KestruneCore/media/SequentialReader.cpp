#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/document/DecimalText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <semaphore>
#include <string>

#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

namespace {

constexpr double lookAhead = 1.0 / 60;

FrameGenerator::Options optionsFor(const std::filesystem::path& file, const SDRComposition& composition,
                                   int decoderThreads) {
    FrameGenerator::Options options;
    options.rotation = composition.rotation;
    // Reading only forward, one time after another: a frame that no other refers to and that a frame read
    // before it already shows the way past is never the answer, and is left undecoded (the same pictures;
    // a reader opened inside a clip gets from its key frame to its first time quicker).
    options.skipUnseen = true;
    // On two processors or fewer the render is held up by processor time throughout (the encoder's threads
    // and the drawing take every processor): the decoder's own threads would only add their hand-overs
    // between frames, and each keeps pictures of its own in flight. One thread decodes there.
    options.decoderThreads = decoderThreads;
    if (usableProcessors() <= 2) options.decoderThreads = 1;
    if (composition.natural) return options;
    if (composition.crop) {
        const edit::Rect& c = *composition.crop;
        options.crop = FrameGenerator::Options::Crop{c.x, c.y, c.w, c.h};
    }
    const double w = std::round(composition.width);
    const double h = std::round(composition.height);
    if (!(w >= 2 && h >= 2 && w <= 16384 && h <= 16384))
        throw MediaError(file, "the picture size asked for is outside 2 to 16384 pixels");
    options.size = FrameGenerator::Options::Size{static_cast<int>(w), static_cast<int>(h)};
    return options;
}

std::counting_semaphore<3>& singleFrames() {
    static std::counting_semaphore<3> slots(3);
    return slots;
}

}  // namespace

struct SequentialReader::Impl {
    std::optional<FrameGenerator> generator;
    // The current picture: converted, as decoded (when it passes through), or both.
    std::shared_ptr<const Bitmap> current;
    std::shared_ptr<const YuvFrame> currentYuv;
    double furthest = 0;  // the latest time read up to
    double duration = 0;
    int width = 0, height = 0;

    bool hasPicture() const { return current || currentYuv; }
    const std::shared_ptr<const Bitmap>& picture() {
        if (!current && currentYuv) current = std::make_shared<const Bitmap>(currentYuv->toBitmap());
        return current;
    }
};

std::unique_ptr<SequentialReader> SequentialReader::open(const std::filesystem::path& file,
                                                         const SDRComposition& composition, double from, double to,
                                                         int decoderThreads) {
    if (!std::isfinite(from) || !std::isfinite(to)) throw MediaError(file, "the reading window is not finite");
    std::unique_ptr<SequentialReader> reader(new SequentialReader());
    reader->impl_ = std::make_unique<Impl>();
    Impl& d = *reader->impl_;
    d.generator.emplace(file, optionsFor(file, composition, decoderThreads));
    d.duration = d.generator->duration();
    d.width = d.generator->width();
    d.height = d.generator->height();
    reader->from_ = std::max(from - 0.1, 0.0);
    reader->to_ = d.duration > 0 ? std::min(to, d.duration) : to;
    reader->lastAsked_ = from;
    return reader;
}

SequentialReader::~SequentialReader() = default;

int SequentialReader::width() const { return impl_->width; }
int SequentialReader::height() const { return impl_->height; }

std::optional<double> SequentialReader::readingLimit(double time) {
    lastAsked_ = time;
    Impl& d = *impl_;
    if (!d.generator || !std::isfinite(time)) return std::nullopt;
    // Nothing after the window's end is read: the last picture inside it stays the answer.
    double limit = std::max(time + lookAhead, from_);
    const double end = to_ - 1e-3;
    if (limit > end) limit = std::max(end, from_);
    // Reading only goes forward: an earlier time keeps the current picture.
    if (d.hasPicture() && limit < d.furthest) return std::nullopt;
    d.furthest = std::max(d.furthest, limit);
    return limit;
}

std::shared_ptr<const Bitmap> SequentialReader::frame(double time) {
    Impl& d = *impl_;
    const std::optional<double> limit = readingLimit(time);
    if (!limit) return d.picture();
    auto picture = d.generator->shared(*limit);
    if (!picture && time + lookAhead < from_) picture = d.generator->shared(from_);
    if (picture) {
        d.current = std::move(picture);
        d.currentYuv.reset();
    }
    return d.picture();
}

std::shared_ptr<const YuvFrame> SequentialReader::yuvFrame(double time) {
    Impl& d = *impl_;
    const std::optional<double> limit = readingLimit(time);
    if (!limit) return d.currentYuv;
    std::shared_ptr<const YuvFrame> picture = d.generator->sharedYuv(*limit);
    if (picture) {
        d.currentYuv = picture;
        d.current.reset();
    }
    return picture;
}

void SequentialReader::cancelReading() { impl_->generator.reset(); }

Bitmap oneFrame(const std::filesystem::path& file, const SDRComposition& composition, double time,
                int decoderThreads) {
    auto& slots = singleFrames();
    slots.acquire();
    struct Release {
        std::counting_semaphore<3>& slots;
        ~Release() { slots.release(); }
    } release{slots};
    const double start = std::max(time - 0.08, 0.0);
    auto reader = SequentialReader::open(file, composition, start, time + 0.25, decoderThreads);
    std::shared_ptr<const Bitmap> picture;
    if (time >= 0 && time <= reader->to() + lookAhead) picture = reader->frame(time);
    reader->cancelReading();
    if (!picture) throw RenderError("no frame at " + decimalText(time));
    return *picture;
}

}  // namespace kestrune
