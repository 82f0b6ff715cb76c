/*
 * Turns the shared graphics catalog and the user's choices (search text, extra filters, category,
 * column count) into a flat list of rows for a view. Each setter stores its value and, if it
 * changed, rebuilds all rows; the catalog's two change signals lead to the same rebuild. The
 * rebuild picks the templates that pass the filters, cuts them into rows of cards and resets the
 * model, then signals that the derived properties may have changed.
 */
#include "Kestrune/catalogs/GraphicsGalleryModel.h"

#include "Kestrune/catalogs/ExploreText.h"
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "KestruneCore/document/ExploreSearch.h"

#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

// These texts are both the labels offered and the keys `matches` looks for, so a chosen extra must
// equal one exactly. An unknown extra hides no template but still makes `filtering` true.
const QString graphicWithPhoto = QStringLiteral("With a photo");
const QString graphicQuick = QStringLiteral("Quick (4 s or less)");
const QString graphicLonger = QStringLiteral("Longer (6 s+)");
// Must stay equal to the initial value of `category_` in the header, or a new model would start on
// a category that no chip stands for.
const QString graphicAllChip = QStringLiteral("All");

bool blankGraphicQuery(const QString& text) {
    // An empty text is blank too, while a line break counts as a query.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == ' ' || c == '\t'; });
}

}  // namespace

GraphicsGalleryModel::GraphicsGalleryModel(QObject* parent) : QAbstractListModel(parent) {
    connect(&GraphicsCatalog::shared(), &GraphicsCatalog::allChanged, this, &GraphicsGalleryModel::rebuild);
    connect(&GraphicsCatalog::shared(), &GraphicsCatalog::mineChanged, this, &GraphicsGalleryModel::rebuild);
    rebuild();
}

void GraphicsGalleryModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void GraphicsGalleryModel::setExtras(const QStringList& extras) {
    if (extras == extras_) return;
    extras_ = extras;
    rebuild();
}

void GraphicsGalleryModel::setCategory(const QString& category) {
    if (category == category_) return;
    category_ = category;
    rebuild();
}

void GraphicsGalleryModel::setColumns(int columns) {
    // Clamped before the comparison, so 0 and -3 both mean 1. `appendCards` steps by this number
    // and would never end with 0.
    columns = std::max(1, columns);
    if (columns == columns_) return;
    columns_ = columns;
    emit columnsChanged();
    // The cards are already cut into rows of the old width, so a new width needs new rows.
    rebuild();
}

QStringList GraphicsGalleryModel::extraFilters() {
    return {graphicWithPhoto, graphicQuick, graphicLonger};
}

QString GraphicsGalleryModel::searchPrompt() const {
    const GraphicsCatalog& catalog = GraphicsCatalog::shared();
    return QStringLiteral("Search %1 graphics").arg(catalog.all().size() + catalog.mine().size());
}

