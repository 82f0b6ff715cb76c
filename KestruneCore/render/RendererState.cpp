/*
 * Holds the parts of the renderer that settle its inputs before a frame is drawn: canvas size,
 * media files, clip sizes and rotations, stills, transitions and overlay placement. The
 * constructor fixes the document, media map and project folder, and the methods here look things
 * up in them. Clip sizes and compositions are worked out on first request and kept in maps of the
 * renderer, so a repeated question is answered without probing again. Bad input is mostly reported
 * as RenderError, while the optional-returning lookups turn a missing item into an empty result.
 */
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/TransitionWindow.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

double roundHalfAway(double v) { return std::round(v); }

/// Half away from zero, then the nearest even number (halves of odd numbers go down to the even below).
int evenPixels(double v) {
    // Rounding comes before the parity test: 404.6 becomes 405 and then 404, and 405.5 becomes 406
    // and stays.
    const double whole = roundHalfAway(v);
    const auto n = static_cast<long long>(whole);
    return static_cast<int>(n % 2 == 0 ? n : n - 1);
}

}  // namespace

// The photo freezes read `media` before it is moved into media_, and lookups_ is built from the
// finished doc_. Members initialise in the order the class declares them, not the order written
// here, so doc_ has to be declared before both. A null look falls back to the shared one.
Renderer::Renderer(const EditDocument& doc, Media media, fs::path projectFolder, std::shared_ptr<const LookSteps> look)
    : doc_(doc.withPhotoFreezes(media)),
      media_(std::move(media)),
      projectFolder_(std::move(projectFolder)),
      look_(look ? std::move(look) : DocumentLook::shared()),
      lookups_(doc_) {}

Renderer::~Renderer() = default;

FrameRendererFactory Renderer::factory(fs::path projectFolder, std::shared_ptr<const LookSteps> look) {
    // The folder and look are captured by value and copied on each call, so one factory can make
    // several renderers and outlive its caller's variables.
    return [projectFolder = std::move(projectFolder), look = std::move(look)](
               const EditDocument& doc, const std::map<std::string, fs::path>& media) -> std::unique_ptr<FrameRenderer> {
        return std::make_unique<Renderer>(doc, media, projectFolder, look);
    };
}

// Checks format, frame rate and scale before deriving sizes from them. The canvas keeps its exact
// fractional size beside the even whole-pixel one: a format of 1080x1350 at scale 0.3 gives
// 324x405, with pixel sizes 324 and 404.
Renderer::Canvas Renderer::canvas(double scale) const {
    const auto& f = doc_.format;
    if (f.width < minFormatSide || f.width > maxFormatSide || f.height < minFormatSide || f.height > maxFormatSide)
        throw RenderError("format size " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                          " is outside 16 to 8192 pixels");
    if (f.fps < 1 || f.fps > maxFps)
        throw RenderError("format frame rate " + std::to_string(f.fps) + " is outside 1 to 240");
    if (!std::isfinite(scale) || scale <= 0) throw RenderError("render scale " + decimalText(scale) + " is not a positive number");
    Canvas c;
    c.scale = scale;
    c.width = scale * static_cast<double>(f.width);
    c.height = scale * static_cast<double>(f.height);
    // The half pixel of slack accepts the sizes that round into the range: 15.5 rounds to 16 and
    // passes, while 8192.5 would round to 8193 and is refused.
    if (!(c.width >= minFormatSide - 0.5 && c.height >= minFormatSide - 0.5 && c.width < maxFormatSide + 0.5 &&
          c.height < maxFormatSide + 0.5))
        throw RenderError("render scale " + decimalText(scale) + " gives a canvas outside 16 to 8192 pixels");
    c.pixelWidth = evenPixels(c.width);
    c.pixelHeight = evenPixels(c.height);
    return c;
}

bool Renderer::frameOverFullBRoll(double t) const { return lookups_.frameOverFullBRoll(t); }

std::optional<std::size_t> Renderer::freezeAt(double t) const { return lookups_.freeze(t); }

fs::path Renderer::asset(const std::string& clip) const {
    const auto it = media_.find(clip);
    if (it == media_.end()) throw RenderError("no media for clip " + clip);
    return it->second;
}

