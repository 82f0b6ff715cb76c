/*
 * Loads the stills of freeze frames and works out what is drawn over time on them. A still comes
 * from a photo, a file or a clip's frame and gets a blurred backdrop rendered once, and highlights
 * given by words get their boxes from text recognition. For a time t, freezeCamera gives a
 * position and zoom, and freezeScene joins them with the cached still into a scene of backdrop,
 * still and marks. The still must be in the caches of that scale first, or freezeScene throws.
 * plainFreeze and lookedFreeze offer the scene for drawing on the processor, while drawFreeze
 * composes it as an image.
 */
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>

#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

/// A highlight box the drawing can use: four finite numbers x0 ≤ x1, y0 ≤ y1 within ±1,000,000. Boxes of
/// another shape count as no box.
bool usableBox(const std::optional<std::vector<double>>& box) {
    if (!box || box->size() != 4) return false;
    for (double v : *box)
        if (!std::isfinite(v) || std::fabs(v) > 1e6) return false;
    return (*box)[0] <= (*box)[2] && (*box)[1] <= (*box)[3];
}

// The engine is built on the first call and shared by later ones. A failed start is remembered, so
// it is reported once and later calls return no words without trying again.
std::vector<OCRWord> tesseractWords(const Bitmap& still) {
    static std::mutex lock;
    static std::unique_ptr<TesseractTextEngine> engine;
    static bool failed = false;
    {
        const std::lock_guard guard(lock);
        if (!engine && !failed) {
            try {
                engine = std::make_unique<TesseractTextEngine>();
            } catch (const std::exception& e) {
                failed = true;
                std::cerr << "highlight: text recognition unavailable: " << e.what() << "\n";
            }
        }
        if (!engine) return {};
    }
    return LabelReader::recognize(*engine, still, 0, 0, 0).words;
}

/// The scene of the freeze frame at t when the processor can draw it: no cut-out over it, a canvas of
/// whole pixels, pictures it can read.
std::optional<FreezeFrame::Scene> processorFreeze(const Renderer& renderer, double t, double scale) {
    const std::optional<std::size_t> index = renderer.freezeAt(t);
    if (!index) return std::nullopt;
    for (const auto& span : renderer.doc().cutouts)
        if (span.from <= t && t < span.to) return std::nullopt;
    const Renderer::Canvas cv = renderer.canvas(scale);
    // Sizes with a fraction, such as 1080 · 0.33 = 356.4, differ from their pixel count and are
    // turned down here.
    if (cv.pixelWidth != cv.width || cv.pixelHeight != cv.height) return std::nullopt;
    FreezeFrame::Scene scene = renderer.freezeScene(*index, t, scale);
    if (!FreezeFrame::drawable(scene, cv.pixelWidth, cv.pixelHeight)) return std::nullopt;
    return scene;
}

}  // namespace

std::pair<Renderer::FreezeStill, Renderer::Picture> Renderer::renderStill(const EditDocument::Still& still, double cw,
                                                                          double ch) {
    // stillOnCanvas reads the picture by reference, so it has to run before the picture is moved
    // into the result.
    Picture picture = loadStill(still);
    FreezeStill onCanvas = stillOnCanvas(picture, cw, ch);
    return {std::move(onCanvas), std::move(picture)};
}

Renderer::Picture Renderer::loadStill(const EditDocument::Still& still) {
    std::optional<Picture> picture;
    // A clip's photo comes before the file. If it cannot be read the render fails at once, without
    // trying the file or a frame.
    if (still.clip && media_.contains(*still.clip)) {
        if (const auto photo = photoURL(*still.clip)) {
            std::optional<Bitmap> bitmap = PhotoLoader::thumbnail(*photo, 4096);
            if (!bitmap) throw RenderError("can't read photo " + *still.clip);
            picture = Picture{std::move(*bitmap), ColourSpace::sRGB};
        }
    }
    if (!picture && still.file) {
        // A file outside the project is never read; like a file that cannot be read, it gives way to the
        // clip's frame when there is one.
        const std::optional<std::filesystem::path> file = stillFile(*still.file);
        if (file)
            if (std::optional<Bitmap> bitmap = PhotoLoader::thumbnail(*file, static_cast<int>(maxImageSide)))
                picture = Picture{std::move(*bitmap), ColourSpace::sRGB};
        if (!picture) {
            const std::string why = "freeze still file " + *still.file +
                                    (file ? " cannot be read" : " is outside the project folder");
            if (!still.clip) throw RenderError(why);
            std::cerr << "render: " << why << "; the frame of clip " << *still.clip << " is shown instead\n";
        }
    }
    // Reached with no picture when the clip is not a photo and there is no file, or the file gave
    // way; without a time the frame at 0 is taken.
    if (!picture && still.clip) picture = stillImage(*still.clip, still.t.value_or(0));
    if (!picture) throw RenderError("freeze still needs a clip+t or a file");
    // stillOnCanvas divides by the picture's width and height, so an empty bitmap must not get
    // that far.
    if (picture->bitmap.empty()) throw RenderError("frame render failed");
    return std::move(*picture);
}