QStringList GraphicsGalleryModel::categories() const {
    static const QStringList known = {QStringLiteral("Text"),   QStringLiteral("Graphics"), QStringLiteral("Overlays"),
                                      QStringLiteral("Social"), QStringLiteral("Data"),     QStringLiteral("Logos"),
                                      QStringLiteral("Stories")};
    // The set drops repeats but has no fixed order, so the order of the chips comes from `known`
    // and the sort below. With Zed, Data, Alt and Text present the result is All, Text, Data, Alt,
    // Zed.
    QSet<QString> present;
    for (const GraphicTemplate& t : GraphicsCatalog::shared().all())
        for (const QString& c : t.membership()) present.insert(c);
    QStringList out{graphicAllChip};
    for (const QString& k : known)
        if (present.contains(k)) out.append(k);
    QStringList others;
    for (const QString& c : present)
        if (!known.contains(c) && c != graphicAllChip) others.append(c);
    // QString's operator< compares UTF-16 code units, which keeps code point order for these texts but
    // for surrogate pairs against characters past U+E000; compare the code points themselves.
    std::sort(others.begin(), others.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return out + others;
}

bool GraphicsGalleryModel::filtering() const {
    // The category does not count: choosing a chip alone keeps the layout with headings instead of
    // the results header.
    return !extras_.isEmpty() || !blankGraphicQuery(query_);
}

// Chosen extras must all hold, so each one narrows the result. A template of 5 seconds is neither
// quick nor longer, and choosing both of those leaves nothing.
bool GraphicsGalleryModel::matches(const GraphicTemplate& t) const {
    if (extras_.contains(graphicWithPhoto) && !t.hasPicture()) return false;
    if (extras_.contains(graphicQuick) && !(t.seconds <= 4)) return false;
    if (extras_.contains(graphicLonger) && !(t.seconds >= 6)) return false;
    std::vector<std::string> words{t.name.toStdString(), t.tagline.toStdString(), t.category.toStdString()};
    if (t.categories)
        for (const QString& c : *t.categories) words.push_back(c.toStdString());
    return ExploreSearch::exploreMatches(query_.toStdString(), words);
}

QList<GraphicTemplate> GraphicsGalleryModel::visible() const {
    QList<GraphicTemplate> out;
    // Membership is compared by exact text, so a category that no public template has gives an
    // empty list.
    for (const GraphicTemplate& t : GraphicsCatalog::shared().all())
        if ((category_ == graphicAllChip || t.membership().contains(category_)) && matches(t)) out.append(t);
    return out;
}

QList<GraphicTemplate> GraphicsGalleryModel::yours() const {
    QList<GraphicTemplate> out;
    for (const GraphicTemplate& t : GraphicsCatalog::shared().mine()) {
        // An own template whose category is "Yours" passes under every chip.
        const bool inCategory = category_ == graphicAllChip || t.membership().contains(category_) ||
                                t.category == QLatin1String("Yours");
        if (inCategory && matches(t)) out.append(t);
    }
    return out;
}

void GraphicsGalleryModel::clearFilters() {
    // The fields are cleared directly so that the rows are rebuilt once, not once per setter.
    query_.clear();
    extras_.clear();
    category_ = graphicAllChip;
    rebuild();
}

void GraphicsGalleryModel::refresh() {
    // Does not wait: new rows come through `allChanged` once the answer is in, and an equal list
    // causes no rebuild.
    GraphicsCatalog::shared().load();
}

QVariantMap GraphicsGalleryModel::graphic(const QString& id) const {
    const auto found = GraphicsCatalog::shared().find(id);
    return found ? found->toVariant() : QVariantMap();
}

void GraphicsGalleryModel::deleteGraphic(const QString& id) {
    // Only passes the request on; the card stays until the catalog's own list changes.
    if (!id.isEmpty()) emit deleteRequested(id);
}

// A card per id in one grid: an own template that the public list also holds shows once, as the user's.
void GraphicsGalleryModel::appendCards(const QList<GraphicTemplate>& templates, QSet<QString>& seen) {
    QVariantList cards;
    for (const GraphicTemplate& t : templates) {
        // Ids already in `seen` are skipped and new ones added, so the caller decides how far the
        // check for repeats reaches by the set it passes.
        if (seen.contains(t.id)) continue;
        seen.insert(t.id);
        cards.append(t.toVariant());
        shownIds_.append(t.id);
    }
    // `mid` stops at the end of the list, so 5 cards in 2 columns give rows of 2, 2 and 1. No
    // cards give no row.
    for (qsizetype i = 0; i < cards.size(); i += columns_) rows_.append({QStringLiteral("cards"), {}, cards.mid(i, columns_)});
}

void GraphicsGalleryModel::rebuild() {
    // The rows may change only between this call and `endResetModel`, because attached views drop
    // their old indexes there.
    beginResetModel();
    rows_.clear();
    shownIds_.clear();
    // Only the public list is tested, so own templates do not show either while it is empty.
    if (GraphicsCatalog::shared().all().isEmpty()) {
        rows_.append({QStringLiteral("loading"), {}, {}});
    } else {
        const QList<GraphicTemplate> own = yours();
        const QList<GraphicTemplate> shown = visible();
        if (filtering()) {
            QSet<QString> seen;
            // Own templates come first, so the pass below keeps the user's copy of a shared id.
            // Repeats go before the count is taken: own a with public b and a reads as 2 graphics,
            // not 3.
            QList<GraphicTemplate> found = own + shown;
            found.removeIf([&seen](const GraphicTemplate& t) {
                if (seen.contains(t.id)) return true;
                seen.insert(t.id);
                return false;
            });
            rows_.append({QStringLiteral("results"), ExploreText::countText(int(found.size()), QStringLiteral("graphic")), {}});
            if (found.isEmpty())
                rows_.append({QStringLiteral("noResults"), ExploreText::noResults(QStringLiteral("graphics")), {}});
            // `found` has no repeats left, so an empty set skips nothing here.
            QSet<QString> none;
            appendCards(found, none);
        } else {
            if (!own.isEmpty()) {
                rows_.append({QStringLiteral("title"), QStringLiteral("Yours"), {}});
                QSet<QString> seenOwn;
                appendCards(own, seenOwn);
                rows_.append({QStringLiteral("title"), QStringLiteral("Kestro"), {}});
            }
            // A set of its own, so an id in both lists shows under both headings and stands twice
            // in `shownIds_`.
            QSet<QString> seenPublic;
            appendCards(shown, seenPublic);
        }
    }
    endResetModel();
    // Sent after the reset has ended, so listeners read finished rows and ids.
    emit stateChanged();
}

int GraphicsGalleryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant GraphicsGalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case kindRole: return row.kind;
    case textRole: return row.text;
    case cardsRole: return row.cards;
    default: return {};
    }
}

QHash<int, QByteArray> GraphicsGalleryModel::roleNames() const {
    return {{kindRole, "kind"}, {textRole, "text"}, {cardsRole, "cards"}};
}

}  // namespace kestrune
