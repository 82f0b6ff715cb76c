/*
 * Draws one transition, chosen by the name of its kind. applyTransition finds the transition whose
 * window holds the time; drawTransition checks the canvas, the outgoing picture and the scale,
 * packs them with the progress into a Frame and passes that to the helper for the kind. Cut
 * helpers lead from the outgoing to the incoming picture, while covering helpers alter the
 * incoming picture alone. A Frame only borrows the pictures and the transition, so it must not
 * outlive that call. The masks of the paper sheets and the dust kernel are the state kept between
 * calls.
 */
#include "KestruneCore/look/Transition.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>

#include "KestruneCore/document/Keyframes.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/PrintTexture.h"
#include "KestruneCore/look/ShaderTransition.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

using TransitionFilters::blobPath;
using TransitionFilters::kaleidoscope;
using TransitionFilters::lookHash;
using TransitionFilters::motionBlurred;
using TransitionFilters::Path;
using TransitionFilters::pathMask;
using TransitionFilters::perspectiveTurn;
using TransitionFilters::srgb;
using TransitionFilters::tornRectPath;
using TransitionFilters::twirled;
using TransitionFilters::zoomBlurred;

/// The transition's colour: its text read with alpha 1 (none when absent or unreadable).
std::optional<ImageColour> colour(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return ciColor(std::string_view(*text), 1);
}

using std::numbers::pi;

double inOut(double x) { return edit::eased(edit::Easing::inOut, x); }
double easeOut(double x) { return edit::eased(edit::Easing::out, x); }
double easeIn(double x) { return edit::eased(edit::Easing::in, x); }
double back(double x) { return edit::eased(edit::Easing::back, x); }

/// What every kind is drawn with.
struct Frame {
    // The pictures and the transition are borrowed. `out` is null without an outgoing picture; the
    // cut helpers read it unchecked, which is valid because drawTransition returns early for a cut
    // that lacks one.
    const Image& in;   // I
    const Image* out;  // O, when there is one
    // p is the progress and m the mix of the active transition, t the time and s the render scale.
    // Pixel lengths in the helpers are multiplied by s, so that a look keeps its proportions in a
    // smaller render.
    double p = 0, m = 0, t = 0, s = 1;
    bool before = false;
    ImageRect c;  // canvas
    double x0 = 0, y0 = 0, w = 0, h = 0;
    double dx = -1, dy = 0;
    const EditDocument::Transition& tr;

    ImagePoint centre() const { return {x0 + w / 2, y0 + h / 2}; }
    Image solid(const ImageColour& colour) const { return Image::colour(colour).cropped(c); }
    ImageTransform aboutCentre(const ImageTransform& t) const {
        return ImageTransform::translation(-w / 2, -h / 2).then(t).then(ImageTransform::translation(w / 2, h / 2));
    }
};

/// Masks that depend on the canvas and scale only (the paper sheets' outline and newsprint), kept so that a
/// transition's frames rasterise them once. A few entries serve every canvas a renderer uses.
Image cachedMask(const std::string& key, const std::function<Image()>& make) {
    // The list and its lock last for the whole program and are shared by threads. A hit moves its
    // entry to the front, so the entry dropped beyond eight is the one unused for longest.
    static std::mutex lock;
    static std::list<std::pair<std::string, Image>> entries;
    {
        std::lock_guard guard(lock);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return it->second;
            }
    }
    // The lock is not held while the mask is made, so other threads need not wait for it. Two
    // threads that miss the same key both make and insert the mask; a lookup then takes the first,
    // and its twin drifts to the back.
    Image mask = make();
    std::lock_guard guard(lock);
    entries.emplace_front(key, mask);
    while (entries.size() > 8) entries.pop_back();
    return mask;
}

std::string sizeKey(const char* what, const Frame& f) {
    return std::string(what) + "|" + std::to_string(f.w) + "x" + std::to_string(f.h) + "@" + std::to_string(f.s);
}

// ---------------------------------------------------------------------------------------------------------
// Cut kinds.

