// The cut of named pieces out of a picture, and the backdrop painted behind them.

#include "Kestrune/link/CollageHelpers.h"
#include "Kestrune/link/CollagePieces.h"

#include "KestruneCore/image/RasterBlur.h"
#include "KestruneCore/look/SubjectMask.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QImage>
#include <algorithm>
#include <cmath>

namespace kestrune::CollagePieces {

namespace {

using Graphics::RasterEdge;

/// A plane of floats over the whole picture (masks 0..1, colours 0..255).
struct Plane {
    int width = 0;
    int height = 0;
    // Stored row by row: in a plane 100 wide, the value at x 5, y 2 is number 205. `at` checks no
    // bounds, so boxes have to be clipped to the picture before they are used with it.
    std::vector<float> v;

    Plane(int w, int h, float fill = 0) : width(w), height(h), v(std::size_t(w) * h, fill) {}
    float& at(int x, int y) { return v[std::size_t(y) * width + x]; }
    float at(int x, int y) const { return v[std::size_t(y) * width + x]; }
};

// Takes the plane by value because the blur works in place: the caller's plane stays as it was and
// can be blurred again at another width, as paintBackdrop does with `alpha`.
Plane blurred(Plane plane, double sigma, RasterEdge edge) {
    Graphics::blurPlane(plane.v, plane.width, plane.height, sigma, edge);
    return plane;
}

/// The largest value within `radius` pixels (a square neighbourhood), one direction after the other.
Plane dilated(const Plane& plane, double radius) {
    // Under half a pixel nothing grows. At a radius of S / 800, a picture with a longer side below
    // 400 px keeps its subject masks unchanged, while one of 2400 px grows them by 3.
    const int r = int(std::lround(radius));
    if (r < 1) return plane;
    // The row maxima go into a plane of their own: written back into the source, a grown value
    // would be read again and spread on along the row.
    Plane across(plane.width, plane.height);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            float m = 0;
            for (int dx = std::max(0, x - r); dx <= std::min(plane.width - 1, x + r); ++dx)
                m = std::max(m, plane.at(dx, y));
            across.at(x, y) = m;
        }
    Plane out(plane.width, plane.height);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            float m = 0;
            for (int dy = std::max(0, y - r); dy <= std::min(plane.height - 1, y + r); ++dy)
                m = std::max(m, across.at(x, dy));
            out.at(x, y) = m;
        }
    return out;
}

void maxInto(Plane& into, const Plane& other) {
    for (std::size_t i = 0; i < into.v.size(); ++i) into.v[i] = std::max(into.v[i], other.v[i]);
}

double roundHalfAway(double value) {
    return std::round(value);
}

