#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QNetworkAccessManager;

namespace kestrune {

class UserDefaults;

/// Where a server catalog comes from: the copy of the server's last answer in the caches folder, and the
/// server's route that gives a fresh one. The catalogs of the Explore page each hold one and only decode
/// what it hands them. Main thread.
class CatalogSource {
public:
    struct Options {
        UserDefaults* defaults = nullptr;  ///< for `connectorURL`; none: the app's
        QString cacheFile;                 ///< none: the catalog's own file in the caches folder
        QNetworkAccessManager* network = nullptr;
    };

    /// `cacheName`: the file in the app's caches folder; `route`: the path under the server base.
    /// `owner` parents the network manager made when the options give none, and guards the answers.
    CatalogSource(QObject* owner, QString cacheName, QString route);

    /// Takes other options (a network already made stays): answers to earlier requests are dropped.
    void reload(Options options);
    /// The cached answer, empty when there is none or it cannot be read.
    QByteArray cached() const;

    /// Fetches the route (no credentials, caches bypassed, 60 s timeout). A 200 answer goes to `apply`;
    /// when that takes it, it becomes the cached copy (a broken or empty answer must not cost the next start
    /// the catalog it had). `done` runs when the request has ended, whatever happened.
    void fetch(std::function<bool(const QByteArray&)> apply, std::function<void()> done);

    QString cacheFile() const { return cacheFile_; }
    UserDefaults& defaults() const;
    QString serverBase() const;

private:
    QObject* owner_;
    QString cacheName_;
    QString route_;
    Options options_;
    QString cacheFile_;
    QPointer<QNetworkAccessManager> network_;
    int generation_ = 0;
};

}  // namespace kestrune