Image slide(const Frame& f) {
    const std::string& kind = f.tr.kind;
    const double e = kind == "whip" ? inOut(f.p) : easeOut(f.p);
    Image in = f.in, out = *f.out;
    if (kind == "whip") {
        // The sine makes the smear nil at both ends of the cut and strongest halfway, 60 px at
        // scale 1. The pictures are clamped first so that the blur takes in repeated edge pixels
        // instead of clear ones, then cropped because clamping removes their bounds.
        const double radius = 60 * f.s * std::sin(pi * f.p);
        const double angle = f.dx != 0 ? 0 : pi / 2;
        in = motionBlurred(in.clampedToExtent(), radius, angle).cropped(f.c);
        out = motionBlurred(out.clampedToExtent(), radius, angle).cropped(f.c);
    }
    in = in.translated(-f.dx * f.w * (1 - e), f.dy * f.h * (1 - e));
    // With dx = -1, width 1000 and e = 0.25 the incoming picture sits 750 to the right and the
    // outgoing one has moved 250 to the left, so their edges meet at x = 750. The y terms carry
    // the opposite sign, so a positive dy moves the pictures down in this y-up space. "slide"
    // leaves the outgoing picture where it is.
    if (kind != "slide") out = out.translated(f.dx * f.w * e, -f.dy * f.h * e);
    return in.composited(out.composited(f.solid(ImageColour::black()))).cropped(f.c);
}

Image wipe(const Frame& f) {
    const double e = inOut(f.p);
    ImageRect r;
    const auto& dir = f.tr.dir;
    // The open part starts at the edge opposite to the direction and grows towards it: "right"
    // grows from the left edge, "up" from the bottom. A missing or unknown direction counts as
    // "left"; at width 1000 and e = 0.25 the strip from 750 to 1000 is open.
    if (dir == "right") r = {f.x0, f.y0, e * f.w, f.h};
    else if (dir == "up") r = {f.x0, f.y0, f.w, e * f.h};
    else if (dir == "down") r = {f.x0, f.y0 + (1 - e) * f.h, f.w, e * f.h};
    else r = {f.x0 + (1 - e) * f.w, f.y0, e * f.w, f.h};
    return f.in.cropped(r).composited(*f.out).cropped(f.c);
}

Image iris(const Frame& f) {
    // Half the diagonal is the distance from the centre to a corner, so at e = 1 the circle takes
    // in the whole canvas. For 600 by 800 that is a radius of 500.
    const double r = inOut(f.p) * std::hypot(f.w, f.h) / 2;
    const Image mask =
        Image::roundedRectangle({f.x0 + f.w / 2 - r, f.y0 + f.h / 2 - r, 2 * r, 2 * r}, r, ImageColour::white())
            .cropped(f.c);
    return blendWithMask(f.in, mask).composited(*f.out).cropped(f.c);
}

Image scaleIn(const Frame& f) {
    // The dissolve is complete at a third of the progress. From then on the outgoing picture shows
    // only around the incoming one, because `scaled` already holds it as a background.
    const double k = 0.3 + 0.7 * back(f.p);
    const Image scaled = f.in.transformed(f.aboutCentre(ImageTransform::scale(k, k))).composited(*f.out).cropped(f.c);
    return dissolve(*f.out, scaled, std::min(3 * f.p, 1.0));
}

Image tear(const Frame& f) {
    const ImageColour paperColour = colour(f.tr.color).value_or(srgb(0.96, 0.94, 0.89));
    const double e = inOut(f.p), s = f.s;
    // The band hangs from the top for "down" and otherwise stands on the bottom, with its free
    // edge e heights away. The 40 s overhang keeps the other torn edges off the canvas:
    // tornRectPath moves a point by at most 1.5 times its amplitude, here 27 s for the picture and
    // 35.1 s for the paper.
    const double yR = f.tr.dir == "down" ? f.y0 + f.h - e * f.h : f.y0 - 40 * s;
    const ImageRect band{f.x0 - 40 * s, yR, f.w + 80 * s, e * f.h + 40 * s};
    // The paper reaches 14 s further at top and bottom and is torn with an amplitude of its own,
    // so an uneven strip of it shows past the free edge of the picture. It lies under the incoming
    // picture and over the outgoing one.
    const ImageRect band2{band.x, band.y - 14 * s, band.width, band.height + 28 * s};
    const Image paper = blendWithMask(addGrain(f.solid(paperColour), 0.25, 0, s), pathMask(tornRectPath(band2, 23.4 * s), f.c));
    const Image incoming = blendWithMask(f.in, pathMask(tornRectPath(band, 18 * s), f.c));
    return incoming.composited(paper.composited(*f.out)).cropped(f.c);
}

