/*
 * Holds the list of video styles and answers lookups, groupings and searches over it. JSON arrives
 * from the source's cached copy in reload() or from a fetch in refresh(), and both go through
 * apply(), which replaces the list only when the data yields at least one style. Sections, tags
 * and search results are worked out from styles_ on each call, so there is nothing else to update
 * when the list changes.
 */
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

VideoStyleCatalog::VideoStyleCatalog(Options options, QObject* parent)
    : QObject(parent), source_(this, QStringLiteral("video-styles.json"), QStringLiteral("/styles/video")) {
    reload(std::move(options));
}

VideoStyleCatalog::~VideoStyleCatalog() = default;

void VideoStyleCatalog::reload(Options options) {
    source_.reload(std::move(options));
    styles_.clear();
    // The list was just emptied and apply() succeeds only with a non-empty result, so success
    // already emits the signal. Emitting on failure alone gives one signal per reload.
    if (!apply(source_.cached())) emit stylesChanged();
}

VideoStyleCatalog& VideoStyleCatalog::shared() {
    // Created on first use and never deleted, so its destructor doesn't run while the process
    // shuts down.
    static VideoStyleCatalog* catalog = new VideoStyleCatalog(Options{});
    return *catalog;
}

UserDefaults& VideoStyleCatalog::defaults() const {
    return source_.defaults();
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
    // One entry that is no object rejects the whole array, whereas an object without a usable id
    // or name is merely skipped below: [{valid}, 5] fails, [{valid}, {}] gives one style.
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) return false;
    const QString base = serverBase();
    QList<VideoStyle> result;
    for (const QJsonValue& item : array)
        if (auto style = VideoStyle::fromJSON(item.toObject(), base)) result.append(*style);
    // An empty array, or one with no usable style, counts as a failure and leaves the present list
    // standing.
    if (result.isEmpty()) return false;
    // Data equal to the present list is still a success, but sends no signal, so views aren't
    // rebuilt for nothing.
    if (result != styles_) {
        styles_ = result;
        emit stylesChanged();
    }
    return true;
}

void VideoStyleCatalog::refresh(std::function<void()> done) {
    source_.fetch([this](const QByteArray& body) { return apply(body); }, std::move(done));
}

std::optional<VideoStyle> VideoStyleCatalog::style(const std::optional<QString>& id) const {
    if (!id) return std::nullopt;
    // With a repeated id the first style in catalog order wins.
    for (const VideoStyle& s : styles_)
        if (s.id == *id) return s;
    return std::nullopt;
}

QList<VideoStyleCatalog::Section> VideoStyleCatalog::groupedStyles() const {
    QList<Section> sections;
    for (const VideoStyle& s : styles_) {
        // Sections stand in the order their groups first appear, and a group's styles needn't be
        // neighbours: groups A, B, A give A with two styles, then B.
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
    // An unknown name gives no sections, so filtered() finds nothing for it either.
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
    // Results follow the sections rather than the catalog: styles a1, b1, a2 of groups A, B, A
    // come out as a1, a2, b1.
    QList<VideoStyle> out;
    for (const Section& s : sections(section)) {
        for (const VideoStyle& style : s.second) {
            // A style needs every chosen look among its tags, spelled exactly alike; with no looks
            // chosen, all_of is true and nothing is dropped here.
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
