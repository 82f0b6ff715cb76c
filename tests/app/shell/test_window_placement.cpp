// The main window's size and position across starts: saved as it changes and at quit, restored at the next
// start, and kept on the screens there are.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/shell/WindowPlacement.h"

#include <QScreen>

namespace kestrune {
namespace {

TEST(WindowPlacementPlaced, KeepsTheWindowOnAScreen) {
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const struct {
        const char* what;
        QRect saved;
        QRect expected;
    } cases[] = {
        {"inside a screen: as saved", {100, 80, 1000, 700}, {100, 80, 1000, 700}},
        {"on the second screen: there", {2000, 50, 800, 600}, {2000, 50, 800, 600}},
        {"across both: onto the one it overlaps most", {1700, 100, 900, 600}, {1920, 100, 900, 600}},
        {"off every screen: centred on the primary", {9000, 9000, 800, 600}, {560, 240, 800, 600}},
        {"above the desktop: back onto the primary", {200, -3000, 800, 600}, {560, 240, 800, 600}},
        {"taller than its screen: shrunk and moved in", {2100, 300, 900, 1500}, {2100, 0, 900, 1024}},
        {"larger than every screen: the screen's size", {-50, -50, 5000, 4000}, {0, 0, 1920, 1080}},
        {"nothing saved: nothing", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowPlacement::placed(c.saved, {left, right}, left), c.expected) << c.what;
    EXPECT_EQ(WindowPlacement::placed({0, 0, 100, 100}, {}, {}), QRect()) << "no screen";
}

struct WindowPlacementApp : AppFixture {
    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    /// Starts the app at the size it chooses and lets the window's first placement arrive.
    void startAndSettle() {
        start({}, {});
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void quit() {
        hideWindow();
        engine.reset();
        app.reset();
        window = nullptr;
    }
};

TEST_F(WindowPlacementApp, AFirstStartOnAScreenNarrowerThanTheWindowFitsItsWidth) {
    ASSERT_LT(screen().width(), 1160);  // the test platform's screen is narrower than the window's own width
    startAndSettle();
    EXPECT_LE(window->width(), screen().width());
    EXPECT_GE(window->width(), window->minimumWidth());
    quit();
}

TEST_F(WindowPlacementApp, TheNextStartHasTheGeometryOfTheLastOne) {
    startAndSettle();
    const QRect moved(screen().x() + 37, screen().y() + 21, screen().width() - 120, screen().height() - 40);
    window->setGeometry(moved);
    ASSERT_EVENTUALLY(window->geometry() == moved);
    quit();  // at once: the change is saved at quit, not only after the pause
    startAndSettle();
    EXPECT_EQ(window->geometry(), moved);
}

TEST_F(WindowPlacementApp, AChangeIsSavedAfterAPauseWhileTheProgramRuns) {
    startAndSettle();
    const QRect moved(screen().x() + 10, screen().y() + 12, screen().width() - 60, screen().height() - 30);
    window->setGeometry(moved.adjusted(0, 0, -20, 0));
    window->setGeometry(moved);
    EXPECT_EVENTUALLY(defaults->value(WindowPlacement::key).toRect() == moved);
    UserDefaults onDisk(defaults->filePath());
    EXPECT_EQ(onDisk.value(WindowPlacement::key).toRect(), moved);
    quit();
}

TEST_F(WindowPlacementApp, AGeometryOffTheScreensComesBackOntoThePrimaryOne) {
    defaults->setValue(WindowPlacement::key, QRect(screen().right() + 4000, screen().bottom() + 3000, 500, 400));
    startAndSettle();
    EXPECT_TRUE(screen().contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y();
    EXPECT_EQ(window->geometry().size(), QSize(500, 400));
    quit();
    defaults->setValue(WindowPlacement::key, QRect(-300, -200, screen().width() * 3, screen().height() * 2));
    startAndSettle();
    // Shrunk to the screen (the platform may still add its frame's few pixels).
    EXPECT_LT(window->width(), screen().width() + 10);
    EXPECT_LT(window->height(), screen().height() + 10);
    quit();
}

}  // namespace
}  // namespace kestrune
