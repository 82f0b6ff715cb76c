#pragma once

#include "Kestrune/catalogs/CatalogSource.h"
#include "Kestrune/catalogs/CaptionStyle.h"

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

/// The list of caption styles the program offers: eleven built-in styles until the server's catalog (or the
/// cached copy of it) arrives, so it is never empty. `refresh` fetches `/captions/styles` from the server
/// base and keeps the answer in "caption-styles.json" in the caches folder for the next start. Failures are
/// silent and keep the list as it is. Main thread.
class CaptionCatalog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList styles READ stylesVariant NOTIFY stylesChanged)
    Q_PROPERTY(QStringList filterNames READ filterNames NOTIFY stylesChanged)

public:
    using Section = QPair<QString, QList<CaptionStyle>>;

    using Options = CatalogSource::Options;

    explicit CaptionCatalog(Options options, QObject* parent = nullptr);
    ~CaptionCatalog() override;

    /// The app's catalog, made on first use with the cache read.
    static CaptionCatalog& shared();
    static const QList<CaptionStyle>& builtInStyles();

    /// Starts again from the built-in styles and the cache, with other options (the network stays). For
    /// tests, which give each case its own settings and caches folder.
    void reload(Options options);

    const QList<CaptionStyle>& styles() const { return styles_; }
    QVariantList stylesVariant() const;

    /// Replaces the styles with those of a JSON array of style objects when at least one style results;
    /// a built-in id keeps its built-in look and takes only the server's video, tags and original. Returns
    /// whether the list was replaced.
    bool apply(const QByteArray& data);
    /// Fetches the catalog (no credentials, caches bypassed, 60 s timeout), applies it and caches it.
    /// `done` runs when the request has ended, whatever happened.
    void refresh(std::function<void()> done = {});
    Q_INVOKABLE void refreshNow() { refresh(); }

    /// The style with that id; else the built-in style with that id; else the first built-in style.
    CaptionStyle style(const QString& id) const;
    Q_INVOKABLE QVariantMap styleVariant(const QString& id) const { return style(id).toVariant(); }

    // Queries over the current styles.

    /// One section per group, groups in order of first appearance.
    QList<Section> groupedStyles() const;
    /// The sections shown under a chip: every group for "All"; for a group, its styles then those of other
    /// groups that list it in `also`; else the styles listing the name in `also`, else in `tags`.
    QList<Section> sections(const QString& name) const;
    /// The section chips: "All", the groups, then the `also` names, each once.
    QStringList sectionNames() const;
    /// The chips: the section chips, then the tags, each once.
    QStringList filterNames() const;
    /// Every look tag, each once, in catalog order.
    QStringList allTags() const;
    /// The outside sources the styles were modelled on: the known ones first, in their order of preference,
    /// then the others in order of first appearance.
    QStringList sources() const;
    /// The categories of a source's styles, in the fixed category order (unknown ones last, as met).
    QStringList categories(const QString& source) const;
    /// The styles of the sections of `section`, each id once, that carry every tag of `looks` and that the
    /// query finds in their name, group, font, `also` names and tags.
    QList<CaptionStyle> matching(const QString& query, const QString& section, const QStringList& looks) const;
    /// The styles modelled on `source` that carry every tag of `looks` and that the query finds: for "All",
    /// one section per category that has any (a style under its first category only); for a category, its
    /// one section, even empty.
    QList<Section> sourceSections(const QString& source, const QString& category, const QString& query,
                                  const QStringList& looks) const;

    /// The known outside sources, most preferred first.
    static const QStringList& sourceOrder();

    QString cacheFile() const { return source_.cacheFile(); }
    /// The settings the catalog reads its server from; the views over it read theirs there too.
    UserDefaults& defaults() const;

signals:
    void stylesChanged();

private:
    QString serverBase() const { return source_.serverBase(); }

    CatalogSource source_;
    QList<CaptionStyle> styles_;
};

}  // namespace kestrune
