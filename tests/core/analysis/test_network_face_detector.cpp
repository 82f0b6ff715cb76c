// The face detection networks on Debian's photos: a frontal face, a three-quarter face, a close-up without
// people that the cascades take for a face, the roll of turned pictures, and round cells that the networks
// take for turned faces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/NetworkFaceDetector.h"
#include "KestruneCore/analysis/Orientation.h"
#include "KestruneCore/media/PhotoLoader.h"

namespace kestrune {
namespace {

const std::filesystem::path skimageData = "/usr/lib/python3/dist-packages/skimage/data";

NetworkFaceDetector& detector() {
    static NetworkFaceDetector shared;
    return shared;
}

Bitmap photo(const char* name) {
    auto picture = PhotoLoader::thumbnail(skimageData / name, 1024);
    return picture ? std::move(*picture) : Bitmap();
}

struct FaceBox {
    double x0, y0, x1, y1;  // the face's extent, marked by hand on the upright photo
};

void expectAround(const FaceDetector::Face& f, const FaceBox& b) {
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    EXPECT_NEAR(f.x + f.w / 2, (b.x0 + b.x1) / 2, 0.25 * w);
    EXPECT_NEAR(f.y + f.h / 2, (b.y0 + b.y1) / 2, 0.25 * h);
    EXPECT_GT(f.w, 0.6 * w);
    EXPECT_LT(f.w, 1.5 * w);
    EXPECT_GT(f.h, 0.6 * h);
    EXPECT_LT(f.h, 1.5 * h);
}

const FaceBox astronautFace{180, 70, 270, 165};  // frontal
const FaceBox cameraFace{195, 100, 275, 195};    // three-quarter view

// Each search runs a network of some million multiplications, slow under the sanitizers: the tests search
// few pictures, and the turned search (four networks runs) only where it is the point.

TEST(NetworkFaceDetector, FindsTheFrontalAndTheThreeQuarterFace) {
    for (const auto& [name, box] :
         {std::pair{"astronaut.png", astronautFace}, std::pair{"camera.png", cameraFace}}) {
        SCOPED_TRACE(name);
        const Bitmap picture = photo(name);
        ASSERT_FALSE(picture.empty());
        const auto faces = detector().faces(picture, FaceDetector::Search::upright);
        ASSERT_EQ(faces.size(), 1u);
        expectAround(faces[0], box);
        EXPECT_GT(faces[0].confidence, 0.7);
        ASSERT_TRUE(faces[0].rollDegrees);
        EXPECT_NEAR(*faces[0].rollDegrees, 0, 10);
        EXPECT_GT(faces[0].captureQuality, 0.1);
        EXPECT_LE(faces[0].captureQuality, 1.0);
    }
}

TEST(NetworkFaceDetector, FindsNoFaceOnPicturesWithoutPeople) {
    // The coffee cup's spoon, turned a quarter, is a face with confidence 0.96 to the cascades, and the
    // full-range network alone scores it 0.77.
    const Bitmap coffee = photo("coffee.png");
    ASSERT_FALSE(coffee.empty());
    const Bitmap turned = turnedUpright(coffee, 90);
    EXPECT_TRUE(detector().faces(turned, FaceDetector::Search::anyTurn).empty());
    EXPECT_FALSE(detector().detections(turnedUpright(coffee, 180)).empty());  // what the check removes
    Bitmap blank(640, 360);
    std::fill(blank.rgba.begin(), blank.rgba.end(), 128);
    EXPECT_TRUE(detector().faces(blank, FaceDetector::Search::upright).empty());
    EXPECT_TRUE(detector().faces(Bitmap(), FaceDetector::Search::anyTurn).empty());
}

TEST(NetworkFaceDetector, RollOfTurnedPicturesComesFromTheEyes) {
    // Turned clockwise by `degrees`, the face stands upright again after a turn of 360 - degrees.
    for (const auto& [name, degrees, roll, suggested, box] :
         {std::tuple{"camera.png", 90, -90.0, 270, cameraFace},
          std::tuple{"astronaut.png", 180, 180.0, 180, astronautFace}}) {
        SCOPED_TRACE(name);
        const Bitmap upright = photo(name);
        ASSERT_FALSE(upright.empty());
        const Bitmap lying = turnedUpright(upright, degrees);
        const auto faces = detector().faces(lying, FaceDetector::Search::anyTurn);
        const auto usable = Orientation::usableFace(faces, lying.width);
        ASSERT_TRUE(usable);
        ASSERT_EQ(faces.size(), 1u);
        ASSERT_TRUE(faces[0].rollDegrees);
        EXPECT_NEAR(std::remainder(*faces[0].rollDegrees - roll, 360.0), 0, 10);
        EXPECT_EQ(
            Orientation::check(0, {*faces[0].rollDegrees, *faces[0].rollDegrees}).suggestedExtraRotation,
            suggested);
        // The box lies around the face where the turn put it.
        FaceDetector::Face back = faces[0];
        if (degrees == 90)
            back = {faces[0].y, upright.height - faces[0].x - faces[0].w, faces[0].h, faces[0].w};
        if (degrees == 180)
            back = {upright.width - faces[0].x - faces[0].w, upright.height - faces[0].y - faces[0].h,
                    faces[0].w, faces[0].h};
        expectAround(back, box);
    }
}

/// `picture` as a clip's frame shows it to the faces: scaled to fill the width of a 1080x1920 portrait frame
/// (nearest pixel), centred on black, and brought down to 960 pixels high.
Bitmap portraitFrame(const Bitmap& picture) {
    const double scale = 1080.0 / picture.width;
    const int height = std::min(1920, static_cast<int>(picture.height * scale));
    const int top = (1920 - height) / 2;
    Bitmap frame(1080, 1920);
    for (int y = 0; y < 1920; ++y)
        for (int x = 0; x < 1080; ++x) {
            std::uint8_t* q = frame.pixel(x, y);
            q[3] = 255;
            if (y < top || y >= top + height) continue;
            std::copy_n(picture.pixel(std::min(picture.width - 1, static_cast<int>(x / scale)),
                                      std::min(picture.height - 1, static_cast<int>((y - top) / scale))),
                        3, q);
        }
    return PhotoLoader::downscaled(frame, 960);
}

TEST(NetworkFaceDetector, ATurnedFaceMustBeConfirmed) {
    // A round cell of the microscope photo is, to both networks, a face lying on its side or upside down
    // (confidence about 0.67, in every turn of the frame): no turn may come of it. The three-quarter face,
    // the least confident real one, keeps its turn.
    const Bitmap cells = photo("cell.png");
    const Bitmap camera = photo("camera.png");
    ASSERT_FALSE(cells.empty());
    ASSERT_FALSE(camera.empty());
    for (const auto& [name, picture, degrees, due] :
         {std::tuple{"cell.png", &cells, 0, 0}, std::tuple{"cell.png", &cells, 90, 0},
          std::tuple{"camera.png", &camera, 270, 90}}) {
        SCOPED_TRACE(std::string(name) + " turned " + std::to_string(degrees));
        const auto roll = Orientation::roll(detector(), portraitFrame(turnedUpright(*picture, degrees)));
        EXPECT_EQ(roll ? Orientation::snapped(*roll) : 0, due) << (roll ? *roll : 0);
    }
}

TEST(NetworkFaceDetector, MeasuresATiltThatIsNoQuarterTurn) {
    // The astronaut turned counter-clockwise by 20 degrees (drawn by hand, nearest pixel): the roll grows by
    // about 20 instead of snapping to a quarter.
    const Bitmap upright = photo("astronaut.png");
    ASSERT_FALSE(upright.empty());
    Bitmap tilted(upright.width, upright.height);
    const double a = 20 * M_PI / 180, cx = upright.width / 2.0, cy = upright.height / 2.0;
    for (int y = 0; y < tilted.height; ++y)
        for (int x = 0; x < tilted.width; ++x) {
            const double dx = x - cx, dy = y - cy;
            const int sx = static_cast<int>(std::lround(cx + dx * std::cos(a) - dy * std::sin(a)));
            const int sy = static_cast<int>(std::lround(cy + dx * std::sin(a) + dy * std::cos(a)));
            std::uint8_t* q = tilted.pixel(x, y);
            q[3] = 255;
            if (sx >= 0 && sy >= 0 && sx < upright.width && sy < upright.height)
                std::copy_n(upright.pixel(sx, sy), 3, q);
        }
    const auto level = detector().faces(upright, FaceDetector::Search::upright);
    const auto turned = detector().faces(tilted, FaceDetector::Search::upright);
    ASSERT_EQ(level.size(), 1u);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_NEAR(*turned[0].rollDegrees - *level[0].rollDegrees, 20, 6);
}

TEST(NetworkFaceDetector, MissingOrBrokenModelIsAClearError) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrune-face-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    try {
        NetworkFaceDetector missing(dir);
        ADD_FAILURE() << "a missing model loaded";
    } catch (const FaceDetectorError& e) {
        EXPECT_NE(std::string(e.what()).find(NetworkFaceDetector::fullRangeFile), std::string::npos)
            << e.what();
    }
    // A network of another kind in the face model's place: the person segmentation model.
    std::filesystem::copy_file(NetworkFaceDetector::defaultFolder() / "selfie_segmentation.tflite",
                               dir / NetworkFaceDetector::fullRangeFile);
    std::ofstream(dir / NetworkFaceDetector::shortRangeFile, std::ios::binary) << "not a network";
    EXPECT_THROW(NetworkFaceDetector(dir, NetworkFaceDetector::Range::full, false), FaceDetectorError);
    EXPECT_THROW(NetworkFaceDetector(dir, NetworkFaceDetector::Range::nearby, false), FaceDetectorError);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrune
