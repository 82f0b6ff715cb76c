/*
 * Turns the caption catalog and the user's filter choices into one flat list of rows for a list
 * view. The filter setters and chip taps store their value and call `rebuild`, which clears the
 * rows, picks one of three layouts (by source, filtered results, plain sections) and fills them
 * again inside a model reset. New catalog styles and a change of the sources setting lead to the
 * same `rebuild`, so the rows and the shown ids are filled in one place and stay in step. The
 * backdrop stands apart: it lives in the settings and has its own signal.
 */
#include "Kestrune/catalogs/CaptionGalleryModel.h"

#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/ExploreText.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

const QString sourcesKey = QStringLiteral("showCaptionSources");
const QString backdropKey = QStringLiteral("captionPreviewBackdrop");

// Spaces and tabs at both ends; line breaks stay.
QString trimmedBlanks(const QString& text) {
    // The two ends close in on each other, so a text of blanks only ends with `start == end` and
    // gives an empty string.
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(start, end - start);
}

// Adds "line" to the style's map, an empty text when sources are off or the style has no original,
// so the key is there in both cases. An original named "Pop" with index 12 reads "#12 · Pop",
// without an index just "Pop". The number goes in before the name, so a "%1" inside a name is not
// taken for a placeholder.
QVariantMap tile(const CaptionStyle& style, bool sources) {
    QVariantMap map = style.toVariant();
    QString line;
    if (sources && style.original) {
        line = style.original->index ? QStringLiteral("#%1 · %2").arg(*style.original->index).arg(style.original->name)
                                     : style.original->name;
    }
    map.insert(QStringLiteral("line"), line);
    return map;
}

}  // namespace

CaptionGalleryModel::CaptionGalleryModel(QObject* parent) : QAbstractListModel(parent) {
    // The source must be chosen before `setDefaults`, whose `rebuild` fills the first rows from
    // it.
    const QStringList order = CaptionCatalog::sourceOrder();
    source_ = order.isEmpty() ? QString() : order.first();
    connect(&CaptionCatalog::shared(), &CaptionCatalog::stylesChanged, this, &CaptionGalleryModel::rebuild);
    setDefaults(&CaptionCatalog::shared().defaults());
}

void CaptionGalleryModel::setDefaults(UserDefaults* defaults) {
    // Drops the links to the old settings, whose changes would otherwise still rebuild this model.
    // The pointer is not owned, so the settings must live for as long as they are set here. Null
    // is allowed: sources are then off and the backdrop is black.
    if (defaults_) disconnect(defaults_, nullptr, this, nullptr);
    defaults_ = defaults;
    if (defaults_)
        connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
            if (key == sourcesKey) rebuild();
            if (key == backdropKey) emit backdropChanged();
        });
    rebuild();
}

void CaptionGalleryModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void CaptionGalleryModel::setLooks(const QStringList& looks) {
    if (looks == looks_) return;
    looks_ = looks;
    rebuild();
}

void CaptionGalleryModel::setSection(const QString& section) {
    if (section == section_) return;
    section_ = section;
    rebuild();
}

void CaptionGalleryModel::setColumns(int columns) {
    // At least one column: `appendTiles` steps through the styles by this number and would never
    // end with zero.
    columns = std::max(1, columns);
    if (columns == columns_) return;
    columns_ = columns;
    // Sent before the rebuild, so a listener sees the new column count while the rows are still
    // cut to the old one.
    emit columnsChanged();
    rebuild();
}

bool CaptionGalleryModel::showSources() const {
    return defaults_ && defaults_->boolValue(sourcesKey);
}

QString CaptionGalleryModel::searchPrompt() const {
    // Counts the whole catalog, not the styles left by the current filters.
    return QStringLiteral("Search %1 caption styles").arg(CaptionCatalog::shared().styles().size());
}

QStringList CaptionGalleryModel::allTags() const {
    return CaptionCatalog::shared().allTags();
}

QStringList CaptionGalleryModel::sectionNames() const {
    return CaptionCatalog::shared().sectionNames();
}

QStringList CaptionGalleryModel::sources() const {
    return CaptionCatalog::shared().sources();
}

QStringList CaptionGalleryModel::categoryChips() const {
    return QStringList{QStringLiteral("All")} + CaptionCatalog::shared().categories(source_);
}

bool CaptionGalleryModel::filtering() const {
    // The section chip alone is not filtering, nor is a query of spaces and tabs; in both cases
    // the titled sections stay.
    return !looks_.isEmpty() || !trimmedBlanks(query_).isEmpty();
}

void CaptionGalleryModel::tapSource(const QString& source) {
    source_ = source;
    // Categories belong to a source, so the one chosen under the previous source must not carry
    // over.
    sourceCategory_ = QStringLiteral("All");
    rebuild();
}

