/*
 * Turns the shared catalog and the user's search text, looks, section and column count into one
 * flat list of rows for a view. Setters that change a value end in `rebuild`, and so does the
 * catalog's change signal, so the rows are made again from scratch and never patched. `rebuild`
 * picks one of three layouts (loading, results or titled groups) and hands tiles to `appendTiles`,
 * which cuts them into rows and records their ids.
 */
#include "Kestrune/catalogs/VideoStylesGalleryModel.h"

#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/ExploreText.h"
#include "Kestrune/catalogs/VideoStyleCatalog.h"

#include <algorithm>

namespace kestrune {

namespace {

// Spaces and tabs at both ends; line breaks stay.
bool blank(const QString& text) {
    // `all_of` is true for an empty text, so an empty query is blank too. A query holding just a
    // line break is not blank and counts as a filter.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == ' ' || c == '\t'; });
}

QVariantList tilesOf(const QList<VideoStyle>& styles) {
    QVariantList out;
    out.reserve(styles.size());
    for (const VideoStyle& s : styles) out.append(s.toVariant());
    return out;
}

QVariantMap noneTile() {
    return {{QStringLiteral("id"), QString()}, {QStringLiteral("none"), true}};
}

}  // namespace

VideoStylesGalleryModel::VideoStylesGalleryModel(QObject* parent) : QAbstractListModel(parent) {
    connect(&VideoStyleCatalog::shared(), &VideoStyleCatalog::stylesChanged, this, &VideoStylesGalleryModel::rebuild);
    rebuild();
}

void VideoStylesGalleryModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void VideoStylesGalleryModel::setLooks(const QStringList& looks) {
    if (looks == looks_) return;
    looks_ = looks;
    rebuild();
}

void VideoStylesGalleryModel::setSection(const QString& section) {
    if (section == section_) return;
    section_ = section;
    rebuild();
}

void VideoStylesGalleryModel::setColumns(int columns) {
    // Clamped before the comparison and the store, because `appendTiles` steps by this number and
    // a step of 0 would never end. A call with 0 while one column is set therefore changes
    // nothing.
    columns = std::max(1, columns);
    if (columns == columns_) return;
    columns_ = columns;
    // `rebuild` emits `stateChanged` but not this signal, so it has to be sent here.
    emit columnsChanged();
    rebuild();
}

void VideoStylesGalleryModel::setWithNone(bool withNone) {
    if (withNone == withNone_) return;
    withNone_ = withNone;
    rebuild();
}

QString VideoStylesGalleryModel::searchPrompt() const {
    return QStringLiteral("Search %1 video styles").arg(VideoStyleCatalog::shared().styles().size());
}

QStringList VideoStylesGalleryModel::allTags() const {
    return VideoStyleCatalog::shared().allTags();
}

QStringList VideoStylesGalleryModel::sectionNames() const {
    return VideoStyleCatalog::shared().sectionNames();
}

bool VideoStylesGalleryModel::filtering() const {
    return !looks_.isEmpty() || !blank(query_);
}

void VideoStylesGalleryModel::clearFilters() {
    // The fields are cleared directly, not through their setters, so the three changes cost one
    // model reset instead of up to three.
    query_.clear();
    looks_.clear();
    section_ = QStringLiteral("All");
    rebuild();
}

void VideoStylesGalleryModel::refresh() {
    // Nothing is rebuilt here: new styles arrive later through `stylesChanged`, and an answer
    // equal to the current list leaves the rows alone.
    VideoStyleCatalog::shared().refresh();
}

QVariantMap VideoStylesGalleryModel::style(const QString& id) const {
    const auto found = VideoStyleCatalog::shared().style(id);
    return found ? found->toVariant() : QVariantMap();
}

QString VideoStylesGalleryModel::captionName(const QString& captionStyleId) {
    return CaptionCatalog::shared().style(captionStyleId).name;
}

QString VideoStylesGalleryModel::selectTitle(const QVariant& choice) {
    if (!choice.isValid() || choice.isNull()) return QStringLiteral("No style");
    const QString id = choice.toString();
    // Tested before the lookup, so this choice gets its title even while the catalog is empty.
    if (id == QLatin1String("my-style")) return QStringLiteral("Select My Style");
    const auto found = VideoStyleCatalog::shared().style(id);
    return found ? QStringLiteral("Select ") + found->name : QStringLiteral("No style");
}

void VideoStylesGalleryModel::appendTiles(QVariantList tiles) {
    // Five tiles in two columns give rows of 2, 2 and 1, since `mid` stops at the end of the list.
    // An empty list adds no row.
    for (qsizetype i = 0; i < tiles.size(); i += columns_) {
        Row row{QStringLiteral("tiles"), {}, tiles.mid(i, columns_)};
        for (const QVariant& t : row.styles) shownIds_.append(t.toMap().value(QStringLiteral("id")).toString());
        rows_.append(row);
    }
}

void VideoStylesGalleryModel::rebuild() {
    beginResetModel();
    rows_.clear();
    shownIds_.clear();
    const VideoStyleCatalog& catalog = VideoStyleCatalog::shared();
    // An empty catalog comes before the filters, so a search made while loading shows the loading
    // row and not "no results".
    if (catalog.styles().isEmpty()) {
        rows_.append({QStringLiteral("loading"), {}, {}});
    } else if (filtering()) {
        const QList<VideoStyle> results = catalog.filtered(query_, section_, looks_);
        rows_.append({QStringLiteral("results"), ExploreText::countText(int(results.size()), QStringLiteral("style")), {}});
        if (results.isEmpty())
            rows_.append({QStringLiteral("noResults"), ExploreText::noResults(QStringLiteral("video styles")), {}});
        appendTiles(tilesOf(results));
    } else {
        bool first = true;
        // A section that no style carries gives no groups, and the list then has no rows.
        for (const auto& [name, styles] : catalog.sections(section_)) {
            rows_.append({QStringLiteral("title"), name, {}});
            QVariantList tiles = tilesOf(styles);
            // Added before the tiles are cut into rows, so None takes a cell of its own and moves
            // the others on: three styles in two columns become None and 1, then 2 and 3.
            if (first && withNone_ && section_ == QLatin1String("All")) tiles.prepend(noneTile());
            first = false;
            appendTiles(tiles);
        }
    }
    endResetModel();
    // Sent after the reset has ended, so a handler that reads `shownIds` or the rows finds them
    // complete.
    emit stateChanged();
}

int VideoStylesGalleryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VideoStylesGalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case kindRole: return row.kind;
    case textRole: return row.text;
    case stylesRole: return row.styles;
    default: return {};
    }
}

QHash<int, QByteArray> VideoStylesGalleryModel::roleNames() const {
    return {{kindRole, "kind"}, {textRole, "text"}, {stylesRole, "styles"}};
}

}  // namespace kestrune