Renderer::FreezeStill Renderer::stillOnCanvas(const Picture& picture, double cw, double ch) const {
    const double w = picture.bitmap.width;
    const double h = picture.bitmap.height;
    const Image img = Image::fromBitmap(picture.bitmap, picture.space);

    // The backdrop: the still covering the canvas with a margin to spare, blurred, a little more saturated,
    // at half brightness; rendered once.
    const double u = ch / 1920;
    const double m = 160 * u;
    // The larger ratio covers both sides. A 4000×3000 still on a 1080×1920 canvas has m = 160 and
    // ratios 0.31 and 0.693; at 0.693 it is drawn about 2773×2080, which leaves 80 spare above and
    // below.
    const double k = std::max((cw + m) / w, (ch + m) / h);
    const double sat = 1.15;
    // The three weights add up to 1, so each matrix row adds up to 0.5 · (1 - sat + sat) = 0.5:
    // greys stay grey at half their value, and only colours move away from grey.
    const double lr = 0.2126 * (1 - sat), lg = 0.7152 * (1 - sat), lb = 0.0722 * (1 - sat);
    ColourMatrix matrix;
    matrix.r = {0.5 * (lr + sat), 0.5 * lg, 0.5 * lb, 0};
    matrix.g = {0.5 * lr, 0.5 * (lg + sat), 0.5 * lb, 0};
    matrix.b = {0.5 * lr, 0.5 * lg, 0.5 * (lb + sat), 0};
    const ImageRect canvasRect{0, 0, cw, ch};
    // The edges are held outwards before the blur so that it does not mix in clear pixels there;
    // the crop then cuts the result back to the canvas.
    const Image backdrop = img.scaled(k, k)
                               .translated((cw - k * w) / 2, (ch - k * h) / 2)
                               .clampedToExtent()
                               .gaussianBlurred(40 * u)
                               .colourMatrix(matrix)
                               .cropped(canvasRect);
    Image bg;
    try {
        bg = ImageContext::forThisThread().renderImage(backdrop, canvasRect.integral()).cropped(canvasRect);
    } catch (const ImageError&) {
        throw RenderError("backdrop render failed");
    }
    return FreezeStill{img, w, h, bg};
}

// Gives highlights that have words but no usable box a box in the still's pixels, written into the
// document. Recognition runs only if one needs it. Highlights with a certain place are gathered
// first, then the phrases found in several places are settled by them.
void Renderer::resolveHighlightBoxes(std::size_t index, const Bitmap& still) {
    if (index >= doc_.freezes.size()) return;
    auto& highlights = doc_.freezes[index].highlights;
    const bool needed = std::any_of(highlights.begin(), highlights.end(),
                                    [](const auto& h) { return h.words && !usableBox(h.box); });
    if (!needed) return;
    const std::vector<OCRWord> words = wordReader_ ? wordReader_(still) : tesseractWords(still);

    std::vector<std::vector<std::vector<double>>> candidates(highlights.size());
    for (std::size_t i = 0; i < highlights.size(); ++i)
        if (!usableBox(highlights[i].box) && highlights[i].words)
            candidates[i] = LabelReader::findPhrase(*highlights[i].words, words);

    // The focus is the mean centre of the usable boxes and of the phrases found exactly once;
    // phrases found more often would pull it towards wrong places. Centres (100, 200) and (300,
    // 400) give (200, 300).
    double fx = 0, fy = 0;
    int anchors = 0;
    for (std::size_t i = 0; i < highlights.size(); ++i) {
        const std::vector<double>* anchor = nullptr;
        if (usableBox(highlights[i].box))
            anchor = &*highlights[i].box;
        else if (candidates[i].size() == 1)
            anchor = &candidates[i][0];
        if (!anchor) continue;
        fx += ((*anchor)[0] + (*anchor)[2]) / 2;
        fy += ((*anchor)[1] + (*anchor)[3]) / 2;
        ++anchors;
    }
    const bool haveFocus = anchors > 0;
    if (haveFocus) fx /= anchors, fy /= anchors;

    for (std::size_t i = 0; i < highlights.size(); ++i) {
        auto& highlight = highlights[i];
        if (usableBox(highlight.box)) continue;
        const auto& list = candidates[i];
        if (list.empty()) {
            std::cerr << "highlight: \"" << highlight.words.value_or("") << "\" not found on freeze " << index << "\n";
            continue;
        }
        // The highlight's own `near` point goes before the shared focus. With neither, the largest
        // candidate is taken.
        std::optional<std::pair<double, double>> reference;
        if (highlight.near && highlight.near->size() >= 2)
            reference = std::pair{(*highlight.near)[0], (*highlight.near)[1]};
        else if (haveFocus)
            reference = std::pair{fx, fy};
        std::size_t best = 0;
        // Starting at infinity lets the first finite distance win, and starting at -1 lets even a
        // box of no area win. The strict comparisons below keep the earlier candidate on a tie.
        double bestValue = reference ? std::numeric_limits<double>::infinity() : -1;
        for (std::size_t c = 0; c < list.size(); ++c) {
            const auto& b = list[c];
            if (reference) {
                const double d = std::hypot((b[0] + b[2]) / 2 - reference->first, (b[1] + b[3]) / 2 - reference->second);
                if (d < bestValue) best = c, bestValue = d;
            } else {
                const double area = (b[2] - b[0]) * (b[3] - b[1]);
                if (area > bestValue) best = c, bestValue = area;
            }
        }
        highlight.box = list[best];
    }
}

