/*
 * Finds the people in a frame and returns a soft mask laid over the frame's own extent. personMask
 * shrinks the frame to the size segmentationExtent gives, renders it as an sRGB bitmap, passes
 * that to the engine and scales the answer back up. A masker without an engine holds the reason as
 * text instead, and its report flag decides whether that text is still to be written.
 */
#include "KestruneCore/look/PersonMasker.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "KestruneCore/look/PersonMaskSelfie.h"

namespace kestrune {

// An atomic cannot be copied, so the flag sits behind a shared_ptr: maskers stay copyable, and
// copies share one flag.
struct PersonMaskerReport {
    std::atomic<bool> written{false};
};

namespace {

void writeLine(const std::string& line) {
    // One write per line, so that lines of several threads do not mix.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Shortest decimal form that reads back as the same double, with ".0" added to whole numbers: 720
// gives "720.0". The search for "e" and "n" leaves exponents, inf and nan as they are.
std::string number(double v) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

PersonMasker::PersonMasker(std::shared_ptr<const PersonMask> engine)
    : PersonMasker(std::move(engine), "no person segmentation engine", false) {}

PersonMasker::PersonMasker(std::shared_ptr<const PersonMask> engine, std::string unavailable, bool reported)
    : engine_(std::move(engine)),
      unavailable_(std::move(unavailable)),
      report_(std::make_shared<PersonMaskerReport>()) {
    report_->written = reported;
}

const PersonMasker& PersonMasker::shared() {
    // Built on the first call only, so a failed load is kept too and is not tried again.
    static const PersonMasker masker = [] {
        try {
            return PersonMasker(PersonMaskSelfie::shared(), {}, false);
        } catch (const std::exception& e) {
            return PersonMasker(nullptr, e.what(), true);  // the loader has said why
        }
    }();
    return masker;
}

ImageRect PersonMasker::segmentationExtent(const ImageRect& extent) {
    // 1920 × 1080 gives k = 0.375 and so 720 × 405; 640 × 360 keeps k = 1.
    const double k = std::min(maxSegmentationSide / std::max(extent.width, extent.height), 1.0);
    return {0, 0, extent.width * k, extent.height * k};
}

std::string PersonMasker::traceRect(const ImageRect& r) {
    return "(" + number(r.x) + ", " + number(r.y) + ", " + number(r.width) + ", " + number(r.height) + ")";
}

std::optional<Image> PersonMasker::personMask(const Image& frame, ImageContext& context) const {
    const ImageRect e = frame.extent();
    if (e.isEmpty() || e.isInfinite()) return std::nullopt;
    if (!engine_) {
        // exchange returns the old value, so of several threads arriving together just one writes
        // the line.
        if (!report_->written.exchange(true)) writeLine("person segmentation: " + unavailable_);
        return std::nullopt;
    }
    try {
        const ImageRect s = segmentationExtent(e);
        const double k = s.width / e.width;
        const Image small = frame.translated(-e.x, -e.y).scaled(k, k);
        const ImageRect area = s.integral();
        const Bitmap picture = context.renderBitmap(small, area, ColourSpace::sRGB);
        const auto mask = engine_->mask(picture);
        if (!mask || mask->width <= 0 || mask->height <= 0 ||
            mask->values.size() != static_cast<std::size_t>(mask->width) * mask->height)
            return std::nullopt;
        if (std::getenv("KV_TRACE"))
            writeLine("person mask " + std::to_string(mask->width) + "x" + std::to_string(mask->height) +
                      " from " + traceRect(s));
        // Each axis has its own factor, as the mask's proportions may differ from the frame's: 256
        // × 256 over 1920 × 1080 is scaled by 7.5 and 4.21875.
        const Image m = Image::fromMask(mask->width, mask->height, mask->values.data(),
                                        static_cast<std::size_t>(mask->width))
                            .scaled(e.width / mask->width, e.height / mask->height)
                            .translated(e.x, e.y);
        const double sigma = 1.2 * e.width / 1080;
        // Clamping carries the edge values outwards, so the blur does not fade the mask along the
        // frame's borders; the crop then cuts it back to the frame.
        return m.clampedToExtent().gaussianBlurred(sigma).cropped(e);
    } catch (const std::exception& error) {
        // Not held back by the report flag: each failing call writes its own line.
        writeLine(std::string("person segmentation: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace kestrune
