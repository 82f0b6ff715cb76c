/*
 * Checks face finding on a real photo, and the roll and tracking arithmetic on hand-made values.
 * The PhotoTest cases load the picture anew for each test and pass it to one shared cascade
 * detector, directly or through Orientation, which turns found faces into a suggested rotation,
 * and FaceTracker, which turns them into timed boxes. The remaining cases use no photo: they call
 * the functions with literal rolls, boxes and durations, or put a scripted detector in place of
 * the real one to see what the tracker hands over.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "KestruneCore/analysis/CascadeFaceDetector.h"
#include "KestruneCore/analysis/FaceTracker.h"
#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/Orientation.h"

namespace kestrune {
namespace {

using Face = FaceDetector::Face;

const std::filesystem::path astronautFile = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

/// Debian's photo of an astronaut (512 x 512, one face, upright).
Bitmap astronaut() {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(astronautFile.c_str());
    // Cairo reports a missing or unreadable file through the surface's status, not by a null
    // pointer, and the failed surface is still released. The empty Bitmap returned here makes
    // SetUp fail.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return {};
    }
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows start `stride` bytes apart, which need not be 4 * w. Each pixel is one 32-bit
            // word in native byte order, so shifting gives the colours on either endianness; the
            // top byte is ignored and alpha set to 255 below.
            const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            std::uint8_t* q = out.pixel(x, y);
            q[0] = (p >> 16) & 0xff;
            q[1] = (p >> 8) & 0xff;
            q[2] = p & 0xff;
            q[3] = 255;
        }
    // `data` belongs to the surface, so it can be released only after the last pixel is copied.
    cairo_surface_destroy(surface);
    return out;
}

// Built on the first call and kept for later tests in the same process, so the cascades are set up
// once.
CascadeFaceDetector& detector() {
    static CascadeFaceDetector shared;
    return shared;
}

class PhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        photo = astronaut();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // loaded photo.
        ASSERT_FALSE(photo.empty()) << "cannot load " << astronautFile;
    }
    Bitmap photo;
};

// The astronaut's face lies at about x 180-270, y 70-165 of the upright photo.
void expectAroundTheFace(double x, double y, double w, double h) {
    // The expected centre is the middle of those ranges: (180 + 270) / 2 = 225 and (70 + 165) / 2
    // = 117.5. The last check wants a square box, give or take a pixel.
    EXPECT_NEAR(x + w / 2, 225, 25);
    EXPECT_NEAR(y + h / 2, 118, 25);
    EXPECT_GT(w, 60);
    EXPECT_LT(w, 140);
    EXPECT_NEAR(w, h, 1);
}

TEST_F(PhotoTest, FindsTheOneUprightFace) {
    const auto faces = detector().faces(photo, FaceDetector::Search::upright);
    ASSERT_EQ(faces.size(), 1u);
    expectAroundTheFace(faces[0].x, faces[0].y, faces[0].w, faces[0].h);
    EXPECT_GT(faces[0].confidence, 0.6);
    EXPECT_EQ(faces[0].rollDegrees, 0.0);
    EXPECT_GT(faces[0].captureQuality, 0.1);
    EXPECT_LE(faces[0].captureQuality, 1.0);

    const auto anyTurn = detector().faces(photo, FaceDetector::Search::anyTurn);
    // A search at any turn may report more than one box, so the count is not checked here; the
    // face that usableFace picks must be the upright one.
    const auto usable = Orientation::usableFace(anyTurn, photo.width);
    ASSERT_TRUE(usable);
    EXPECT_EQ(anyTurn[*usable].rollDegrees, 0.0);
}

TEST_F(PhotoTest, TurnedPhotoGivesQuarterRollAndSuggestion) {
    const Bitmap lying = turnedUpright(photo, 90);  // the head points right
    const auto roll = Orientation::roll(detector(), lying);
    ASSERT_TRUE(roll);
    EXPECT_NEAR(*roll, -90, 10);
    // The same picture in several sampled frames: turning it 270 degrees clockwise stands it upright.
    const OrientationCheck check = Orientation::check(0, {*roll, *roll, *roll});
    // A roll near -90 snaps to 270, and the 90 degrees already applied plus 270 make a full turn.
    EXPECT_EQ(check.suggestedExtraRotation, 270);
    EXPECT_EQ(check.faceRollsDegrees.size(), 3u);

    // Tracked with that rotation, the box is the upright face, in the turned full-size frame.
    const FaceSample s = FaceTracker::sample(detector(), 0.5, lying, 270, 1024, 1024);
    ASSERT_TRUE(s.x && s.y && s.w && s.h);
    // The full frame is 1024 pixels wide against the photo's 512, so the box comes back at twice
    // the photo's scale and is halved for the comparison.
    expectAroundTheFace(*s.x / 2, *s.y / 2, *s.w / 2, *s.h / 2);
}

TEST_F(PhotoTest, BlankPictureHasNoFace) {
    Bitmap blank(640, 360);
    for (std::size_t i = 0; i < blank.rgba.size(); ++i) blank.rgba[i] = 128;
    EXPECT_TRUE(detector().faces(blank, FaceDetector::Search::anyTurn).empty());
    EXPECT_FALSE(Orientation::roll(detector(), blank));
    const FaceSample s = FaceTracker::sample(detector(), 1.0004, blank, 0, 1920, 1080);
    // A sample holding only its time means that no face was found. The time is rounded to
    // milliseconds: 1.0004 becomes 1.0.
    EXPECT_EQ(s, FaceSample{1.0});
    EXPECT_TRUE(detector().faces(Bitmap(), FaceDetector::Search::upright).empty());
}

TEST(CascadeFaceDetector, MissingCascadeIsAClearError) {
    EXPECT_THROW(CascadeFaceDetector("/nonexistent/cascades"), FaceDetectorError);
}

TEST(Orientation, SnapsRollsAndNeedsAStrictMajority) {
    struct Case { std::vector<double> rolls; std::int64_t suggested; };
    const std::vector<Case> cases = {
        {{88, 91, -2}, 90},           // two of three snap to 90
        {{-90, -85}, 270},
        {{90}, 0},                    // one roll is not enough
        {{90, 0}, 0},                 // a tie is no majority
        {{}, 0},
        {{179.9, -180, 3}, 180},
        {{45, 45}, 90},               // halfway rounds away from zero
        {{-45, -45, 10}, 270},
        {{44.9, 44.9}, 0},
        {{90, 180, 270, 90}, 0},      // two of four is not more than half
    };
    for (const Case& c : cases) {
        // Each roll is snapped to a quarter turn before the count. For {179.9, -180, 3} that gives
        // 180, 180 and 0, so 180 wins with two of three.
        EXPECT_EQ(Orientation::suggestedRotation(c.rolls), c.suggested) << ::testing::PrintToString(c.rolls);
    }
    struct Snap { double roll; int snapped; };
    // Snapped values lie in 0 to 270: 225 / 90 = 2.5 rounds to 3 quarters, or 270, while 360 wraps
    // to 0 and -270 to 90.
    for (const Snap& s : {Snap{360, 0}, Snap{-180, 180}, Snap{225, 270}, Snap{-270, 90}, Snap{-44.9, 0}})
        EXPECT_EQ(Orientation::snapped(s.roll), s.snapped) << s.roll;

    // Both rolls are exact in binary, so they test rounding of true halves to one decimal, away
    // from zero. They snap to 90 and 270, a tie, so nothing is suggested.
    const OrientationCheck check = Orientation::check(90, {88.25, -85.25});
    EXPECT_EQ(check.taggedDegrees, 90);
    EXPECT_EQ(check.faceRollsDegrees, (std::vector<double>{88.3, -85.3}));
    EXPECT_EQ(check.suggestedExtraRotation, 0);

    // Five times spread evenly from 20% to 80% of the clip, which leaves out its start and end.
    EXPECT_EQ(Orientation::sampleTimes(10), (std::vector<double>{2, 3.5, 5, 6.5, 8}));
}

TEST(Orientation, UsableFaceIsTheWidestConfidentOne) {
    const auto face = [](double w, double confidence) { return Face{0, 0, w, w, confidence, 0.0, 0}; };
    // Frame 1000 px wide: confidence exactly 0.6 or width exactly 40 px does not count.
    EXPECT_FALSE(Orientation::usableFace({face(200, 0.6), face(40, 0.9)}, 1000));
    // The 300-pixel face is widest but fails on confidence; of the two that pass, 120 beats 41.
    // The result is an index into the list.
    EXPECT_EQ(Orientation::usableFace({face(41, 0.61), face(300, 0.5), face(120, 0.9)}, 1000), 2u);
    // At equal width the earlier face wins, even though the later one is more confident.
    EXPECT_EQ(Orientation::usableFace({face(120, 0.9), face(120, 0.95)}, 1000), 0u);
    EXPECT_FALSE(Orientation::usableFace({}, 1000));
}

TEST(FaceTracker, PlansSampleTimesWithTheCap) {
    const auto ten = FaceTracker::plan(10, 0.25);
    ASSERT_EQ(ten.times.size(), 40u);
    EXPECT_DOUBLE_EQ(ten.times.back(), 9.75);
    EXPECT_DOUBLE_EQ(ten.step, 0.25);

    const auto long_ = FaceTracker::plan(600, 0.25);  // ten minutes: stretched to about 900 samples
    EXPECT_EQ(long_.times.size(), 900u);
    // The samples are spread over the length less 0.01 s, so the last one stays short of the
    // clip's end.
    EXPECT_NEAR(long_.step, 599.99 / 900, 1e-12);
    EXPECT_DOUBLE_EQ(long_.times[899], 899 * long_.step);  // multiplied, not summed
    EXPECT_EQ(FaceTracker::track(long_, 1920, 1080, 0, {}).step, 0.667);

    // Nothing is left to sample when the clip is shorter than that margin, or when the start lies
    // at or past 9.99 of 10 seconds.
    for (const auto& none : {FaceTracker::plan(0.005, 0.25), FaceTracker::plan(10, 0.25, 9.99),
                             FaceTracker::plan(10, 0.25, 12)}) {
        EXPECT_TRUE(none.times.empty());
        EXPECT_EQ(none.step, 0.25);
    }
    // The last two arguments bound the window; its end, 5, is not sampled.
    const auto window = FaceTracker::plan(10, 1, 2, 5);
    EXPECT_EQ(window.times, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(FaceTracker::plan(10, 8).step, 8);  // one time only: the requested step
}

TEST(FaceTracker, LargestFaceScaledToTheFullFrame) {
    const std::vector<Face> faces = {{0, 0, 10, 10}, {5, 5, 20, 5}, {1, 2, 10, 10}, {9, 9, 5, 20}};
    EXPECT_EQ(FaceTracker::largest(faces), 0u);  // areas 100, 100, 100, 100: the first
    EXPECT_EQ(FaceTracker::largest({{0, 0, 1, 1}, {0, 0, 3, 2}}), 1u);
    EXPECT_FALSE(FaceTracker::largest({}));

    // 1920 / 480 and 1080 / 270 both give a scale of 4. The x value 10.13 * 4 = 40.52 is rounded
    // to 40.5, and the time to 2.0.
    const FaceSample s = FaceTracker::sample(2.00049, Face{10.13, 20, 30, 40}, 480, 270, 1920, 1080);
    EXPECT_EQ(s, (FaceSample{2.0, 40.5, 80.0, 120.0, 160.0}));
}

// Returns `found` whatever the picture shows, and records the size and search mode it was given.
// With `fail` set it throws before recording.
class ScriptedDetector : public FaceDetector {
public:
    std::vector<Face> found;
    int seenWidth = 0, seenHeight = 0;
    // Starts as the mode the tracker should not use, so the later check for `upright` proves that
    // it was passed.
    Search seenSearch = Search::anyTurn;
    bool fail = false;
    std::vector<Face> faces(const Bitmap& picture, Search search) override {
        if (fail) throw FaceDetectorError("broken");
        seenWidth = picture.width;
        seenHeight = picture.height;
        seenSearch = search;
        return found;
    }
};

TEST(FaceTracker, SamplesTurnedFramesAndAssemblesTheTrack) {
    ScriptedDetector scripted;
    scripted.found = {{10, 10, 20, 20}, {40, 60, 50, 80}};
    // A 960 x 540 decoded frame of a 1920 x 1080 clip, turned 90: searched at 540 x 960, boxes at 1080 x 1920.
    const FaceSample s = FaceTracker::sample(scripted, 0.25, Bitmap(960, 540), 90, 1920, 1080);
    EXPECT_EQ(scripted.seenWidth, 540);
    EXPECT_EQ(scripted.seenHeight, 960);
    EXPECT_EQ(scripted.seenSearch, FaceDetector::Search::upright);
    // The larger box, 50 x 80, is chosen and doubled, since 1080 / 540 = 2.
    EXPECT_EQ(s, (FaceSample{0.25, 80.0, 120.0, 100.0, 160.0}));

    scripted.fail = true;
    // The detector's error does not escape: the sample looks the same as one without a face.
    EXPECT_EQ(FaceTracker::sample(scripted, 0.5, Bitmap(960, 540), 0, 1920, 1080), FaceSample{0.5});

    const auto plan = FaceTracker::plan(1, 0.25);
    // The samples are given as 0.5, 0.25, 0 and must come back in time order. The 90-degree turn
    // swaps the frame's sides.
    const FaceTrack track = FaceTracker::track(plan, 1920, 1080, 90, {FaceSample{0.5}, s, FaceSample{0}});
    EXPECT_EQ(track.frameWidth, 1080);
    EXPECT_EQ(track.frameHeight, 1920);
    EXPECT_EQ(track.step, 0.25);
    ASSERT_EQ(track.samples.size(), 3u);
    EXPECT_EQ(track.samples[0].t, 0);
    EXPECT_EQ(track.samples[1], s);
    EXPECT_EQ(track.samples[2].t, 0.5);
}

}  // namespace
}  // namespace kestrune
