/*
 * Keeps settings in one INI-format QSettings file and tells listeners when a stored key changes.
 * Reads go straight to the settings object, while writes and removals first look at what is stored
 * and return without a signal if nothing would change.
 */
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrune {

UserDefaults& UserDefaults::shared() {
    // The lambda runs once, on the first call, and the object then lives until the process ends,
    // so callers may keep the reference.
    static UserDefaults* instance = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return new UserDefaults(base + "/kestrune/kestrune.conf");
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
}

UserDefaults::~UserDefaults() = default;

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const {
    return settings_->value(key, fallback);
}

QString UserDefaults::string(const QString& key) const {
    return settings_->value(key).toString();
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    return settings_->value(key, fallback).toBool();
}

QStringList UserDefaults::stringList(const QString& key) const {
    return settings_->value(key).toStringList();
}

bool UserDefaults::contains(const QString& key) const {
    return settings_->contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    // A missing key reads as an invalid variant, so the `contains` test lets even an invalid value
    // through when the key is new.
    if (settings_->contains(key) && settings_->value(key) == value) return;
    settings_->setValue(key, value);
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    if (!settings_->contains(key)) return;
    settings_->remove(key);
    emit changed(key);
}

void UserDefaults::sync() {
    settings_->sync();
}

QString UserDefaults::filePath() const {
    return settings_->fileName();
}

}  // namespace kestrune