// Camera at progress p for a still of iw × ih: a point (u, v) of the still lands at (x + u · zoom,
// y + v · zoom) in document pixels, y counted downwards. Given cameras come first, then photos
// without highlights, then framing around the boxes.
Renderer::FreezeCamera Renderer::freezeCamera(const EditDocument::Freeze& freeze, double iw, double ih, double p) const {
    const double W = static_cast<double>(doc_.format.width);
    const double H = static_cast<double>(doc_.format.height);
    if (freeze.cameraFrom && freeze.cameraTo) {
        const auto& a = *freeze.cameraFrom;
        const auto& b = *freeze.cameraTo;
        return {a.x + p * (b.x - a.x), a.y + p * (b.y - a.y), a.scale + p * (b.scale - a.scale)};
    }
    if (freeze.photo.value_or(false) && freeze.highlights.empty()) {
        const double sx = W / iw, sy = H / ih;
        const double larger = std::max(sx, sy), smaller = std::min(sx, sy);
        // Fills the canvas if that crops little, otherwise fits the whole photo. On 1080×1920, a
        // 3000×4000 photo has ratios 0.36 and 0.48, 1.33 apart, and fills at 0.48; a 4000×3000 one
        // has 0.27 and 0.64, 2.37 apart, and fits at 0.27.
        const double k = larger / smaller < 1.45 ? larger : smaller;
        const double zoom = k * (1 + p * freeze.pushIn.value_or(0.07));
        return {W / 2 - iw / 2 * zoom, H / 2 - ih / 2 * zoom, zoom};
    }
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    bool any = false;
    for (const auto& h : freeze.highlights) {
        if (!usableBox(h.box)) continue;
        const auto& b = *h.box;
        // The margin of 90 on each side also keeps the area at least 180 wide and high, so a box
        // of no size does not lead to a division by zero below.
        left = std::min(left, b[0] - 90), top = std::min(top, b[1] - 90);
        right = std::max(right, b[2] + 90), bottom = std::max(bottom, b[3] + 90);
        any = true;
    }
    if (!any) left = 0, top = 0, right = iw, bottom = ih;
    const double zx = (W - 120) / (right - left);
    const double zy = (1000 / (bottom - top)) * H / 1920;
    // On 1080×1920, a 400×100 box grows to 580×280 with its margins: zx = 960 / 580 = 1.66, zy =
    // 1000 / 280 = 3.57, so the cap of 1.45 decides.
    const double z = std::min({zx, zy, 1.45});
    // The move ends at z when p = 1 and starts below it: at 0.93 · z by default, at 0.9 · z for a
    // pushIn of 0.1.
    const double z0 = freeze.pushIn ? z * (1 - *freeze.pushIn) : z * 0.93;
    const double zoom = z0 + p * (z - z0);
    const double cy = freeze.focusY.value_or(H * 760 / 1920);
    double x = W / 2 - (left + right) / 2 * zoom;
    double y = cy - (top + bottom) / 2 * zoom;
    // A still at least as high as the canvas is held against its edges so the backdrop does not
    // show past them: 1500 wide on 1080, x stays within [-420, 0].
    if (H / ih <= zoom) {
        x = std::min(std::max(W - iw * zoom, x), 0.0);
        y = std::min(std::max(H - ih * zoom, y), 0.0);
    }
    return {x, y, zoom};
}

