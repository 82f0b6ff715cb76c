/*
 * Restores a window's rectangle from the user defaults, then tracks it. Geometry signals feed
 * `noteChange`, which records the latest rectangle and restarts a single-shot timer; `save` runs
 * when that timer fires, when the application is about to quit, or from the destructor if a change
 * is still pending. The defaults are held by reference and must outlive this object.
 */
#include "Kestrune/shell/WindowPlacement.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace kestrune {

namespace {

constexpr int debounceMs = 400;

// Widened before multiplying, so large rectangles can't overflow int; an empty intersection counts
// as 0.
qint64 area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }

}  // namespace

WindowPlacement::WindowPlacement(UserDefaults& defaults, QWindow* window, QObject* parent)
    : QObject(parent), defaults_(defaults), window_(window) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMs);
    connect(&debounce_, &QTimer::timeout, this, &WindowPlacement::save);
    if (!window) return;
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect primaryArea = primary ? primary->availableGeometry() : QRect();
    const QRect saved = defaults_.value(QLatin1String(key)).toRect();
    if (!saved.isEmpty()) {
        const QRect restored = placed(saved, screens, primaryArea);
        if (!restored.isEmpty()) window->setGeometry(restored);
    } else {
        // A first start: the window's own size, made to fit a screen smaller than it; where it goes is left to
        // the window manager.
        const QRect fitted = placed(window->geometry(), screens, primaryArea);
        if (!fitted.isEmpty() && fitted.size() != window->size())
            window->resize(fitted.size().expandedTo(window->minimumSize()));
    }
    // Taken after the restore and before the signals are connected, so quitting without a move
    // still writes a real rectangle.
    latest_ = window->geometry();
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, signal, this, &WindowPlacement::noteChange);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowPlacement::save);
}

WindowPlacement::~WindowPlacement() {
    if (pending_) save();
}

QRect WindowPlacement::placed(const QRect& saved, const QList<QRect>& screens, const QRect& primary) {
    if (saved.isEmpty() || screens.isEmpty()) return {};
    QRect screen;
    qint64 most = 0;
    for (const QRect& s : screens) {
        const qint64 overlap = area(s.intersected(saved));
        if (overlap > most) {
            most = overlap;
            screen = s;
        }
    }
    QRect placed = saved;
    // No overlap with any screen, as when a monitor was unplugged: the size is kept and only the
    // position is replaced.
    if (most == 0) {
        screen = primary.isEmpty() ? screens.first() : primary;
        placed.moveCenter(screen.center());
    }
    // Shrinking comes before the clamps: a rectangle wider than the screen would give `std::clamp`
    // an upper bound below its lower one.
    placed.setWidth(std::min(placed.width(), screen.width()));
    placed.setHeight(std::min(placed.height(), screen.height()));
    // `right()` is left + width - 1, hence the + 1. On a screen from 0 to 1919, a window 800 wide
    // can start at 1120 at most.
    placed.moveLeft(std::clamp(placed.left(), screen.left(), screen.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), screen.top(), screen.bottom() + 1 - placed.height()));
    return placed;
}

void WindowPlacement::noteChange() {
    // A minimised, maximised or full-screen window keeps the geometry it had in its own place.
    if (!window_) return;
    const QWindow::Visibility visibility = window_->visibility();
    if (visibility == QWindow::Minimized || visibility == QWindow::Maximized || visibility == QWindow::FullScreen)
        return;
    latest_ = window_->geometry();
    pending_ = true;
    // Each change restarts the wait, so a drag is written once, 400 ms after its last step.
    debounce_.start();
}

void WindowPlacement::save() {
    debounce_.stop();
    pending_ = false;
    // Still empty when the constructor got no window; a stored geometry is then left alone.
    if (latest_.isEmpty()) return;
    defaults_.setValue(QLatin1String(key), latest_);
    defaults_.sync();
}

}  // namespace kestrune