Image flip(const Frame& f) {
    const double e = inOut(f.p);
    const double sigma = f.tr.dir == "right" ? -1 : 1;
    // The pictures change places halfway, where the card is edge-on. There the angle jumps from a
    // quarter turn to minus a quarter turn and then runs back to 0, so the incoming picture is not
    // mirrored. With sigma 1, e = 0.25 gives 45 degrees and e = 0.75 gives -45.
    const bool first = e < 0.5;
    const Image& card = first ? *f.out : f.in;
    const double angle = first ? sigma * e * pi : sigma * (e - 1) * pi;
    const Image turned = perspectiveTurn(card, angle, f.c);
    const Image background = f.solid(colour(f.tr.color).value_or(ImageColour::black()));
    return turned.composited(background).cropped(f.c);
}

Image mosaic(const Frame& f) {
    Path path;
    // lookHash gives a cell the same number in each frame, so a cell that has appeared stays while
    // p grows, and the factor 0.8 has them all in place by p = 0.8. Cells are one pixel oversized
    // to close the seams; pathMask fills the overlaps as one area.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 9; ++c)
            if (0.8 * lookHash(31 * r + 7 * c) < f.p)
                path.addRect({f.x0 + c * f.w / 9, f.y0 + r * f.h / 16, f.w / 9 + 1, f.h / 16 + 1});
    return blendWithMask(f.in, pathMask(path, f.c)).composited(*f.out).cropped(f.c);
}