FreezeFrame::Scene Renderer::freezeScene(std::size_t index, double t, double scale) const {
    const ScaleCaches* cache = findCaches(scale);
    const FreezeStill* still = nullptr;
    if (cache) {
        // The lock covers the lookup alone. The pointer is used after it is released, so the entry
        // must stay in the cache until the scene is built.
        const std::lock_guard guard(stillsLock_);
        if (const auto it = cache->stills.find(index); it != cache->stills.end()) still = &it->second;
    }
    if (!still || index >= doc_.freezes.size())
        throw RenderError("freeze " + std::to_string(index) + " still not loaded");
    const auto& freeze = doc_.freezes[index];
    const double s = scale;
    const double H = static_cast<double>(doc_.format.height);
    // The lower bound keeps a freeze of no length from dividing by zero. From 2 to 6, t = 3 gives
    // p = 0.25.
    const double p = (t - freeze.from) / std::max(freeze.to - freeze.from, 0.001);
    const FreezeCamera cam = freezeCamera(freeze, still->width, still->height, p);

    FreezeFrame::Scene scene;
    scene.backdrop = still->bg;
    scene.background = canvasColour();
    // An unusable camera leaves a scene of backdrop and canvas colour, without still or marks.
    if (!(std::isfinite(cam.zoom) && cam.zoom > 0 && std::isfinite(cam.x) && std::isfinite(cam.y))) return scene;
    const double f = s * cam.zoom;
    // The camera counts y down from the top, the image up from the bottom, so the still's lower
    // edge is what gets placed: with s = 1, H = 1920, y = 100 and a drawn height of 1500 it lies
    // at 320. The marks are turned over the same way.
    scene.still = still->img.scaled(f, f).translated(s * cam.x, s * H - s * cam.y - still->height * f);

    for (const auto& h : freeze.highlights) {
        if (!usableBox(h.box)) continue;
        const double start = h.at.value_or(freeze.from + 0.3);
        if (t < start) continue;
        const bool oval = h.kind == EditDocument::Highlight::Kind::oval;
        // A highlight that starts before the freeze is fully drawn from its first frame. Otherwise
        // q grows from 0: a marker starting at 4.3 has q = 0.5 at t = 4.45. It is not capped at 1
        // here.
        const double q = start < freeze.from ? 1.0 : (t - start) / (oval ? 0.32 : 0.3);
        if (q <= 0) continue;
        if (!oval) {
            const Graphics::Rect r = Graphics::markerRect(*h.box, q, cam.x, cam.y, cam.zoom, s);
            scene.marks.push_back({false, ImageRect{r.x, s * H - (r.y + r.height), r.width, r.height}, Image()});
        } else {
            std::optional<Graphics::Raster> ring;
            try {
                ring = Graphics::ovalRaster(*h.box, q, cam.x, cam.y, cam.zoom, s);
            } catch (const RenderError&) {
                // An oval too large to draw (a camera far too close): the highlight is left out.
            }
            if (!ring || ring->image.empty()) continue;
            // Read before the bitmap is moved into the mark's image below.
            const double rh = ring->image.height;
            scene.marks.push_back({true, ImageRect(),
                                   Image::fromBitmap(std::move(ring->image), ColourSpace::sRGB)
                                       .translated(ring->origin.x, s * H - ring->origin.y - rh)});
        }
    }
    return scene;
}

Image Renderer::drawFreeze(std::size_t index, double t, double scale) const {
    return freezeScene(index, t, scale).composed();
}

// Covers only edits without a look, and lookedFreeze only those with one, so at most one of the
// two gives a scene. Nothing means the processor does not draw this time.
std::optional<FreezeFrame::Scene> Renderer::plainFreeze(double t, double scale) const {
    if (hasLook() || activeTransition(t, false) || activeTransition(t, true)) return std::nullopt;
    return processorFreeze(*this, t, scale);
}

std::optional<FreezeFrame::Scene> Renderer::lookedFreeze(double t, double scale) const {
    if (!hasLook()) return std::nullopt;
    // A look that changes nothing keeps the image engine: such an edit gives the engine's frames to compare
    // the processor's with.
    const std::optional<GradedFrame::Look> look = GradedFrame::freezeLook(*this, t, scale);
    if (!look || look->isIdentity()) return std::nullopt;
    return processorFreeze(*this, t, scale);
}

}  // namespace kestrune
