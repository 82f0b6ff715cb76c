#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

class QDBusMessage;

namespace kestrune {

/// The desktop's light or dark preference while the program runs, from the desktop portal's settings
/// (`org.freedesktop.appearance` `color-scheme`): read once at the start, then followed through the
/// portal's change signal. Without a portal, or with no preference set, there is no answer and the
/// program keeps the colours it started with. Main thread.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    /// Asks the portal on the session bus.
    explicit DesktopAppearance(QObject* parent = nullptr);
    /// Asks the portal on the bus at that address (tests run a bus of their own).
    explicit DesktopAppearance(const QString& busAddress, QObject* parent = nullptr);
    ~DesktopAppearance() override;

    /// Whether the desktop prefers dark; none when it has said nothing (yet).
    std::optional<bool> dark() const { return dark_; }

    /// The preference in a value of the portal's `color-scheme` (1 dark, 2 light, 0 none; the value may
    /// come wrapped in D-Bus variants). None for no preference or a value it does not know.
    static std::optional<bool> darkFrom(const QVariant& colorScheme);

signals:
    void darkChanged();

private slots:
    /// The portal's `SettingChanged` (group, key, value).
    void settingChanged(const QDBusMessage& message);

private:
    void watch();
    void take(const QVariant& value);

    QString connectionName_;
    bool ownConnection_ = false;
    std::optional<bool> dark_;
};

}  // namespace kestrune
