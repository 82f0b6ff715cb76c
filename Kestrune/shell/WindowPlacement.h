#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QWindow;

namespace kestrune {

class UserDefaults;

/// The main window's size and position across starts: restored from the user defaults when the window
/// is made (kept inside the screens there are now), saved a moment after each move or resize and once
/// more when the program quits. Main thread.
class WindowPlacement : public QObject {
    Q_OBJECT
public:
    /// The defaults key of the saved geometry (a rectangle in desktop pixels).
    static constexpr const char* key = "windowGeometry";

    /// Restores the window's saved geometry and follows its changes from then on.
    WindowPlacement(UserDefaults& defaults, QWindow* window, QObject* parent = nullptr);
    /// Saves a change still waiting.
    ~WindowPlacement() override;

    /// Where a saved geometry goes among these screens' available areas (`primary` among them): on the
    /// screen it overlaps most, else centred on the primary one; shrunk to fit that screen and moved inside
    /// it. An empty rectangle for no saved geometry or no screen.
    static QRect placed(const QRect& saved, const QList<QRect>& screens, const QRect& primary);

    /// Writes the latest geometry now.
    void save();

private:
    void noteChange();

    UserDefaults& defaults_;
    QPointer<QWindow> window_;
    QRect latest_;
    bool pending_ = false;
    QTimer debounce_;
};

}  // namespace kestrune
