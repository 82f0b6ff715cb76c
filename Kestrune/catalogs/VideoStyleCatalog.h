#pragma once

#include "Kestrune/catalogs/CatalogSource.h"
#include "Kestrune/catalogs/VideoStyle.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVariantList>
#include <functional>

class QNetworkAccessManager;

namespace kestrune {

class UserDefaults;

/// The video styles the server offers. There is no built-in list: the catalog starts from
/// "video-styles.json" in the caches folder (the last answer of the server) or empty, and `refresh`
/// fetches `/styles/video` from the server base. A document that is not an array of objects, or that gives
/// no style, changes nothing; every failure is silent. Main thread.
class VideoStyleCatalog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList styles READ stylesVariant NOTIFY stylesChanged)

public:
    using Section = QPair<QString, QList<VideoStyle>>;

    using Options = CatalogSource::Options;

    explicit VideoStyleCatalog(Options options, QObject* parent = nullptr);
    ~VideoStyleCatalog() override;

    /// The app's catalog, made on first use with the cache read.
    static VideoStyleCatalog& shared();

    /// Starts again, empty, from the cache of other options (the network stays). For tests.
    void reload(Options options);

    const QList<VideoStyle>& styles() const { return styles_; }
    QVariantList stylesVariant() const;

    /// Replaces the styles with those of a catalog document when it yields at least one; returns whether
    /// it did. An equal list notifies nobody.
    bool apply(const QByteArray& data);
    /// Fetches the catalog (no credentials, caches bypassed, 60 s timeout), applies it and caches it.
    /// `done` runs when the request has ended, whatever happened.
    void refresh(std::function<void()> done = {});

    /// The first style with exactly that id, or none.
    std::optional<VideoStyle> style(const std::optional<QString>& id) const;
    /// One section per group, in order of first appearance.
    QList<Section> groupedStyles() const;
    /// "All" and the groups.
    QStringList sectionNames() const;
    /// Every group for "All", else that group alone (none when no style carries it).
    QList<Section> sections(const QString& name) const;
    /// Every tag, each once, in order of first appearance.
    QStringList allTags() const;
    /// The styles of the sections of `section`, in that order, that carry every look and that the query
    /// finds in their name, group, tagline, `does` and tags.
    QList<VideoStyle> filtered(const QString& query, const QString& section, const QStringList& looks) const;

    QString cacheFile() const { return source_.cacheFile(); }
    UserDefaults& defaults() const;

signals:
    void stylesChanged();

private:
    QString serverBase() const { return source_.serverBase(); }

    CatalogSource source_;
    QList<VideoStyle> styles_;
};

}  // namespace kestrune
