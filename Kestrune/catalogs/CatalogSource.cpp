/*
 * Keeps a catalog's last accepted answer on disk and fetches newer ones over HTTP. reload() has to
 * run first, since it settles the cache file and the network manager that cached() and fetch()
 * use. It also raises a generation number by which a late answer to an earlier fetch is
 * recognised.
 */
#include "Kestrune/catalogs/CatalogSource.h"

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

namespace kestrune {

CatalogSource::CatalogSource(QObject* owner, QString cacheName, QString route)
    : owner_(owner), cacheName_(std::move(cacheName)), route_(std::move(route)) {}

void CatalogSource::reload(Options options) {
    options_ = std::move(options);
    ++generation_;
    cacheFile_ = options_.cacheFile;
    if (cacheFile_.isEmpty())
        cacheFile_ = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                         .filePath(QStringLiteral("kestrune/") + cacheName_);
    if (options_.network) network_ = options_.network;
    // Kept through later reloads, and made only when neither the options nor an earlier call gave
    // one.
    if (!network_) network_ = new QNetworkAccessManager(owner_);
}

QByteArray CatalogSource::cached() const {
    bool ok = false;
    const QByteArray data = FileOps::readAll(cacheFile_, &ok);
    return ok ? data : QByteArray();
}

UserDefaults& CatalogSource::defaults() const {
    return options_.defaults ? *options_.defaults : UserDefaults::shared();
}

QString CatalogSource::serverBase() const {
    return ServerBase::current(defaults());
}

void CatalogSource::fetch(std::function<bool(const QByteArray&)> apply, std::function<void()> done) {
    const QUrl url(serverBase() + route_, QUrl::StrictMode);
    // An address that cannot be requested still ends with `done`, here before fetch() returns.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !network_) {
        if (done) done();
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = network_->get(request);
    // With the owner as context the handler goes when the owner does. It uses `this`, so this
    // object must last as long as the owner.
    QObject::connect(reply, &QNetworkReply::finished, owner_,
                     [this, reply, generation = generation_, apply = std::move(apply), done = std::move(done)] {
                         reply->deleteLater();
                         const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (generation == generation_ && reply->error() == QNetworkReply::NoError && status == 200) {
                             const QByteArray body = reply->readAll();
                             // Written only after `apply` has accepted it, so a refused answer
                             // leaves the cached copy alone.
                             if (apply(body)) FileOps::writeAtomically(cacheFile_, body);
                         }
                         if (done) done();
                     });
}

}  // namespace kestrune