// The dust cells are drawn by one kernel rather than as 180 cropped layers: a pixel looks only at the
// cells that can reach it (cells drift right by up to 280 s and up or down by up to 220 s, and only shrink),
// front to back in drawing order, over the incoming picture. Cells lie on whole pixels, so that neighbours
// meet without a seam while they are still in place.
Image dust(const Frame& f) {
    // The kernel text spells this grid out as 180 cells, a row length of 10 and the last indices
    // 17 and 9, so a change here needs the same change there.
    constexpr int columns = 10, rows = 18;
    // For each pixel the kernel undoes a cell's drift and shrinking to find the point q of the
    // outgoing picture, then weighs it by its distance inside the cell. At scale 1 a point half a
    // pixel inside an edge counts 0.5 + 0.5 = 1 and one half a pixel outside counts 0, so unmoved
    // cells join up. The uniforms passed to apply follow the order of this parameter list.
    static const ImageKernel kernel("kv_dust", ImageKernel::Kind::sampler, 2,
                                    {{"kvduCells", "vec4[180]"}, {"kvduGrid", "vec4"}, {"kvduReach", "vec2"}},
                                    R"(vec2 g = (p - kvduGrid.xy) / kvduGrid.zw;
int col = int(floor(g.x));
int row = int(floor(g.y));
int rLo = max(row - int(kvduReach.y), 0);
int rHi = min(row + int(kvduReach.y), 17);
int cLo = max(col - int(kvduReach.x), 0);
int cHi = min(col, 9);
vec4 acc = vec4(0.0);
for (int r = rHi; r >= rLo; --r) {
    for (int c = cHi; c >= cLo; --c) {
        vec4 cell = kvduCells[r * 10 + c];
        if (cell.w <= 0.0) continue;
        vec2 lo = floor(kvduGrid.xy + vec2(float(c), float(r)) * kvduGrid.zw + 0.5);
        vec2 hi = floor(kvduGrid.xy + vec2(float(c + 1), float(r + 1)) * kvduGrid.zw + 0.5);
        vec2 mid = (lo + hi) * 0.5;
        vec2 q = mid + (p - mid - cell.yz) / cell.x;
        vec2 cover = clamp(min(q - lo, hi - q) * cell.x + 0.5, 0.0, 1.0);
        float a = cover.x * cover.y * cell.w;
        if (a <= 0.0) continue;
        acc += src0(q) * a * (1.0 - acc.a);
    }
}
return acc + src1(p) * (1.0 - acc.a);)");
    const double e = easeIn(f.p);
    const double cw = f.w / columns, ch = f.h / rows;
    std::vector<float> cells(4 * columns * rows, 0.0f);
    double farthestX = 0, farthestY = 0;  // how far any cell has drifted this frame
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double n = 13 * r + 29 * c;
            // Columns on the left tend to go first, with the hash delaying a cell by up to 0.2; at
            // e = 1 all are gone. Column 4 with a hash of 0.5 starts at 0.2 + 0.1 = 0.3, and at e
            // = 0.65 its q is 0.35 / 0.7 = 0.5, which gives scale 0.7 and opacity 0.5.
            const double start = c / 20.0 + 0.2 * lookHash(n);
            const double q = std::max((e - start) / std::max(1 - start, 0.05), 0.0);
            if (q >= 1) continue;  // gone: opacity 0 leaves it out
            float* cell = &cells[4 * (r * columns + c)];
            cell[0] = float(1 - 0.6 * q);
            // At q = 1 this drift lies between 40 s and 280 s. It must not turn negative, because
            // the kernel does not search the columns to the right of a pixel.
            cell[1] = float(f.s * q * (160 + 120 * (2 * lookHash(n + 3) - 1)));
            cell[2] = float(f.s * q * 220 * (2 * lookHash(n + 5) - 1));
            cell[3] = float(1 - q);
            farthestX = std::max(farthestX, std::abs(double(cell[1])));
            farthestY = std::max(farthestY, std::abs(double(cell[2])));
        }
    // How many cells away the kernel searches, measured per frame so that the search stays short
    // while little has moved. Cells 100 wide and a drift of 150 give ceil(1.5) + 1 = 3: two cover
    // the drift, and one is spare for cell edges rounded to whole pixels.
    const float reachX = float(std::min(std::ceil(farthestX / cw) + 1, double(columns)));
    const float reachY = float(std::min(std::ceil(farthestY / ch) + 1, double(rows)));
    const ImageRect grid = f.c;
    ImageKernel::Options options;
    // A pixel may show a cell from far off, so the outgoing picture is asked for over the whole
    // canvas, while the incoming one is read at the pixel itself. The rectangle is captured by
    // value because rendering happens after this function returns.
    options.regionOfInterest = [grid](int input, const ImageRect& r) { return input == 0 ? grid : r; };
    return kernel
        .apply(f.c, {*f.out, f.in}, {cells, {float(f.x0), float(f.y0), float(cw), float(ch)}, {reachX, reachY}},
               options)
        .cropped(f.c);
}

Image bubbles(const Frame& f) {
    const double d = std::hypot(f.w, f.h);
    Path inner, rim;
    for (int i = 0; i < 14; ++i) {
        const double k = 7.31 * i;
        // A bubble starts by 0.45 and grows for 0.55, so all are fully grown at p = 1. With a hash
        // of 0.5 it starts at 0.225 and at p = 0.5 has run 0.275 / 0.55 = half its growth.
        const double local = std::clamp((f.p - 0.45 * lookHash(k + 3.3)) / 0.55, 0.0, 1.0);
        const double g = easeOut(local);
        // Before its start a bubble has an empty box, for which blobPath gives no polygon, and the
        // front() calls below need one.
        if (g <= 0) continue;
        const double cx = f.x0 + f.w * lookHash(k), cy = f.y0 + f.h * lookHash(k + 1.7);
        const double rho = 0.42 * d * g * (0.6 + 0.4 * lookHash(k + 5.1));
        const ImageRect box{cx - rho, cy - rho, 2 * rho, 2 * rho};
        inner.polygons.push_back(blobPath(box).polygons.front());
        // The rim is an outline 22 s larger on each side. All rims lie below all inner shapes, so
        // where bubbles overlap the incoming picture covers the rims between them.
        rim.polygons.push_back(blobPath(box.insetBy(-22 * f.s, -22 * f.s)).polygons.front());
    }
    if (inner.empty()) return f.out->cropped(f.c);
    const ImageColour rimColour = colour(f.tr.color).value_or(srgb(0.96, 0.95, 0.9));
    const Image rimLayer = blendWithMask(addGrain(f.solid(rimColour), 0.2, 0, f.s), pathMask(rim, f.c));
    return blendWithMask(f.in, pathMask(inner, f.c)).composited(rimLayer.composited(*f.out)).cropped(f.c);
}

