// kestrune-data-check PHOTO: the installed program's check that it reads its own data. It prints the data
// folder it found, draws a shader transition between two plain pictures and cuts the person out of PHOTO,
// each twice (as two frames of a render would), opens the caption styles' fonts, and exits with 0 only when
// the transition is the kernel's drawing (a dissolve of two plain pictures is one colour everywhere; the iris
// is not), the cut-out found a person and each caption font came from the data folder. Installed by the test
// that installs the program (component "data-check"), never by a plain install.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/PersonMasker.h"
#include "KestruneCore/look/ShaderTransition.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/platform/DataFolder.h"

// For the leak checker of the sanitizer build: the font caches that fontconfig and Pango keep for the process
// (behind the text rasters' font maps, which live as long as it) read as lost to it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}
// Standard error stays for what the program says (the install test reads it).
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

namespace {

using namespace kestrune;

/// The largest difference of one channel between the pixels at (ax, ay) and (bx, by).
int difference(const Bitmap& b, int ax, int ay, int bx, int by) {
    int most = 0;
    for (int c = 0; c < 3; ++c)
        most = std::max(most, std::abs(int(b.pixel(ax, ay)[c]) - int(b.pixel(bx, by)[c])));
    return most;
}

bool checkTransition(ImageContext& context) {
    const ImageRect canvas{0, 0, 160, 90};
    const Image from = Image::colour(ImageColour::linear(0.8, 0.1, 0.05)).cropped(canvas);
    const Image to = Image::colour(ImageColour::linear(0.05, 0.1, 0.8)).cropped(canvas);
    EditDocument::Transition iris;
    iris.kind = "sdf-iris";
    const Bitmap drawn = context.renderBitmap(applyShaderTransition(iris, from, to, 0.5, canvas), canvas);
    const int spread = difference(drawn, 80, 45, 2, 2);
    std::printf("shader transition sdf-iris: centre and corner differ by %d of 255\n", spread);
    return spread >= 64;
}

bool checkCutOut(ImageContext& context, const char* photo) {
    const auto picture = PhotoLoader::thumbnail(photo, 1024);
    if (!picture) {
        std::fprintf(stderr, "data check: cannot load %s\n", photo);
        return false;
    }
    const Image frame = Image::fromBitmap(*picture, ColourSpace::sRGB);
    const auto mask = PersonMasker::shared().personMask(frame, context);
    if (!mask) {
        std::printf("cut-out: no person mask\n");
        return false;
    }
    const ImageRect extent = frame.extent();
    const Bitmap coverage = context.renderBitmap(*mask, extent);
    long covered = 0;
    for (int y = 0; y < coverage.height; ++y)
        for (int x = 0; x < coverage.width; ++x) covered += coverage.pixel(x, y)[3] >= 128;
    const double share = double(covered) / (double(coverage.width) * coverage.height);
    std::printf("cut-out: %.0f%% of the picture is a person\n", 100 * share);
    return share > 0.05 && share < 0.95;
}

bool checkCaptionFonts() {
    bool all = true;
    for (const char* family : {"Bangers", "Archivo Black", "Press Start 2P"}) {
        const Graphics::Font font = Graphics::font(40, family);
        std::printf("caption font %s: %s from %s\n", family, font.family.c_str(), font.file.c_str());
        all = all && font.family == family && font.file.parent_path() == DataFolder::file("fonts");
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrune-data-check PHOTO\n");
        return 2;
    }
    try {
        std::printf("data folder: %s\n", DataFolder::path().c_str());
        ImageContext context;
        bool transition = true, cutOut = true;
        for (int frame = 0; frame < 2; ++frame) {
            transition = checkTransition(context) && transition;
            cutOut = checkCutOut(context, argv[1]) && cutOut;
        }
        const bool fonts = checkCaptionFonts();
        std::fflush(stdout);
        return transition && cutOut && fonts ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "data check: %s\n", error.what());
        return 1;
    }
}
