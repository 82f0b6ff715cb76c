// Face detectors compared on the photos of Debian's python3-skimage: OpenCV's cascades against the full- and
// short-range face detection networks. For each photo, the faces found and missed (against a hand-marked face
// box) and the false faces, upright and in the turned search; the same on "clips" made of the photos (turned
// by a quarter, a half and three quarters; scaled into a 1080x1920 portrait frame and searched at the faces
// stage's 960 pixels), with the turns that the orientation check would take from them (a turn offered where
// none is due, or none or another where one is); then the milliseconds per 1080x1920 frame of each detector,
// upright and turned. The checked network is measured with and without the confirmation of turned finds,
// also on the small faces and non-faces of the package's subset of Labeled Faces in the Wild (25x25 grey
// crops, scaled up six times on a grey 480x480 picture), each in four turns.
//
// Usage: bench_faces [skimage data folder] [networks]   ("networks" leaves the slow cascades out)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/analysis/CascadeFaceDetector.h"
#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/NetworkFaceDetector.h"
#include "KestruneCore/analysis/Orientation.h"
#include "KestruneCore/media/PhotoLoader.h"

using namespace kestrune;

namespace {

struct Box {
    double x, y, w, h;
};

struct Photo {
    const char* file;
    std::optional<Box> face;  // the one face of the photo, marked by hand; none for photos without people
};

// Faces marked on the upright photos (pixels of the files as stored).
const std::vector<Photo> photos = {
    {"astronaut.png", Box{180, 70, 90, 95}},  // frontal
    {"camera.png", Box{190, 95, 90, 100}},    // three-quarter view, man with a camera
    {"coffee.png", std::nullopt},
    {"chelsea.png", std::nullopt},
    {"rocket.jpg", std::nullopt},
    {"coins.png", std::nullopt},
    {"horse.png", std::nullopt},
    {"motorcycle_left.png", std::nullopt},
    {"page.png", std::nullopt},
    {"text.png", std::nullopt},
    {"brick.png", std::nullopt},
    {"grass.png", std::nullopt},
    {"gravel.png", std::nullopt},
    {"retina.jpg", std::nullopt},
    {"hubble_deep_field.jpg", std::nullopt},
    {"moon.png", std::nullopt},
    {"logo.png", std::nullopt},
    {"color.png", std::nullopt},
    {"ihc.png", std::nullopt},
    {"cell.png", std::nullopt},
};

/// A box of the upright picture (w × h) on the picture turned clockwise by `degrees`.
Box turnedBox(const Box& b, int degrees, double w, double h) {
    switch (degrees) {
        case 90:
            return {h - b.y - b.h, b.x, b.h, b.w};
        case 180:
            return {w - b.x - b.w, h - b.y - b.h, b.w, b.h};
        case 270:
            return {b.y, w - b.x - b.w, b.h, b.w};
        default:
            return b;
    }
}

/// The picture scaled to 1080 pixels wide and centred on a black 1080x1920 frame; `box` follows.
Bitmap inPortraitFrame(const Bitmap& p, std::optional<Box>& box) {
    const double scale = 1080.0 / p.width;
    const int h = std::min(1920, static_cast<int>(p.height * scale));
    Bitmap big(1080, 1920);
    const int top = (1920 - h) / 2;
    for (int y = 0; y < 1920; ++y)
        for (int x = 0; x < 1080; ++x) {
            std::uint8_t* q = big.pixel(x, y);
            q[3] = 255;
            if (y < top || y >= top + h) continue;
            const std::uint8_t* s = p.pixel(std::min(p.width - 1, static_cast<int>(x / scale)),
                                            std::min(p.height - 1, static_cast<int>((y - top) / scale)));
            std::copy(s, s + 3, q);
        }
    if (box) *box = {box->x * scale, box->y * scale + top, box->w * scale, box->h * scale};
    return big;
}

bool hits(const FaceDetector::Face& f, const Box& b) {
    const double cx = f.x + f.w / 2, cy = f.y + f.h / 2;
    return cx >= b.x && cx <= b.x + b.w && cy >= b.y && cy <= b.y + b.h && f.w > 0.4 * b.w && f.w < 2.5 * b.w;
}

struct Tally {
    int found = 0, missed = 0, falseFaces = 0;
    int wrongTurns = 0, missedTurns = 0;  // of the orientation check
    double rollError = 0;
    int rolls = 0;
};

void count(Tally& t, const std::vector<FaceDetector::Face>& faces, const std::optional<Box>& face,
           std::optional<double> expectedRoll, std::string& line) {
    bool hit = false;
    for (const auto& f : faces) {
        if (face && hits(f, *face) && !hit) {
            hit = true;
            if (expectedRoll && f.rollDegrees) {
                double e = std::fmod(std::abs(*f.rollDegrees - *expectedRoll), 360.0);
                t.rollError += std::min(e, 360 - e);
                ++t.rolls;
            }
            char buf[64];
            std::snprintf(buf, sizeof buf, " face %.2f roll %.0f", f.confidence, f.rollDegrees.value_or(0));
            line += buf;
        } else {
            ++t.falseFaces;
            char buf[64];
            std::snprintf(buf, sizeof buf, " FALSE %.2f", f.confidence);
            line += buf;
        }
    }
    if (face)
        ++(hit ? t.found : t.missed);
    else if (faces.empty())
        line += " none";
    if (face && !hit) line += " MISSED";
}

/// The pictures of a NumPy file of 8-byte floats from 0 to 1 shaped (n, h, w), as grey bitmaps; none when
/// the file is not such a file.
std::vector<Bitmap> greyPictures(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[10] = {};
    if (!in.read(magic, 10) || std::memcmp(magic, "\x93NUMPY", 6) != 0 || magic[6] != 1) return {};
    const int headerLength = static_cast<unsigned char>(magic[8]) | (static_cast<unsigned char>(magic[9]) << 8);
    std::string header(static_cast<std::size_t>(headerLength), '\0');
    if (!in.read(header.data(), headerLength) || header.find("'<f8'") == std::string::npos ||
        header.find("'fortran_order': False") == std::string::npos)
        return {};
    int n = 0, h = 0, w = 0;
    const auto shape = header.find("'shape': (");
    if (shape == std::string::npos || std::sscanf(header.c_str() + shape + 10, "%d, %d, %d", &n, &h, &w) != 3 ||
        n <= 0 || h <= 0 || w <= 0)
        return {};
    std::vector<Bitmap> out;
    std::vector<double> values(static_cast<std::size_t>(h) * w);
    for (int i = 0; i < n; ++i) {
        if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 8))) return {};
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* q = b.pixel(x, y);
                const double v = std::clamp(values[static_cast<std::size_t>(y) * w + x], 0.0, 1.0);
                q[0] = q[1] = q[2] = static_cast<std::uint8_t>(std::lround(v * 255));
                q[3] = 255;
            }
        out.push_back(std::move(b));
    }
    return out;
}

