/*
 * Holds two template lists and tells listeners when one changes: the public list comes from an
 * HTTP request, the user's own from messages handed in. Both pass a decoder first, and a list that
 * fails to decode leaves the old one standing. A generation number, raised by each reset, is
 * copied into every request so that a late answer from before the reset cannot fill the new lists.
 */
#include "Kestrune/catalogs/GraphicsCatalog.h"

#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace kestrune {

GraphicsCatalog::GraphicsCatalog() : GraphicsCatalog(Options{}) {}

GraphicsCatalog::GraphicsCatalog(Options options, QObject* parent) : QObject(parent) {
    reset(options);
}

GraphicsCatalog& GraphicsCatalog::shared() {
    static GraphicsCatalog* catalog = new GraphicsCatalog;
    return *catalog;
}

void GraphicsCatalog::reset(Options options) {
    options_ = options;
    ++generation_;
    // Without a network in the options the one already in use stays; a new one is made only when
    // there is none or it has been destroyed.
    if (options.network)
        network_ = options.network;
    else if (!network_)
        network_ = new QNetworkAccessManager(this);
    setAll({});
    setMine({});
}

UserDefaults& GraphicsCatalog::defaults() const {
    return options_.defaults ? *options_.defaults : UserDefaults::shared();
}

QString GraphicsCatalog::serverBase() const {
    return ServerBase::current(defaults());
}

void GraphicsCatalog::setAll(const QList<GraphicTemplate>& list) {
    if (list == all_) return;
    all_ = list;
    emit allChanged();
}

void GraphicsCatalog::setMine(const QList<GraphicTemplate>& list) {
    if (list == mine_) return;
    // Stored before the signal, so a listener that reads the list back gets the new one.
    mine_ = list;
    emit mineChanged();
}

void GraphicsCatalog::load(std::function<void()> done) {
    const QUrl url(serverBase() + QStringLiteral("/graphics"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !network_) {
        // Here `done` runs before `load` returns, not later as after a request.
        if (done) done();
        return;
    }
    QNetworkReply* reply = network_->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation = generation_, done = std::move(done)] {
        reply->deleteLater();
        // An answer with an error status still counts when its body is a template list; no answer (the
        // transport failed, or the load was dropped) changes nothing.
        const int error = reply->error();
        // A 404 gives error 203 and a 500 gives 401, so both count as answered; a refused
        // connection (1) or a cancelled request (5) does not.
        const bool answered = error == QNetworkReply::NoError ||
                              (error >= QNetworkReply::ContentAccessDenied && error < QNetworkReply::ProtocolUnknownError) ||
                              error >= QNetworkReply::InternalServerError;
        if (generation == generation_ && answered)
            if (auto list = GraphicTemplate::decodeList(reply->readAll())) setAll(*list);
        if (done) done();
    });
}

void GraphicsCatalog::applyMessage(const QJsonArray& templates) {
    if (auto list = GraphicTemplate::decodeList(templates)) setMine(*list);
}

void GraphicsCatalog::removeMine(const QString& id) {
    mine_.removeIf([&](const GraphicTemplate& t) { return t.id == id; });
    // Emitted directly, since the list was changed in place and `setMine` has nothing left to
    // compare.
    emit mineChanged();
}

std::optional<GraphicTemplate> GraphicsCatalog::find(const QString& id) const {
    // Returns a copy, which stays valid when the lists change later.
    for (const QList<GraphicTemplate>* list : {&mine_, &all_})
        for (const GraphicTemplate& t : *list)
            if (t.id == id) return t;
    return std::nullopt;
}

}  // namespace kestrune