// A clip without media gives an empty result here instead of the error asset() throws, so
// stillImage() can ask this first and leave the complaint to asset().
std::optional<fs::path> Renderer::photoURL(const std::string& clip) const {
    const auto it = media_.find(clip);
    if (it == media_.end() || mediaKind(it->second) != MediaKind::photo) return std::nullopt;
    return it->second;
}

int Renderer::rotation(const std::string& clip) const {
    const auto it = doc_.clips.find(clip);
    if (it == doc_.clips.end() || !it->second.rotate) return 0;
    // The remainder keeps the sign of the dividend, so a negative turn needs 360 added: -90 stays
    // -90 and becomes 270, while 450 becomes 90.
    const long long r = *it->second.rotate % 360;
    return static_cast<int>(r < 0 ? r + 360 : r);
}

// Gives the size after rotation, so 1920x1080 turned by 90 degrees is 1080x1920. The size is
// stored only after it has been found positive, so a failed probe leaves no entry and is tried
// again next time.
std::pair<double, double> Renderer::uprightSize(const std::string& clip) {
    if (const auto it = uprightSizes_.find(clip); it != uprightSizes_.end()) return it->second;
    const MediaProbe::Result probe = decodedFrames_ ? decodedFrames_->probe(asset(clip)) : MediaProbe::probe(asset(clip));
    double w = static_cast<double>(probe.media.width);
    double h = static_cast<double>(probe.media.height);
    if (rotation(clip) % 180 != 0) std::swap(w, h);
    if (!(w > 0 && h > 0)) throw RenderError("no video in clip " + clip);
    uprightSizes_[clip] = {w, h};
    return {w, h};
}

SDRComposition Renderer::composition(const std::string& clip) {
    if (const auto it = comps_.find(clip); it != comps_.end()) return it->second;
    // Called only for its error: a clip without media throws here, before a composition is made or
    // stored for it.
    asset(clip);
    const SDRComposition made = SDRComposition::make(rotation(clip));
    comps_[clip] = made;
    return made;
}

// For clip "a" without a crop at 607.5x1080 the key is "a|centre|608x1080". Sizes that round to
// the same whole pixels share an entry, whereas the crop is spelled out unrounded.
std::string Renderer::compositionKey(const std::string& clip, const std::optional<EditDocument::Rect>& crop,
                                     double width, double height) {
    std::string key = clip + "|";
    if (crop)
        key += decimalText(crop->x) + "," + decimalText(crop->y) + "," + decimalText(crop->w) + "," + decimalText(crop->h);
    else
        key += "centre";
    // The size as the reader makes it: whole pixels, rounded half away from zero.
    key += "|" + std::to_string(std::llround(width)) + "x" + std::to_string(std::llround(height));
    return key;
}

SDRComposition Renderer::composition(const std::string& clip, const std::optional<EditDocument::Rect>& crop,
                                     double width, double height) {
    // Checked before the key is built, because llround() has no meaningful result for a value that
    // is not finite or does not fit.
    if (!(std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1 && width <= maxImageSide &&
          height <= maxImageSide))
        throw RenderError("picture size " + decimalText(width) + "x" + decimalText(height) + " is outside 1 to 16384 pixels");
    const std::string key = compositionKey(clip, crop, width, height);
    if (const auto it = comps_.find(key); it != comps_.end()) return it->second;
    // The result is dropped; the call makes a clip without media fail even when a crop is given,
    // since that path never reaches uprightSize().
    composition(clip);
    EditDocument::Rect r;
    if (crop) {
        r = *crop;
    } else {
        const auto [w0, h0] = uprightSize(clip);
        const double a = width / height;
        // The largest centred rectangle of the target's shape. A 1920x1080 clip for a 1080x1920
        // target has a = 0.5625, so rw = 607.5, rh = 1080 and x = 656.25. When the target is wider
        // than the clip, w0 caps rw and the height shrinks instead.
        const double rw = std::min(a * h0, w0);
        const double rh = rw / a;
        r = {(w0 - rw) / 2, (h0 - rh) / 2, rw, rh};
    }
    const SDRComposition made = SDRComposition::make(rotation(clip), r, width, height);
    comps_[key] = made;
    return made;
}

