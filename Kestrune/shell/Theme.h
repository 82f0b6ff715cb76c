#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace kestrune {

class UserDefaults;

/// The app's look, shared by every view: the palette in light and dark, from the `appearance` setting
/// ("system", "light" or "dark"; "system" follows the desktop's colours), and the type, spacing and corner
/// sizes. Registered with QML as the singleton `Theme` of the `Kestrune` module.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor gold READ gold CONSTANT)
    Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor background READ background NOTIFY appearanceChanged)
    Q_PROPERTY(QColor card READ card NOTIFY appearanceChanged)
    Q_PROPERTY(QColor text READ text NOTIFY appearanceChanged)
    Q_PROPERTY(QColor inverse READ inverse NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY appearanceChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor grey READ grey CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // type sizes (pixels at scale 1)
    Q_PROPERTY(int largeTitle MEMBER largeTitle_ CONSTANT)
    Q_PROPERTY(int title MEMBER title_ CONSTANT)
    Q_PROPERTY(int headline MEMBER headline_ CONSTANT)
    Q_PROPERTY(int body MEMBER body_ CONSTANT)
    Q_PROPERTY(int subheadline MEMBER subheadline_ CONSTANT)
    Q_PROPERTY(int footnote MEMBER footnote_ CONSTANT)
    Q_PROPERTY(int caption MEMBER caption_ CONSTANT)
    // spacing and corners
    Q_PROPERTY(int gutter MEMBER gutter_ CONSTANT)
    Q_PROPERTY(int spacing MEMBER spacing_ CONSTANT)
    Q_PROPERTY(int radiusSmall MEMBER radiusSmall_ CONSTANT)
    Q_PROPERTY(int radius MEMBER radius_ CONSTANT)
    Q_PROPERTY(int radiusLarge MEMBER radiusLarge_ CONSTANT)
    Q_PROPERTY(int sidebarWidth MEMBER sidebarWidth_ CONSTANT)
    Q_PROPERTY(int wideWidth MEMBER wideWidth_ CONSTANT)

public:
    explicit Theme(UserDefaults& defaults, QString fontFamily, QObject* parent = nullptr);

    /// A shortcut as this desktop writes it ("Ctrl+N"): from a key sequence's text, a standard key's number
    /// (its first binding here) or a key sequence; empty for none.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);

    QString appearance() const { return appearance_; }
    void setAppearance(const QString& appearance);
    bool dark() const;

    QColor gold() const { return QColor::fromRgbF(1.0f, 0.77f, 0.0f); }
    QColor accent() const { return dark() ? gold() : QColor::fromRgbF(0.78f, 0.52f, 0.0f); }
    QColor background() const {
        return dark() ? QColor::fromRgbF(0.043f, 0.043f, 0.047f) : QColor::fromRgbF(0.953f, 0.953f, 0.965f);
    }
    QColor card() const { return dark() ? QColor::fromRgbF(0.095f, 0.095f, 0.105f) : QColor(Qt::white); }
    QColor text() const { return dark() ? QColor(Qt::white) : QColor::fromRgbF(0.07f, 0.07f, 0.08f); }
    QColor inverse() const { return dark() ? QColor::fromRgbF(0.043f, 0.043f, 0.047f) : QColor(Qt::white); }
    QColor secondary() const {
        return dark() ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
    }
    QColor ink() const { return dark() ? QColor(Qt::white) : QColor(Qt::black); }
    QColor hairline() const { return withAlpha(ink(), 0.08f); }
    QColor fieldFill() const { return withAlpha(ink(), 0.08f); }
    QColor red() const { return QColor::fromRgbF(1.0f, 0.23f, 0.19f); }
    QColor green() const { return QColor::fromRgbF(0.2f, 0.78f, 0.35f); }
    QColor orange() const { return QColor::fromRgbF(1.0f, 0.58f, 0.0f); }
    QColor grey() const { return QColor::fromRgbF(0.56f, 0.56f, 0.58f); }
    QColor scrim() const { return QColor::fromRgbF(0, 0, 0, 0.28f); }
    QString fontFamily() const { return fontFamily_; }

    /// The desktop's light or dark preference as it is now (none: it said nothing); "system" follows it,
    /// else the desktop's colours.
    void setDesktopDark(std::optional<bool> dark);

    /// Whether the desktop's own colours are dark (for "system" when the desktop states no preference).
    static bool systemIsDark();

signals:
    void appearanceChanged();

private:
    static QColor withAlpha(QColor c, float a) {
        c.setAlphaF(a);
        return c;
    }

    UserDefaults& defaults_;
    QString appearance_;
    QString fontFamily_;
    std::optional<bool> desktopDark_;
    int largeTitle_ = 34, title_ = 28, headline_ = 17, body_ = 15, subheadline_ = 14, footnote_ = 13,
        caption_ = 12;
    int gutter_ = 16, spacing_ = 10, radiusSmall_ = 12, radius_ = 14, radiusLarge_ = 16, sidebarWidth_ = 240,
        wideWidth_ = 820;
};

}  // namespace kestrune
