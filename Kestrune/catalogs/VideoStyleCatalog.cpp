#include "Kestrune/catalogs/VideoStyleCatalog.h"

#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/ExploreSearch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace kestrune {

VideoStyleCatalog::VideoStyleCatalog(Options options, QObject* parent) : QObject(parent) {
    reload(std::move(options));
}

VideoStyleCatalog::~VideoStyleCatalog() = default;

void VideoStyleCatalog::reload(Options options) {
    options_ = std::move(options);
    ++generation_;
    styles_.clear();
    cacheFile_ = options_.cacheFile;
    if (cacheFile_.isEmpty())
        cacheFile_ = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                         .filePath(QStringLiteral("kestrune/video-styles.json"));
    if (options_.network) network_ = options_.network;
    if (!network_) network_ = new QNetworkAccessManager(this);
    QFile cache(cacheFile_);
    if (!(cache.open(QIODevice::ReadOnly) && apply(cache.readAll()))) emit stylesChanged();
}

VideoStyleCatalog& VideoStyleCatalog::shared() {
    static VideoStyleCatalog* catalog = new VideoStyleCatalog(Options{});
    return *catalog;
}

UserDefaults& VideoStyleCatalog::defaults() const {
    return options_.defaults ? *options_.defaults : UserDefaults::shared();
}

QString VideoStyleCatalog::serverBase() const {
    return ServerBase::current(defaults());
}

QVariantList VideoStyleCatalog::stylesVariant() const {
    QVariantList out;
    out.reserve(styles_.size());
    for (const VideoStyle& s : styles_) out.append(s.toVariant());
    return out;
}

bool VideoStyleCatalog::apply(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return false;
    const QJsonArray array = document.array();
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) return false;
    const QString base = serverBase();
    QList<VideoStyle> result;
    for (const QJsonValue& item : array)
        if (auto style = VideoStyle::fromJSON(item.toObject(), base)) result.append(*style);
    if (result.isEmpty()) return false;
    if (result != styles_) {
        styles_ = result;
        emit stylesChanged();
    }
    return true;
}

void VideoStyleCatalog::refresh(std::function<void()> done) {
    const QUrl url(serverBase() + QStringLiteral("/styles/video"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !network_) {
        if (done) done();
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation = generation_, done = std::move(done)] {
                reply->deleteLater();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (generation == generation_ && reply->error() == QNetworkReply::NoError && status == 200) {
                    const QByteArray body = reply->readAll();
                    // Only a body that gave styles replaces the cache: a broken or empty answer must not
                    // cost the next start the catalog it had.
                    if (apply(body)) {
                        QDir().mkpath(QFileInfo(cacheFile_).absolutePath());
                        QSaveFile file(cacheFile_);
                        if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size()) file.commit();
                    }
                }
                if (done) done();
            });
}

std::optional<VideoStyle> VideoStyleCatalog::style(const std::optional<QString>& id) const {
    if (!id) return std::nullopt;
    for (const VideoStyle& s : styles_)
        if (s.id == *id) return s;
    return std::nullopt;
}

QList<VideoStyleCatalog::Section> VideoStyleCatalog::groupedStyles() const {
    QList<Section> sections;
    for (const VideoStyle& s : styles_) {
        auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& x) { return x.first == s.group; });
        if (it == sections.end())
            sections.append({s.group, {s}});
        else
            it->second.append(s);
    }
    return sections;
}

QStringList VideoStyleCatalog::sectionNames() const {
    QStringList names{QStringLiteral("All")};
    for (const Section& section : groupedStyles()) names.append(section.first);
    return names;
}

QList<VideoStyleCatalog::Section> VideoStyleCatalog::sections(const QString& name) const {
    const QList<Section> groups = groupedStyles();
    if (name == QLatin1String("All")) return groups;
    for (const Section& section : groups)
        if (section.first == name) return {section};
    return {};
}

QStringList VideoStyleCatalog::allTags() const {
    QStringList tags;
    for (const VideoStyle& s : styles_)
        for (const QString& t : s.tags)
            if (!tags.contains(t)) tags.append(t);
    return tags;
}

QList<VideoStyle> VideoStyleCatalog::filtered(const QString& query, const QString& section,
                                              const QStringList& looks) const {
    QList<VideoStyle> out;
    for (const Section& s : sections(section)) {
        for (const VideoStyle& style : s.second) {
            if (!std::all_of(looks.begin(), looks.end(), [&](const QString& l) { return style.tags.contains(l); }))
                continue;
            std::vector<std::string> words{style.name.toStdString(), style.group.toStdString(),
                                           style.tagline.toStdString()};
            for (const QString& d : style.does) words.push_back(d.toStdString());
            for (const QString& t : style.tags) words.push_back(t.toStdString());
            if (ExploreSearch::exploreMatches(query.toStdString(), words)) out.append(style);
        }
    }
    return out;
}

}  // namespace kestrune