/// The subject of the crop, or none (no subject, the engine can't run, or it covers 10 % or less).
std::optional<SubjectMask::Mask> subjectOf(const SubjectMask& engine, const Bitmap& crop) {
    std::optional<SubjectMask::Mask> mask;
    try {
        mask = engine.mask(crop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A mask of another size is refused because the callers index it with the crop's own
    // coordinates.
    if (!mask || mask->width != crop.width || mask->height != crop.height || mask->values.empty())
        return std::nullopt;
    double sum = 0;
    for (std::uint8_t value : mask->values) sum += value;
    // This is the mean of the mask, so a half-transparent pixel counts half. In a 100 × 100 crop,
    // 1000 fully opaque pixels give exactly 0.1 and still count as no subject.
    if (sum / (255.0 * double(mask->values.size())) <= 0.1) return std::nullopt;
    return mask;
}

/// A ready cut-out fitted into `r`: scaled (up or down) so that its visible part fills the box, centred.
struct Fitted {
    Bitmap picture;
    PixelRect place;
};

// Gives none for bytes that don't decode, a side over 16384 px or a picture with no visible pixel;
// cut() then falls back to its own cut-out or the plain crop.
std::optional<Fitted> fitClean(const std::vector<std::uint8_t>& bytes, const PixelRect& r) {
    QImage decoded;
    if (!decoded.loadFromData(bytes.data(), int(bytes.size()))) return std::nullopt;
    if (decoded.width() > 16384 || decoded.height() > 16384) return std::nullopt;
    const QImage image = decoded.convertToFormat(QImage::Format_RGBA8888);
    // The bounds start inside out, so the first visible pixel sets all four and `right` stays -1
    // when there is none. Alpha of 8 or less counts as invisible, so a faint haze doesn't widen
    // them.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (row[x * 4 + 3] > 8) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
    if (right < 0) return std::nullopt;
    const int bw = right - left + 1, bh = bottom - top + 1;
    // The smaller ratio keeps the whole visible part in the box. A part of 200 × 100 in a box of
    // 300 × 300 gets s = 1.5, hence 300 × 150, placed 75 px below the box's top.
    const double s = std::min(double(r.width) / bw, double(r.height) / bh);
    const int w = std::max(1, int(roundHalfAway(bw * s)));
    const int h = std::max(1, int(roundHalfAway(bh * s)));
    const int x = int(roundHalfAway(r.x + (r.width - w) * 0.5));
    const int y = int(roundHalfAway(r.y + (r.height - h) * 0.5));
    // Scaled premultiplied, so that the transparent surround does not bleed into the edge's colour.
    const QImage scaled = image.copy(left, top, bw, bh)
                              .convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                              .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGBA8888);
    Fitted fitted{Bitmap(w, h), {x, y, w, h}};
    for (int row = 0; row < h; ++row)
        std::copy_n(scaled.constScanLine(row), std::size_t(w) * 4, fitted.picture.pixel(0, row));
    return fitted;
}

/// What the backdrop needs of each cut: the subject's mask where it lies, or the box to blur, or a hole of
/// a ready cut-out to fill (the subject or box it replaces, and its own alpha where it was placed).
struct Hole {
    enum class Kind { subject, box, clean } kind = Kind::box;
    PixelRect box;
    std::optional<SubjectMask::Mask> mask;  // at the box's size; none for a clean hole: the whole box
};

// Sorts the holes into three masks by kind, blends a blurred picture in under the box and subject
// masks, then lays a fill over the clean ones. Subject and clean holes must lie within the
// picture, since they are written into the planes unclipped. All blur radii follow the longer
// side, so the effect keeps its proportion at any working size.
Bitmap paintBackdrop(const Bitmap& picture, const std::vector<Hole>& holes) {
    const int W = picture.width, H = picture.height;
    const double S = std::max(W, H);
    const double rho = S / 800;

    Plane subjects(W, H), boxes(W, H), clean(W, H);
    bool anyClean = false;
    for (const Hole& hole : holes) {
        if (hole.kind == Hole::Kind::box) {
            // Widened by 4 % on each side: a box at x 100, 200 wide, becomes x 92, 216 wide. The
            // clip then keeps it inside the planes at the picture's border.
            const Rect wide{hole.box.x - 0.04 * hole.box.width, hole.box.y - 0.04 * hole.box.height,
                            hole.box.width * 1.08, hole.box.height * 1.08};
            const PixelRect r = clip(wide, W, H);
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) boxes.at(x, y) = 1;
            continue;
        }
        Plane placed(W, H);
        if (hole.mask) {
            for (int y = 0; y < hole.box.height; ++y)
                for (int x = 0; x < hole.box.width; ++x)
                    placed.at(hole.box.x + x, hole.box.y + y) = hole.mask->at(x, y) / 255.0f;
        } else if (hole.kind == Hole::Kind::clean) {
            for (int y = hole.box.y; y < hole.box.y + hole.box.height; ++y)
                for (int x = hole.box.x; x < hole.box.x + hole.box.width; ++x) placed.at(x, y) = 1;
        }
        if (hole.kind == Hole::Kind::subject) {
            maxInto(subjects, dilated(placed, rho));
            continue;
        }
        // A ready cut-out's hole: the subject (or whole box) it replaces, and its own visible pixels.
        maxInto(clean, dilated(placed, 3 * rho));
        anyClean = true;
    }

    const Plane holesMask = [&] {
        Plane a = blurred(boxes, S / 120, RasterEdge::transparent);
        maxInto(a, blurred(subjects, rho * 0.5, RasterEdge::transparent));
        return a;
    }();
    Plane alpha(W, H), alphaWide(0, 0), alphaMid(0, 0), alphaFine(0, 0), cleanMask(0, 0);
    if (anyClean) {
        // The weight of each pixel as a colour source: 0 inside clean holes, so what is being
        // removed doesn't feed its own fill. The blurred weights are the same for each channel and
        // are therefore made once, ahead of the channel loop.
        for (std::size_t i = 0; i < alpha.v.size(); ++i) alpha.v[i] = 1 - clean.v[i];
        alphaWide = blurred(alpha, S / 5, RasterEdge::clamp);
        alphaMid = blurred(alpha, S / 15, RasterEdge::clamp);
        alphaFine = blurred(alpha, S / 40, RasterEdge::clamp);
        cleanMask = blurred(clean, rho, RasterEdge::transparent);
    }

    Bitmap out(W, H);
    for (int c = 0; c < 3; ++c) {
        Plane colour(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) colour.at(x, y) = picture.pixel(x, y)[c];
        const Plane base = blurred(colour, S / 90, RasterEdge::clamp);
        Plane result(W, H);
        for (std::size_t i = 0; i < result.v.size(); ++i)
            result.v[i] = base.v[i] * holesMask.v[i] + colour.v[i] * (1 - holesMask.v[i]);
        if (anyClean) {
            Plane source(W, H);
            for (std::size_t i = 0; i < source.v.size(); ++i) source.v[i] = colour.v[i] * alpha.v[i];
            const Plane wide = blurred(source, S / 5, RasterEdge::clamp);
            const Plane mid = blurred(source, S / 15, RasterEdge::clamp);
            const Plane fine = blurred(source, S / 40, RasterEdge::clamp);
            // Dividing the wide blur by its blurred weight gives the average of the known pixels
            // alone: 50 at a weight of 0.25 means 200. Where the weight is practically 0, the
            // picture's own colour stands in, which avoids a division by zero.
            for (std::size_t i = 0; i < result.v.size(); ++i) {
                // The wide fill made opaque, the middle and fine blurs laid over it (premultiplied "over").
                const float wideColour = alphaWide.v[i] > 1e-6f ? wide.v[i] / alphaWide.v[i] : colour.v[i];
                // With mid 60 at weight 0.5 over a wide colour of 200, this gives 60 + 100 = 160;
                // fine 80 at weight 0.8 over that gives 80 + 32 = 112. Near the hole's edge the
                // narrow blurs dominate, deep inside it the wide one.
                const float underFine = mid.v[i] + wideColour * (1 - alphaMid.v[i]);
                const float fill = fine.v[i] + underFine * (1 - alphaFine.v[i]);
                result.v[i] = fill * cleanMask.v[i] + result.v[i] * (1 - cleanMask.v[i]);
            }
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out.pixel(x, y)[c] = std::uint8_t(std::clamp(std::lround(result.at(x, y)), 0L, 255L));
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.pixel(x, y)[3] = 255;
    return out;
}

}  // namespace

// Boxes are checked and reported at full size, while cropping, masking and painting use the
// decoded picture. Each piece yields one cut and leaves one or two holes for the backdrop.
Result cut(const std::filesystem::path& file, const std::vector<Piece>& pieces, bool backdrop,
           std::shared_ptr<const SubjectMask> subjects, int maxSide) {
    const std::optional<PhotoLoader::PixelSize> size = PhotoLoader::pixelSize(file);
    const Bitmap picture = openPicture(file, maxSide);
    // Boxes come and go in the picture's own pixels; the work is done on the picture as decoded.
    const int fullWidth = size && size->width >= picture.width ? size->width : picture.width;
    const int fullHeight = size && size->height >= picture.height ? size->height : picture.height;
    const double sx = double(picture.width) / fullWidth;
    const double sy = double(picture.height) / fullHeight;
    // Floor and ceil round outward, so the box covers each decoded pixel whole: at sx 0.5, x 101
    // and width 50 become x 202 and width 100.
    const auto toFull = [&](const PixelRect& r) {
        const int x0 = std::clamp(int(std::floor(r.x / sx)), 0, fullWidth);
        const int y0 = std::clamp(int(std::floor(r.y / sy)), 0, fullHeight);
        const int x1 = std::clamp(int(std::ceil((r.x + r.width) / sx)), x0, fullWidth);
        const int y1 = std::clamp(int(std::ceil((r.y + r.height) / sy)), y0, fullHeight);
        return PixelRect{x0, y0, x1 - x0, y1 - y0};
    };
    Result result;
    result.width = fullWidth;
    result.height = fullHeight;
    std::vector<Hole> holes;

    for (const Piece& piece : pieces) {
        const PixelRect full = clip(piece.box, fullWidth, fullHeight);
        const PixelRect r = clip({piece.box.x * sx, piece.box.y * sy, piece.box.width * sx, piece.box.height * sy},
                                 picture.width, picture.height);
        // The minimum size is tested in full-size pixels, so a 10 px box passes even when the
        // shrunk picture leaves 5 px of it; there one pixel is enough.
        if (full.width < smallestBox || full.height < smallestBox || r.width < 1 || r.height < 1)
            throw CollageError("piece \"" + piece.name + "\": its box is outside the picture (" +
                               sizeText(fullWidth, fullHeight) + ")");
        Bitmap crop = cropped(picture, r);
        std::optional<SubjectMask::Mask> mask;
        if (piece.cutout) {
            // The shared engine is fetched at the first cut-out piece and kept for the rest; a
            // call with plain crops alone doesn't ask for it.
            if (!subjects) subjects = SubjectMask::shared();
            mask = subjectOf(*subjects, crop);
        }
        const std::optional<Fitted> fitted = piece.clean ? fitClean(*piece.clean, r) : std::nullopt;

        Cut cut;
        cut.name = piece.name;
        Hole hole;
        if (fitted) {
            cut.png = ImageFile::encodePNG(fitted->picture);
            cut.box = toFull(fitted->place);
            cut.cutout = cut.clean = true;
            hole.kind = Hole::Kind::clean;
            hole.box = r;
            hole.mask = mask;
            // The hole also covers the fitted cut-out's own visible pixels.
            Hole placed;
            placed.kind = Hole::Kind::clean;
            placed.box = fitted->place;
            SubjectMask::Mask alpha{fitted->place.width, fitted->place.height, {}};
            alpha.values.resize(std::size_t(alpha.width) * alpha.height);
            for (int y = 0; y < alpha.height; ++y)
                for (int x = 0; x < alpha.width; ++x)
                    alpha.values[std::size_t(y) * alpha.width + x] = fitted->picture.pixel(x, y)[3];
            const PixelRect inside = clip({double(placed.box.x), double(placed.box.y),
                                           double(placed.box.width), double(placed.box.height)},
                                          picture.width, picture.height);
            // Added only when it lies wholly inside the picture, as paintBackdrop writes the mask
            // without clipping.
            if (inside == placed.box) {
                placed.mask = std::move(alpha);
                holes.push_back(std::move(placed));
            }
        } else {
            if (mask) {
                for (int y = 0; y < crop.height; ++y)
                    for (int x = 0; x < crop.width; ++x) {
                        std::uint8_t* p = crop.pixel(x, y);
                        // Multiplied into the alpha already there, so transparent parts of the
                        // source stay transparent: 128 under a mask of 128 gives 64.
                        p[3] = std::uint8_t(p[3] * mask->at(x, y) / 255);
                    }
            }
            cut.png = ImageFile::encodePNG(crop);
            cut.box = toFull(r);
            cut.cutout = mask.has_value();
            hole.kind = mask ? Hole::Kind::subject : Hole::Kind::box;
            hole.box = r;
            hole.mask = std::move(mask);
        }
        if (cut.png.empty()) throw CollageError("couldn't save piece \"" + piece.name + "\"");
        result.cuts.push_back(std::move(cut));
        holes.push_back(std::move(hole));
    }

    if (backdrop) {
        // Painted after the loop because it needs the holes of all pieces. A JPEG that can't be
        // encoded leaves the backdrop unset and the cuts are still returned, whereas a piece that
        // can't be encoded throws.
        std::vector<std::uint8_t> jpeg = ImageFile::encodeJPEG(paintBackdrop(picture, holes), 0.92);
        if (!jpeg.empty()) result.backdrop = std::move(jpeg);
    }
    return result;
}

}  // namespace kestrune::CollagePieces
