// The sounds of Explore in the window, under real clicks and keys: a tap plays a sound and marks its row,
// a star keeps it, says so to assistive technology, and waits for the link when the link is not open.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/link/SoundFavorites.h"

#include <QAccessible>

using namespace kestrune;

namespace {

struct SoundsWindow : AppFixture {
    QString accessibleName(const QString& name) const {
        QQuickItem* item = find(name);
        QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return face ? face->text(QAccessible::Name) : QString();
    }
    QString playing() const {
        QQuickItem* gallery = find("soundsGallery");
        if (!gallery) return {};
        for (QObject* child : gallery->children())
            if (child->metaObject()->indexOfProperty("playing") >= 0 && child->property("categories").isValid())
                return child->property("playing").toString();
        return {};
    }
    void openSounds() {
        click("exploreEntry");
        ASSERT_EVENTUALLY(find("exploreSectionChip.Sounds") != nullptr);
        click("exploreSectionChip.Sounds");
        ASSERT_EVENTUALLY(find("starSound_pop") != nullptr);
    }
};

}  // namespace

TEST_F(SoundsWindow, AStarIsKeptAndNamedAndWaitsForTheLink) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSounds();
    EXPECT_EQ(accessibleName("starSound_pop"), "Star Pop");
    click("starSound_pop");
    ASSERT_EVENTUALLY(accessibleName("starSound_pop") == "Unstar Pop");
    EXPECT_EQ(app->soundFavorites().starred(), QStringList{"pop"});
    EXPECT_EQ(SoundFavorites::stored(*defaults), QStringList{"pop"});
    EXPECT_TRUE(defaults->boolValue("favoriteSoundsUnsent")) << "no link: the star waits";
    // From the keyboard: the star has the focus after its click; Return unstars it.
    find("starSound_pop")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(accessibleName("starSound_pop") == "Star Pop");
    EXPECT_TRUE(app->soundFavorites().starred().isEmpty());
}

TEST_F(SoundsWindow, ATapPlaysOneSoundAtATimeAndMarksItsRowForAtLeastItsLength) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSounds();
    EXPECT_EQ(accessibleName("playSound_pop"), "Play Pop");
    click("playSound_pop");
    ASSERT_EVENTUALLY(playing() == "pop");
    click("playSound_whoosh");
    ASSERT_EVENTUALLY(playing() == "whoosh") << "the second sound cuts the first off";
    ASSERT_EVENTUALLY(playing().isEmpty()) << "the row goes back once the sound has had its time";
}