// ---------------------------------------------------------------------------------------------------------
// Covering kinds.

Image flash(const Frame& f) {
    const bool isFlash = f.tr.kind == "flash";
    const ImageColour base = colour(f.tr.color).value_or(isFlash ? ImageColour::white() : ImageColour::black());
    // A flash rises quickly and stops at 0.95, so a trace of the picture remains at its peak: m =
    // 0.5 gives about 0.66 * 0.95 = 0.63. A dip follows the eased mix without that cap.
    const double alpha = isFlash ? std::pow(f.m, 0.6) * 0.95 : inOut(f.m);
    return f.solid(ImageColour::linear(base.r, base.g, base.b, alpha)).composited(f.in);
}

Image zoom(const Frame& f) {
    // At m = 1 this is 1.45 for "zoomIn" and 1 / 1.35 = 0.74 otherwise. The picture is clamped
    // before scaling, so that a shrunken one still fills the canvas with its repeated edge pixels.
    const double k = f.tr.kind == "zoomIn" ? 1 + 0.45 * f.m : 1 / (1 + 0.35 * f.m);
    const Image scaled = f.in.clampedToExtent().transformed(f.aboutCentre(ImageTransform::scale(k, k)));
    return zoomBlurred(scaled, f.centre(), 28 * f.m * f.s, std::hypot(f.w, f.h) / 2).cropped(f.c);
}

// Without the clamp, clear pixels from beyond the border would mix into the blur and fade the
// edges.
Image blur(const Frame& f) { return f.in.clampedToExtent().gaussianBlurred(30 * f.m * f.s).cropped(f.c); }

Image spin(const Frame& f) {
    const double sigma = f.tr.dir == "left" ? 1 : -1;
    // The sign changes with `before`. With a mix that rises before the middle and falls after it,
    // the angle runs from 0 to 0.5 radians and then from -0.5 back to 0, so the turn keeps one
    // direction across the middle.
    const double angle = 0.5 * sigma * (f.before ? f.m : -f.m);
    const double k = 1 + 0.4 * f.m;
    const Image turned = f.in.clampedToExtent().transformed(
        f.aboutCentre(ImageTransform::rotation(angle).then(ImageTransform::scale(k, k))));
    return motionBlurred(turned, 30 * f.m * f.s, 0).cropped(f.c);
}

Image kaleido(const Frame& f) {
    // The folded picture has fully replaced the plain one from m = 0.83, where k reaches 1, while
    // the colour split goes on growing to 12 s at m = 1.
    const double k = 1.2 * f.m;
    const ImageRect e = f.in.extent();
    // The fold needs a middle point, which an empty or unbounded picture does not have.
    if (e.isEmpty() || e.isInfinite()) return f.in;
    const Image turned = kaleidoscope(f.in.clampedToExtent(), {e.midX(), e.midY()}, 6, 0.9 * f.t).cropped(e);
    return dissolve(f.in, chromaSplit(turned, 10 * k * f.s), std::min(k, 1.0));
}

// An unknown direction gives "right" because sweep treats it as "left".
std::string opposite(const std::string& dir) {
    if (dir == "left") return "right";
    if (dir == "right") return "left";
    if (dir == "up") return "down";
    if (dir == "down") return "up";
    return "right";
}