// The colour space travels with the picture because the two sources differ: photos are tagged sRGB
// and video frames BT.709. The time `t` has no effect on a photo.
Renderer::Picture Renderer::stillImage(const std::string& clip, double t) {
    if (const auto photo = photoURL(clip)) {
        std::optional<Bitmap> picture = PhotoLoader::thumbnail(*photo, 4096);
        if (!picture) throw RenderError("can't read photo " + clip);
        return {std::move(*picture), ColourSpace::sRGB};
    }
    const fs::path file = asset(clip);
    const SDRComposition plain = composition(clip);
    return {oneFrame(file, plain, t), ColourSpace::bt709};
}

fs::path Renderer::checkedStillFile(const std::string& file) const {
    std::error_code error;
    // An empty folder has no path components, so the loop below would have nothing to hold the
    // file against.
    if (projectFolder_.empty()) throw RenderError("freeze still file " + file + " is outside the project folder");
    const fs::path root = fs::weakly_canonical(projectFolder_, error);
    if (error) throw RenderError("freeze still file " + file + " is outside the project folder");
    fs::path path(file);
    if (path.is_relative()) path = projectFolder_ / path;
    // Links and ".." are resolved in both paths before they are compared. The weak form also
    // accepts a file that does not exist yet.
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) throw RenderError("freeze still file " + file + " is outside the project folder");
    auto r = root.begin();
    auto p = resolved.begin();
    // Compares whole components, not characters: with the folder /a/proj, the file /a/proj2/x
    // differs at the third name, although its text begins the same way.
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the folder
        if (p == resolved.end() || *p != *r)
            throw RenderError("freeze still file " + file + " is outside the project folder");
    }
    return resolved;
}

std::optional<fs::path> Renderer::stillFile(const std::string& file) const {
    try {
        return checkedStillFile(file);
    } catch (const RenderError&) {
        return std::nullopt;
    }
}

// Creates an empty entry for a scale not seen before; findCaches() gives null instead and leaves
// the map unchanged.
Renderer::ScaleCaches& Renderer::caches(double scale) { return byScale_[scale]; }

const Renderer::ScaleCaches* Renderer::findCaches(double scale) const {
    const auto it = byScale_.find(scale);
    return it == byScale_.end() ? nullptr : &it->second;
}

// Where windows of the requested kind overlap, the transition listed first in the document wins. A
// transition that doesn't set `over` counts as false.
std::optional<std::size_t> Renderer::activeTransition(double t, bool over) const {
    for (std::size_t i = 0; i < doc_.transitions.size(); ++i) {
        const auto& transition = doc_.transitions[i];
        if (transition.over.value_or(false) != over) continue;
        if (TransitionWindow::of(transition).covers(t)) return i;
    }
    return std::nullopt;
}

Image Renderer::placeOverlay(const Image& picture, const Image& frame, double scale) const {
    Image placed = picture;
    const double width = picture.extent().width;
    if (width > 0) {
        // One factor for both axes fits the picture to the canvas width and keeps its proportions:
        // a 2160-wide picture on a 1080-wide format at scale 0.5 gets 0.25. Whatever then reaches
        // past the frame is cropped off.
        const double f = static_cast<double>(doc_.format.width) * scale / width;
        if (f != 1) placed = picture.scaled(f, f);
    }
    return placed.composited(frame).cropped(frame.extent());
}

bool Renderer::traceRequested() {
    // Only the presence of the variable counts, so an empty value turns tracing on too.
    if (std::getenv("KV_TRACE") != nullptr) return true;
    // If this can't be opened, the text read is empty and the answer is false.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    return hasTraceArgument(
        std::string((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>()));
}

bool Renderer::hasTraceArgument(const std::string& commandLine) {
    // The first entry is the program itself.
    std::size_t start = commandLine.find('\0');
    if (start == std::string::npos) return false;
    // Entries are separated by NUL and must match whole, so "-tracer" does not count. In
    // "prog\0-trace\0" the first NUL is at 4, so start is 5, end is 11 and the six characters
    // between are compared.
    for (++start; start < commandLine.size();) {
        std::size_t end = commandLine.find('\0', start);
        // The last entry may lack its closing NUL.
        if (end == std::string::npos) end = commandLine.size();
        if (commandLine.compare(start, end - start, "-trace") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kestrune
