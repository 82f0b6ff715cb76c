// The subject masks of sticker cut-outs on photographs without people (scikit-image's coffee cup, cat and
// rocket): which engine answers, the time per still at the sticker's 720-pixel working size, and how well
// the mask fits a box drawn by hand around the subject (intersection over union of the mask's bounding box
// with that box, and the share of the mask inside it). With a folder argument, each photo is also written
// there with its background darkened, for a look by eye.
//
//   bench_sticker [folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/look/SalientObjectMask.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/PhotoLoader.h"

using namespace kestrune;

namespace {

const std::filesystem::path skimageData = "/usr/lib/python3/dist-packages/skimage/data";

struct Photo {
    const char* name;
    int width, height;      // of the file
    double x0, y0, x1, y1;  // the subject's box by hand, in the file's pixels, rows from the top
};

const Photo photos[] = {
    {"coffee.png", 600, 400, 75, 15, 480, 388},    // cup, saucer and spoon
    {"chelsea.png", 451, 300, 0, 0, 400, 300},     // the cat, reaching three edges
    {"rocket.jpg", 640, 427, 285, 125, 360, 427},  // the rocket on its pad (the towers are not the subject)
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Fit {
    double boxIoU = 0, inside = 0, share = 0;
};

Fit fit(const PersonMask::Mask& m, const Photo& p) {
    const double kx = static_cast<double>(m.width) / p.width, ky = static_cast<double>(m.height) / p.height;
    const double rx0 = p.x0 * kx, ry0 = p.y0 * ky, rx1 = p.x1 * kx, ry1 = p.y1 * ky;
    int bx0 = m.width, by0 = m.height, bx1 = -1, by1 = -1;
    long n = 0, in = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.at(x, y) >= 128) {
                ++n;
                bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x),
                by1 = std::max(by1, y);
                in += x + 0.5 >= rx0 && x + 0.5 <= rx1 && y + 0.5 >= ry0 && y + 0.5 <= ry1;
            }
    Fit f;
    if (n == 0) return f;
    const double ix = std::max(0.0, std::min<double>(bx1 + 1, rx1) - std::max<double>(bx0, rx0));
    const double iy = std::max(0.0, std::min<double>(by1 + 1, ry1) - std::max<double>(by0, ry0));
    const double both = ix * iy;
    const double either = (bx1 + 1.0 - bx0) * (by1 + 1.0 - by0) + (rx1 - rx0) * (ry1 - ry0) - both;
    f.boxIoU = both / either;
    f.inside = static_cast<double>(in) / static_cast<double>(n);
    f.share = static_cast<double>(n) / (static_cast<double>(m.width) * m.height);
    return f;
}

void writeLook(const Bitmap& picture, const PersonMask::Mask& m, const std::filesystem::path& file) {
    Bitmap out = picture;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t* p = out.pixel(x, y);
            const double keep = 0.25 + 0.75 * m.at(x, y) / 255.0;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * keep);
        }
    ImageFile::writePNG(out, file);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "";
    std::shared_ptr<const PersonMask> people;
    try {
        people = PersonMaskSelfie::shared();
    } catch (const std::exception& e) {
        std::printf("person networks: %s\n", e.what());
    }
    const SalientObjectMask objects;
    std::printf("%-12s %-7s %9s %9s %8s %8s %8s\n", "photo", "person", "objectMs", "personMs", "boxIoU",
                "inside", "share");
    for (const Photo& p : photos) {
        const auto picture = PhotoLoader::thumbnail(skimageData / p.name, 720);
        if (!picture) {
            std::printf("%-12s cannot be read (python3-skimage)\n", p.name);
            continue;
        }
        double personMs = 0;
        std::optional<PersonMask::Mask> personMask;
        if (people) {
            const auto start = std::chrono::steady_clock::now();
            personMask = people->mask(*picture);
            personMs = milliseconds(std::chrono::steady_clock::now() - start);
        }
        const bool person = personMask.has_value();
        if (personMask) {
            const Fit f = fit(*personMask, p);
            std::printf("%-12s person network's mask: boxIoU %.3f inside %.3f share %.3f\n", p.name, f.boxIoU,
                        f.inside, f.share);
            if (!folder.empty())
                writeLook(*picture, *personMask,
                          folder / (std::filesystem::path(p.name).stem().string() + "-person.png"));
        }
        objects.mask(*picture);  // warm
        const int rounds = 5;
        std::optional<PersonMask::Mask> m;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) m = objects.mask(*picture);
        const double objectMs = milliseconds(std::chrono::steady_clock::now() - start) / rounds;
        const Fit f = m ? fit(*m, p) : Fit{};
        std::printf("%-12s %-7s %9.1f %9.1f %8.3f %8.3f %8.3f\n", p.name, person ? "found" : "none", objectMs,
                    personMs, f.boxIoU, f.inside, f.share);
        if (m && !folder.empty())
            writeLook(*picture, *m,
                      folder / (std::filesystem::path(p.name).stem().string() + "-subject.png"));
    }
    return 0;
}