Image sweep(const Frame& f) {
    const std::string& kind = f.tr.kind;
    const ImageColour bandColour = colour(f.tr.color).value_or(srgb(0.89, 0.1, 0.12));
    const double e = inOut(f.m);
    const bool through = kind == "sweepThrough" || kind == "sweepHatchThrough";
    std::string direction = f.tr.dir.value_or("");
    // The "through" kinds change edges after the middle so that the band leaves ahead instead of
    // drawing back. With "left" it grows from the left edge, then shrinks against the right edge
    // as the mix falls, both times moving right. The other kinds keep their edge and retreat the
    // way they came.
    if (through && !f.before) direction = opposite(f.tr.dir.value_or("left"));
    ImageRect band;
    if (direction == "right") band = {f.x0 + f.w - e * f.w, f.y0, e * f.w, f.h};
    else if (direction == "up") band = {f.x0, f.y0, f.w, e * f.h};
    else if (direction == "down") band = {f.x0, f.y0 + f.h - e * f.h, f.w, e * f.h};
    else band = {f.x0, f.y0, e * f.w, f.h};
    Image layer = Image::colour(bandColour).cropped(band);
    if (kind == "sweepHatch" || kind == "sweepHatchThrough") {
        // Without a hatch texture the plain band is used. The hatch is laid out for the whole
        // canvas and cropped afterwards, so its lines stay in place while the edge of the band
        // moves.
        if (const std::optional<Image> hatch = textureMask("hatch", f.c, f.s))
            layer = blendWithMask(f.solid(ImageColour::linear(0, 0, 0, 0.18)), *hatch).cropped(band).composited(layer);
    }
    return layer.composited(f.in).cropped(f.c);
}

Image swirl(const Frame& f) {
    if (f.m <= 0.01) return f.in;
    const double sigma = f.tr.dir == "left" ? 1 : -1;
    // The twist reaches 0.6 of the diagonal, past the corners at 0.5, so no unturned ring comes
    // into view. Squaring the mix holds the twist back at first: m = 0.5 gives 0.8 pi out of 3.2
    // pi.
    const Image twisted =
        twirled(f.in.clampedToExtent(), f.centre(), 0.6 * std::hypot(f.w, f.h), sigma * 3.2 * pi * f.m * f.m);
    return zoomBlurred(twisted, f.centre(), 14 * f.m * f.s, std::hypot(f.w, f.h) / 2).cropped(f.c);
}

Image paperSweep(const Frame& f) {
    const double w = f.w, h = f.h, s = f.s;
    const ImageRect big{-w, -h, 3 * w, 3 * h};
    const Image sheetMask = cachedMask(sizeKey("sheet", f), [&] {
        return pathMask(tornRectPath({-0.6 * w, 0, 2.2 * w, 0.55 * h}, 14 * s), big);
    });
    // The newsprint picture of the sheets (paper, grain and ink as newsprintImage draws them), with its ink
    // mask kept between frames rather than rasterised anew for each.
    const Image inkMask =
        cachedMask(sizeKey("newsprint", f), [&] { return textureMask("newsprint", big, s).value_or(Image()); });
    const Image paper = addGrain(Image::colour(srgb(0.93, 0.91, 0.86)).cropped(big), 0.25, 0, s);
    // When there is no newsprint texture the cached mask is empty and the sheets are plain grained
    // paper.
    const Image newsprint = inkMask.isEmpty()
                                ? paper
                                : blendWithMask(Image::colour(srgb(0.3, 0.3, 0.32, 0.55)).cropped(big), inkMask).composited(paper);
    // The transition's colour replaces the yellow of the middle sheet only.
    const Image yellow =
        addGrain(Image::colour(colour(f.tr.color).value_or(srgb(0.95, 0.83, 0.3))).cropped(big), 0.2, 0, s);
    const ImageTransform turn = ImageTransform::rotation(0.35);
    Image accumulator = f.in;
    for (int i = 0; i < 3; ++i) {
        // Each sheet moves for 0.84 of the progress and starts 0.08 after the one before, so the
        // third arrives at p = 1. At p = 0.5 the second is at 0.42 / 0.84 = 0.5 of its way.
        const double e = inOut(std::clamp((f.p - 0.08 * i) / 0.84, 0.0, 1.0));
        // A sheet climbs 2.2 canvas heights in all. The first goes from -0.9 h to 1.3 h, and each
        // later one runs 0.18 h lower.
        const double y = 2.2 * h * e - 0.9 * h - 0.18 * h * i;
        const Image sheet = blendWithMask(i == 1 ? yellow : newsprint, sheetMask)
                                .transformed(turn.then(ImageTransform::translation(0.1 * w, y)));
        // The shadow uses the sheet's mask, moved 8 s right and 10 s down. It goes over the sheets
        // gathered so far and under its own, so a later sheet darkens the earlier ones.
        const Image shadow = blendWithMask(f.solid(ImageColour::linear(0, 0, 0, 0.35)), sheetMask)
                                 .transformed(turn.then(ImageTransform::translation(0.1 * w + 8 * s, y - 10 * s)))
                                 .gaussianBlurred(10 * s);
        accumulator = sheet.composited(shadow.composited(accumulator));
    }
    return accumulator.cropped(f.c);
}

