// Subjects of sticker cut-outs: any object that stands out from a plain ground, people first, and masks
// kept for stills shown on many frames.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CutOut.h"
#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/look/SalientObjectMask.h"
#include "KestruneCore/look/SubjectMask.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

using Inside = std::function<bool(double x, double y)>;  // rows from the top

/// A w × h picture: `ground` with a soft vertical shading and a little noise, and `object` where `inside`.
Bitmap drawn(int w, int h, std::array<int, 3> ground, std::array<int, 3> object, const Inside& inside) {
    Bitmap b(w, h);
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int jitter = static_cast<int>((noise >> 16) % 7) - 3;
            const bool in = inside(x + 0.5, y + 0.5);
            const int shade = in ? 0 : (y * 16) / h;
            std::uint8_t* p = b.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] =
                    static_cast<std::uint8_t>(std::clamp((in ? object : ground)[c] - shade + jitter, 0, 255));
            p[3] = 255;
        }
    return b;
}

double iou(const SubjectMask::Mask& m, const Inside& inside) {
    long both = 0, either = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const bool a = m.at(x, y) >= 128, b = inside(x + 0.5, y + 0.5);
            both += a && b;
            either += a || b;
        }
    return either ? double(both) / double(either) : 0;
}

Inside disc(double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
}

Inside box(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

/// A person engine that answers with a fixed mask (none when empty) or throws, and counts its calls.
class FixedPeople final : public PersonMask {
public:
    std::optional<Mask> answer;
    bool fails = false;
    mutable int calls = 0;
    std::optional<Mask> mask(const Bitmap&) const override {
        ++calls;
        if (fails) throw PersonMaskError("no network");
        return answer;
    }
};

/// A subject engine that answers with the top rows of the picture, counting its calls.
class CountingSubject final : public SubjectMask {
public:
    int rows = 4;
    bool fails = false;
    mutable int calls = 0;
    std::optional<Mask> mask(const Bitmap& picture) const override {
        ++calls;
        if (fails) throw PersonMaskError("cannot run");
        if (rows == 0) return std::nullopt;
        Mask m{picture.width, picture.height,
               std::vector<std::uint8_t>(std::size_t(picture.width) * picture.height)};
        std::fill_n(m.values.begin(), std::size_t(std::min(rows, picture.height)) * picture.width, 255);
        return m;
    }
};

}  // namespace

TEST(SalientObjectMask, FindsASimpleObjectOnAPlainGround) {
    struct Case {
        const char* name;
        std::array<int, 3> ground, object;
        Inside inside;
        double minimumIoU;
    };
    const Case cases[] = {
        {"red disc in the middle", {220, 220, 215}, {200, 30, 30}, disc(120, 80, 40), 0.9},
        {"dark box off the centre", {235, 222, 190}, {30, 40, 90}, box(30, 30, 110, 90), 0.9},
        {"green post standing on the bottom edge",
         {90, 140, 200},
         {40, 160, 60},
         box(150, 40, 190, 160),
         0.85},
        {"light object on a dark ground", {25, 25, 30}, {240, 240, 230}, disc(90, 90, 30), 0.9},
    };
    const SalientObjectMask engine;
    for (const Case& c : cases) {
        const Bitmap picture = drawn(240, 160, c.ground, c.object, c.inside);
        const auto mask = engine.mask(picture);
        ASSERT_TRUE(mask) << c.name;
        EXPECT_EQ(mask->width, 240);
        EXPECT_EQ(mask->height, 160);
        EXPECT_GE(iou(*mask, c.inside), c.minimumIoU) << c.name;
        // The same picture always gives the same mask.
        EXPECT_EQ(engine.mask(picture)->values, mask->values) << c.name;
    }
    // A cut-out with a transparent ground is its own subject, whatever its colours.
    Bitmap cutOut = drawn(240, 160, {200, 200, 200}, {200, 200, 200}, box(0, 0, -1, -1));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
            if (!disc(60, 60, 30)(x + 0.5, y + 0.5)) cutOut.pixel(x, y)[3] = 0;
    const auto alpha = engine.mask(cutOut);
    ASSERT_TRUE(alpha);
    EXPECT_DOUBLE_EQ(iou(*alpha, disc(60, 60, 30)), 1.0);
    // A plain ground has nothing that stands out.
    EXPECT_EQ(engine.mask(drawn(240, 160, {200, 200, 200}, {200, 200, 200}, box(0, 0, -1, -1))),
              std::nullopt);
    EXPECT_EQ(engine.mask(Bitmap()), std::nullopt);
}

TEST(SalientObjectMask, LargePicturesAreSegmentedSmallAndAnsweredAtTheirSize) {
    const Inside inside = disc(500, 300, 150);
    const Bitmap picture = drawn(1000, 600, {230, 230, 230}, {20, 90, 200}, inside);
    const auto mask = SalientObjectMask().mask(picture);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 1000);
    EXPECT_EQ(mask->height, 600);
    EXPECT_GE(iou(*mask, inside), 0.9);
}