void CaptionGalleryModel::tapCategory(const QString& category) {
    sourceCategory_ = category;
    rebuild();
}

void CaptionGalleryModel::clearFilters() {
    // Sets the fields directly instead of through the setters, which would rebuild the rows up to
    // three times.
    query_.clear();
    looks_.clear();
    section_ = QStringLiteral("All");
    rebuild();
}

void CaptionGalleryModel::refresh() {
    CaptionCatalog::shared().refresh();
}

QVariantMap CaptionGalleryModel::style(const QString& id) const {
    return tile(CaptionCatalog::shared().style(id), showSources());
}

QUrl CaptionGalleryModel::promptUrl(const QString& id) const {
    // The base exactly as stored.
    QUrl url(ServerBase::current(defaults_ ? *defaults_ : UserDefaults::shared()) + QStringLiteral("/captions/prompt"),
             QUrl::StrictMode);
    if (!url.isValid()) return {};
    QUrlQuery query;
    // Encoded beforehand because the query takes its items as already encoded text: "a&b" goes in
    // as "a%26b", and a "+" or "%" in an id also arrives as itself.
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(id)));
    url.setQuery(query);
    return url;
}

QString CaptionGalleryModel::backdrop() const {
    const QString stored = defaults_ ? defaults_->value(backdropKey).toString() : QString();
    return stored == QLatin1String("white") || stored == QLatin1String("green") ? stored : QStringLiteral("black");
}

void CaptionGalleryModel::setBackdrop(const QString& backdrop) {
    // Without settings there is nowhere to store the choice, and a name other than these three is
    // ignored.
    if (!defaults_ || (backdrop != QLatin1String("black") && backdrop != QLatin1String("white") &&
                       backdrop != QLatin1String("green")))
        return;
    defaults_->setValue(backdropKey, backdrop);
    emit backdropChanged();
}

void CaptionGalleryModel::appendTiles(const QList<CaptionStyle>& styles) {
    const bool sources = showSources();
    // Five styles in two columns start rows at 0, 2 and 4, the last with a single tile. An empty
    // list adds no row.
    for (qsizetype i = 0; i < styles.size(); i += columns_) {
        Row row{QStringLiteral("tiles"), {}, {}, {}};
        for (qsizetype j = i; j < std::min(styles.size(), i + columns_); ++j) {
            row.styles.append(tile(styles[j], sources));
            shownIds_.append(styles[j].id);
        }
        rows_.append(row);
    }
}

void CaptionGalleryModel::rebuild() {
    // Views must not read the rows between the begin and end of the reset; `stateChanged` comes
    // after it, so its listeners find the finished rows.
    beginResetModel();
    rows_.clear();
    shownIds_.clear();
    const CaptionCatalog& catalog = CaptionCatalog::shared();
    // Sources win over the other layouts: here the section chip has no effect, while the query and
    // looks still narrow the styles.
    if (showSources()) {
        const auto sections = catalog.sourceSections(source_, sourceCategory_, query_, looks_);
        // Also true when there are no sections at all. A chosen category without matches keeps its
        // title with a count of 0, below the no-results row.
        const bool none = std::all_of(sections.begin(), sections.end(),
                                      [](const CaptionCatalog::Section& s) { return s.second.isEmpty(); });
        if (none) rows_.append({QStringLiteral("noResults"), ExploreText::noResults(QStringLiteral("caption styles")), {}, {}});
        for (const auto& [name, styles] : sections) {
            rows_.append({QStringLiteral("sourceTitle"), name, QStringLiteral("%1 · %2").arg(source_).arg(styles.size()), {}});
            appendTiles(styles);
        }
    } else if (filtering()) {
        const QList<CaptionStyle> results = catalog.matching(query_, section_, looks_);
        // The header row stays even with no results, so the count is still shown.
        rows_.append({QStringLiteral("results"), ExploreText::countText(int(results.size()), QStringLiteral("style")), {}, {}});
        if (results.isEmpty())
            rows_.append({QStringLiteral("noResults"), ExploreText::noResults(QStringLiteral("caption styles")), {}, {}});
        appendTiles(results);
    } else {
        for (const auto& [name, styles] : catalog.sections(section_)) {
            rows_.append({QStringLiteral("title"), name, {}, {}});
            appendTiles(styles);
        }
    }
    endResetModel();
    emit stateChanged();
}

int CaptionGalleryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CaptionGalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case kindRole: return row.kind;
    case textRole: return row.text;
    case detailRole: return row.detail;
    case stylesRole: return row.styles;
    default: return {};
    }
}

QHash<int, QByteArray> CaptionGalleryModel::roleNames() const {
    return {{kindRole, "kind"}, {textRole, "text"}, {detailRole, "detail"}, {stylesRole, "styles"}};
}

}  // namespace kestrune