/// `small` scaled up `factor` times (bilinear) in the middle of a mid-grey `side` x `side` picture; `box`
/// is where it lies.
Bitmap onGrey(const Bitmap& small, int factor, int side, Box& box) {
    Bitmap out(side, side);
    std::fill(out.rgba.begin(), out.rgba.end(), 128);
    const int w = small.width * factor, h = small.height * factor, left = (side - w) / 2, top = (side - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, small.width - 1.0);
            const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, small.height - 1.0);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, small.width - 1), y1 = std::min(y0 + 1, small.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            const double v = (1 - fy) * ((1 - fx) * small.pixel(x0, y0)[0] + fx * small.pixel(x1, y0)[0]) +
                             fy * ((1 - fx) * small.pixel(x0, y1)[0] + fx * small.pixel(x1, y1)[0]);
            std::uint8_t* q = out.pixel(left + x, top + y);
            q[0] = q[1] = q[2] = static_cast<std::uint8_t>(std::lround(v));
        }
    for (auto i = 3u; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    box = {double(left), double(top), double(w), double(h)};
    return out;
}

double millisecondsPer(const std::function<void()>& work, int runs) {
    work();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path data = argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/skimage/data";
    struct Named {
        const char* name;
        std::unique_ptr<FaceDetector> detector;
    };
    std::vector<Named> detectors;
    if (argc <= 2 || std::string(argv[2]) != "networks")
        detectors.push_back({"cascades", std::make_unique<CascadeFaceDetector>()});
    const auto folder = NetworkFaceDetector::defaultFolder();
    detectors.push_back({"full-range network, checked", std::make_unique<NetworkFaceDetector>()});
    detectors.push_back({"full-range network, checked, turned finds unconfirmed",
                         std::make_unique<NetworkFaceDetector>(folder, NetworkFaceDetector::Range::full, true, false)});
    detectors.push_back({"full-range network alone", std::make_unique<NetworkFaceDetector>(
                                                         folder, NetworkFaceDetector::Range::full, false, false)});
    detectors.push_back(
        {"short-range network alone",
         std::make_unique<NetworkFaceDetector>(folder, NetworkFaceDetector::Range::nearby, false, false)});

    for (auto& [name, detector] : detectors) {
        std::printf("== %s\n", name);
        Tally upright, turnedSearch, frames;
        for (const Photo& photo : photos) {
            const auto picture = PhotoLoader::thumbnail(data / photo.file, 4096);
            if (!picture) {
                std::printf("  %s: cannot load\n", photo.file);
                continue;
            }
            std::string line = std::string("  ") + photo.file + ": upright";
            count(upright, detector->faces(*picture, FaceDetector::Search::upright), photo.face, 0.0, line);
            for (int degrees : {0, 90, 180, 270}) {
                const Bitmap lying = turnedUpright(*picture, degrees);
                std::optional<Box> face;
                if (photo.face) face = turnedBox(*photo.face, degrees, picture->width, picture->height);
                // A picture turned clockwise by d stands upright after a turn of 360 − d.
                const double roll = degrees == 0 ? 0 : degrees == 90 ? -90 : degrees == 180 ? 180 : 90;
                line += " | turned " + std::to_string(degrees) + ":";
                count(turnedSearch, detector->faces(lying, FaceDetector::Search::anyTurn), face, roll, line);
                // The clip: the turned picture in a portrait frame, at the faces stage's 960 pixels.
                std::optional<Box> frameFace = face;
                Bitmap frame = PhotoLoader::downscaled(inPortraitFrame(lying, frameFace), 960);
                if (frameFace) {
                    const double s = 960.0 / 1920;
                    *frameFace = {frameFace->x * s, frameFace->y * s, frameFace->w * s, frameFace->h * s};
                }
                line += " frame:";
                const auto faces = detector->faces(frame, FaceDetector::Search::anyTurn);
                count(frames, faces, frameFace, roll, line);
                // The turn that five such frames would suggest.
                const auto usable = Orientation::usableFace(faces, frame.width);
                const int offered =
                    usable && faces[*usable].rollDegrees ? Orientation::snapped(*faces[*usable].rollDegrees) : 0;
                const int due = photo.face ? (360 - degrees) % 360 : 0;
                if (offered != due) {
                    ++(offered != 0 ? frames.wrongTurns : frames.missedTurns);
                    line += offered != 0 ? " WRONG TURN " + std::to_string(offered) : " NO TURN";
                }
            }
            std::printf("%s\n", line.c_str());
        }
        const auto summary = [](const char* what, const Tally& t) {
            std::printf("  %-40s found %d, missed %d, false faces %d", what, t.found, t.missed, t.falseFaces);
            if (t.rolls) std::printf(", mean roll error %.1f degrees", t.rollError / t.rolls);
            if (t.wrongTurns || t.missedTurns || std::string(what).find("frames") != std::string::npos)
                std::printf("; turns offered wrongly %d, due turns not offered %d", t.wrongTurns, t.missedTurns);
            std::printf("\n");
        };
        summary("photos, upright search:", upright);
        summary("photos turned 0/90/180/270, turned search:", turnedSearch);
        summary("in 1080x1920 frames at 960 px, turned search:", frames);
    }

    // The small faces (the first half of the subset) and non-faces (the second half), in four turns.
    const std::vector<Bitmap> small = greyPictures(data / "lfw_subset.npy");
    for (auto& [name, detector] : detectors) {
        if (std::string(name).find("checked") == std::string::npos || small.empty()) continue;
        Tally faces, others;
        for (std::size_t i = 0; i < small.size(); ++i) {
            const bool face = i < small.size() / 2;
            Box box{};
            const Bitmap picture = onGrey(small[i], 6, 480, box);
            for (int degrees : {0, 90, 180, 270}) {
                const Bitmap lying = turnedUpright(picture, degrees);
                std::optional<Box> where;
                if (face) where = turnedBox(box, degrees, picture.width, picture.height);
                const double roll = degrees == 0 ? 0 : degrees == 90 ? -90 : degrees == 180 ? 180 : 90;
                const auto found = detector->faces(lying, FaceDetector::Search::anyTurn);
                Tally& t = face ? faces : others;
                std::string ignored;
                count(t, found, where, roll, ignored);
                const auto usable = Orientation::usableFace(found, lying.width);
                const int offered =
                    usable && found[*usable].rollDegrees ? Orientation::snapped(*found[*usable].rollDegrees) : 0;
                const int due = face ? (360 - degrees) % 360 : 0;
                if (offered != due) ++(offered != 0 ? t.wrongTurns : t.missedTurns);
            }
        }
        std::printf("== %s, Labeled Faces in the Wild subset, each in four turns\n", name);
        std::printf("  faces:     found %d, missed %d, false faces %d; turns offered wrongly %d, due turns not "
                    "offered %d\n",
                    faces.found, faces.missed, faces.falseFaces, faces.wrongTurns, faces.missedTurns);
        std::printf("  non-faces: false faces %d; turns offered wrongly %d\n", others.falseFaces, others.wrongTurns);
    }

    std::printf("== milliseconds per 1080x1920 frame (one thread)\n");
    const auto astronaut = PhotoLoader::thumbnail(data / "astronaut.png", 4096);
    std::optional<Box> none;
    const Bitmap frame = inPortraitFrame(*astronaut, none);
    for (auto& [name, detector] : detectors) {
        const double up = millisecondsPer([&] { detector->faces(frame, FaceDetector::Search::upright); }, 5);
        const double any = millisecondsPer([&] { detector->faces(frame, FaceDetector::Search::anyTurn); }, 3);
        std::printf("  %-28s upright %7.1f ms, turned search %7.1f ms\n", name, up, any);
    }
    const auto load = millisecondsPer([] { NetworkFaceDetector d; }, 5);
    std::printf("  loading the two networks: %.1f ms\n", load);
    return 0;
}
