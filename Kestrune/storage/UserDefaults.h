#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace kestrune {

/// The program's user defaults: one settings file, `kestrune/kestrune.conf` under the XDG config folder,
/// keys as the program names them (`currentProject`, `unsyncedEdits`, ...). Used on the main thread.
/// Secrets never go here; they belong to the secret store.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    /// The app-wide instance. Its file is chosen on first use from $XDG_CONFIG_HOME (tests point that at a
    /// temporary folder before the first use).
    static UserDefaults& shared();

    /// A store over an explicit file, for tests and tools.
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    QString string(const QString& key) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    QStringList stringList(const QString& key) const;
    bool contains(const QString& key) const;

    /// Stores the value; notifies `changed` only when it differs from the stored one.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    /// Writes pending changes to disk.
    void sync();

    QString filePath() const;

signals:
    void changed(const QString& key);

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace kestrune
