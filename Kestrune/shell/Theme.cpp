/*
 * Resolves the look to light or dark. An explicit `appearance` decides it alone; with "system" the
 * desktop's stated preference comes first and the palette's window colour second. Setting changes
 * arrive through `setAppearance` or the user defaults, and both paths pass through `known`, so
 * `appearance_` only ever holds one of three words.
 */
#include "Kestrune/shell/Theme.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>

namespace kestrune {

namespace {

QString known(const QString& value) {
    if (value == QLatin1String("light") || value == QLatin1String("dark")) return value;
    return QStringLiteral("system");
}

}  // namespace

Theme::Theme(UserDefaults& defaults, QString fontFamily, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      appearance_(known(defaults.string(QStringLiteral("appearance")))),
      fontFamily_(std::move(fontFamily)) {
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key != QLatin1String("appearance")) return;
        const QString stored = known(defaults_.string(key));
        if (stored == appearance_) return;
        appearance_ = stored;
        emit appearanceChanged();
    });
}

void Theme::setAppearance(const QString& appearance) {
    const QString value = known(appearance);
    if (value == appearance_) return;
    appearance_ = value;
    // `appearance_` is already updated here, so if the defaults report this write at once, the
    // constructor's handler sees an equal value and the signal goes out once.
    defaults_.setValue(QStringLiteral("appearance"), value);
    emit appearanceChanged();
}

QString Theme::shortcutText(const QVariant& shortcut) {
    QKeySequence keys;
    // Text is tested before numbers because a string variant also counts as convertible to int.
    if (shortcut.typeId() == QMetaType::QKeySequence) keys = shortcut.value<QKeySequence>();
    else if (shortcut.typeId() == QMetaType::QString) keys = QKeySequence(shortcut.toString());
    else if (shortcut.canConvert<int>() && shortcut.toInt() > 0)
        keys = QKeySequence::keyBindings(QKeySequence::StandardKey(shortcut.toInt())).value(0);
    return keys.toString(QKeySequence::NativeText);
}

bool Theme::dark() const {
    if (appearance_ == QLatin1String("dark")) return true;
    if (appearance_ == QLatin1String("light")) return false;
    return desktopDark_.value_or(systemIsDark());
}

void Theme::setDesktopDark(std::optional<bool> dark) {
    if (dark == desktopDark_) return;
    // Under a fixed "light" or "dark" the result stays equal: the preference is stored silently
    // and counts once "system" is chosen.
    const bool was = this->dark();
    desktopDark_ = dark;
    if (this->dark() != was) emit appearanceChanged();
}

bool Theme::systemIsDark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace kestrune