TEST(CutOut, AStickerOutlinesAnObjectWhenThereIsNoPerson) {
    // A 240 × 160 picture of a red disc of radius 40 on light grey; no person engine finds anyone.
    const Bitmap bitmap = drawn(240, 160, {220, 220, 215}, {200, 30, 30}, disc(120, 80, 40));
    const Image picture = Image::fromBitmap(bitmap, ColourSpace::sRGB);
    auto people = std::make_shared<FixedPeople>();
    const SubjectMaskOfPeopleOrObject subjects(people, std::make_shared<SalientObjectMask>());
    const Image sticker = stickerOutline(picture, 1, &subjects, imageContext());
    EXPECT_EQ(people->calls, 1);
    ASSERT_NE(sticker.node(), picture.node());
    const Bitmap b = imageContext().renderBitmap(sticker, {0, 0, 240, 160}, ColourSpace::sRGB);
    // Image rows count from the bottom; the disc's centre is (120, 80) either way.
    EXPECT_GT(pixelAt(b, 120, 80)[0], 150);  // the object itself
    EXPECT_LT(pixelAt(b, 120, 80)[1], 80);
    for (const auto& [x, y] : {std::pair{120 + 45, 80}, std::pair{120 - 45, 80}, std::pair{120, 80 + 45}}) {
        EXPECT_GT(pixelAt(b, x, y)[1], 240) << x << "," << y;  // the white border around it
        EXPECT_EQ(pixelAt(b, x, y)[3], 255) << x << "," << y;
    }
    EXPECT_EQ(pixelAt(b, 10, 150)[3], 0);  // the grey ground is dropped
    EXPECT_EQ(pixelAt(b, 230, 150)[3], 0);
}

TEST(SubjectMaskOfPeopleOrObject, PeopleComeFirstAndObjectsOtherwise) {
    Bitmap picture(16, 8);
    std::fill(picture.rgba.begin(), picture.rgba.end(), 255);
    auto people = std::make_shared<FixedPeople>();
    auto objects = std::make_shared<CountingSubject>();
    const SubjectMaskOfPeopleOrObject subjects(people, objects);

    people->answer = PersonMask::Mask{16, 8, std::vector<std::uint8_t>(128, 7)};
    EXPECT_EQ(subjects.mask(picture)->values, people->answer->values);
    EXPECT_EQ(objects->calls, 0);

    people->answer.reset();  // nobody in the picture
    EXPECT_EQ(subjects.mask(picture)->values[0], 255);
    EXPECT_EQ(objects->calls, 1);

    people->fails = true;  // no person network: objects still get their sticker
    EXPECT_TRUE(subjects.mask(picture));
    EXPECT_EQ(objects->calls, 2);

    people->fails = false;  // a cut-out with a clear ground goes to the objects without asking for people
    Bitmap cutOut(16, 8);
    const int asked = people->calls;
    EXPECT_TRUE(subjects.mask(cutOut));
    EXPECT_EQ(people->calls, asked);
    EXPECT_EQ(objects->calls, 3);

    const SubjectMaskOfPeopleOrObject objectsOnly(nullptr, objects);
    EXPECT_TRUE(objectsOnly.mask(picture));
    EXPECT_EQ(objects->calls, 4);
}

TEST(SubjectMaskOfPeopleOrObject, APhotoOfAPersonKeepsThePersonMask) {
    std::shared_ptr<const PersonMaskSelfie> network;
    try {
        network = PersonMaskSelfie::shared();
    } catch (const PersonMaskError& e) {
        GTEST_SKIP() << e.what();
    }
    const auto photo =
        PhotoLoader::thumbnail("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 360);
    ASSERT_TRUE(photo);
    const auto person = network->mask(*photo);
    ASSERT_TRUE(person);
    const auto subject = SubjectMask::shared()->mask(*photo);
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->values, person->values);
}

TEST(CachedSubjectMask, AStillIsSegmentedOnce) {
    auto engine = std::make_shared<CountingSubject>();
    const CachedSubjectMask cached(engine, 2);
    Bitmap a(8, 8), b(8, 8), c(8, 8);
    b.pixel(3, 3)[0] = 1;  // one value apart
    c.pixel(7, 7)[3] = 9;

    const auto first = cached.mask(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(cached.mask(a)->values, first->values);
    EXPECT_EQ(cached.mask(Bitmap(a))->values, first->values);  // an equal picture made anew
    EXPECT_EQ(engine->calls, 1);
    cached.mask(b);
    EXPECT_EQ(engine->calls, 2);
    cached.mask(a);  // still kept, and now the most recent
    cached.mask(c);  // b goes
    EXPECT_EQ(engine->calls, 3);
    cached.mask(a);
    EXPECT_EQ(engine->calls, 3);
    cached.mask(b);
    EXPECT_EQ(engine->calls, 4);
    EXPECT_NE(cached.mask(Bitmap(8, 4)), std::nullopt);  // another size is another picture
    EXPECT_EQ(engine->calls, 5);

    // A picture without a subject is kept as such; a failure is not kept.
    engine->rows = 0;
    Bitmap d(5, 5);
    EXPECT_EQ(cached.mask(d), std::nullopt);
    EXPECT_EQ(cached.mask(d), std::nullopt);
    EXPECT_EQ(engine->calls, 6);
    engine->fails = true;
    Bitmap e(6, 6);
    EXPECT_THROW(cached.mask(e), PersonMaskError);
    EXPECT_THROW(cached.mask(e), PersonMaskError);
    EXPECT_EQ(engine->calls, 8);
}

}  // namespace kestrune