// Each side is tested by comparisons that must hold, so a NaN or infinite side fails as well.
bool usableCanvas(const ImageRect& c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && c.width >= 1 && c.height >= 1 && c.width <= maxImageSide &&
           c.height <= maxImageSide;
}

}  // namespace

Image drawTransition(const TransitionTiming::Active& active, const Image& incoming,
                     const std::optional<Image>& outgoing, double t, const ImageRect& canvas, double scale) {
    if (!usableCanvas(canvas)) return incoming;
    const EditDocument::Transition& tr = active.transition;
    const std::string& kind = tr.kind;
    const bool cut = TransitionTiming::isCutKind(kind);
    // The cut branches below dereference the outgoing picture without asking again. A new cut kind
    // must therefore be known to isCutKind as well as have a branch here.
    if (cut && !outgoing) return incoming;

    // A scale that is zero, negative or not finite counts as 1. The cap of 16 bounds the blur
    // radii and margins that grow with it.
    const double s = std::isfinite(scale) && scale > 0 ? std::min(scale, 16.0) : 1.0;
    const auto [dx, dy] =
        directionVector(tr.dir ? std::optional<std::string_view>(*tr.dir) : std::nullopt);
    // The values fill Frame in the order of its fields. Many neighbours are doubles, so a field
    // added among them would shift the rest without a compile error.
    const Frame f{incoming, outgoing ? &*outgoing : nullptr, active.progress, active.mix, std::isfinite(t) ? t : 0.0,
                  s, active.before, canvas, canvas.x, canvas.y, canvas.width, canvas.height, dx, dy, tr};

    if (shaderTransitionKernels().contains(kind)) return applyShaderTransition(tr, *outgoing, incoming, f.p, canvas);
    if (kind == "fade") return dissolve(*outgoing, incoming, inOut(f.p));
    if (kind == "slide" || kind == "push" || kind == "whip") return slide(f);
    if (kind == "wipe") return wipe(f);
    if (kind == "iris") return iris(f);
    if (kind == "scale") return scaleIn(f);
    if (kind == "tear") return tear(f);
    if (kind == "flip") return flip(f);
    if (kind == "mosaic") return mosaic(f);
    if (kind == "dust") return dust(f);
    if (kind == "bubbles") return bubbles(f);

    if (kind == "flash" || kind == "dip") return flash(f);
    if (kind == "zoomIn" || kind == "zoomOut") return zoom(f);
    if (kind == "blur") return blur(f);
    if (kind == "spin") return spin(f);
    if (kind == "glitch") return glitch(incoming, f.m, f.t, s);
    if (kind == "kaleido") return kaleido(f);
    if (kind == "sweep" || kind == "sweepHatch" || kind == "sweepThrough" || kind == "sweepHatchThrough") return sweep(f);
    if (kind == "swirl") return swirl(f);
    if (kind == "paperSweep") return paperSweep(f);
    if (kind == "prism") return TransitionFilters::prism(incoming, f.m, f.t, s);
    if (kind == "leak") return lightLeak(incoming, colour(tr.color), f.m, f.p);
    return incoming;
}

Image applyTransition(const std::vector<EditDocument::Transition>& transitions, const Image& incoming,
                      const std::optional<Image>& outgoing, bool over, double t, const ImageRect& canvas,
                      double scale) {
    const auto found = TransitionTiming::find(transitions, t, over);
    if (!found) return incoming;
    return drawTransition(found->second, incoming, outgoing, t, canvas, scale);
}

}  // namespace kestrune
