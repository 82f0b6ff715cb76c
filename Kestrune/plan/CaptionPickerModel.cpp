/*
 * Holds the state of the caption chooser and turns the catalog's styles into tiles for the view.
 * Taps go to picked_ and leave current_ alone; shownChoice puts the two together for the label,
 * the highlight and confirm. reset begins each new showing and asks the catalog to refresh, and
 * new styles come back through the connection made in the constructor.
 */
#include "Kestrune/plan/CaptionPickerModel.h"

#include "Kestrune/catalogs/CaptionCatalog.h"

namespace kestrune {

namespace {
std::optional<QString> idOf(const QVariant& value) {
    // QML's undefined arrives as an invalid variant and its null as a valid but null one; both
    // mean no captions.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}
QVariant variantOf(const std::optional<QString>& id) {
    return id ? QVariant(*id) : QVariant();
}
}  // namespace

CaptionPickerModel::CaptionPickerModel(QObject* parent) : QObject(parent) {
    connect(&CaptionCatalog::shared(), &CaptionCatalog::stylesChanged, this, [this] {
        emit sectionsChanged();
        // The confirm label holds a style's name from the catalog, so it must be read again too.
        emit changed();
    });
}

QVariant CaptionPickerModel::current() const {
    return variantOf(current_);
}

void CaptionPickerModel::setCurrent(const QVariant& id) {
    current_ = idOf(id);
    emit changed();
}

void CaptionPickerModel::setFilter(const QString& filter) {
    if (filter_ == filter) return;
    filter_ = filter;
    emit sectionsChanged();
    emit changed();
}

QStringList CaptionPickerModel::filterNames() const {
    return CaptionCatalog::shared().filterNames();
}

QVariantList CaptionPickerModel::sections() const {
    const CaptionCatalog& catalog = CaptionCatalog::shared();
    const auto groups = catalog.groupedStyles();
    const QString firstGroup = groups.isEmpty() ? QString() : groups.first().first;
    QVariantList out;
    for (const auto& [name, styles] : catalog.sections(filter_)) {
        QVariantList tiles;
        for (const CaptionStyle& style : styles) tiles.append(style.toVariant());
        // Only the first group carries the "None" tile, and only under "All", so it shows once at
        // most.
        const bool none = filter_ == QLatin1String("All") && name == firstGroup;
        out.append(QVariantMap{{"name", name}, {"none", none}, {"styles", tiles}});
    }
    return out;
}

std::optional<QString> CaptionPickerModel::shownChoice() const {
    // The outer optional says whether anything was tapped, the inner one what. With current "a", a
    // tap on "None" shows null, while no tap shows "a".
    return picked_ ? *picked_ : current_;
}

QVariant CaptionPickerModel::shown() const {
    return variantOf(shownChoice());
}

QString CaptionPickerModel::confirmLabel() const {
    const auto id = shownChoice();
    if (!id) return QStringLiteral("No captions");
    return QStringLiteral("Select ") + CaptionCatalog::shared().style(*id).name;
}

void CaptionPickerModel::pick(const QString& id) {
    picked_ = std::optional<QString>(id);
    emit changed();
}

void CaptionPickerModel::pickNone() {
    // Assigning std::nullopt here would empty the outer optional and mean "nothing tapped".
    picked_ = std::optional<QString>();
    emit changed();
}

void CaptionPickerModel::confirm() {
    emit chosen(variantOf(shownChoice()));
}

void CaptionPickerModel::reset() {
    picked_.reset();
    // Must be read before filter_ is overwritten; sections are signalled only if the chip really
    // changes, which spares the tiles a rebuild.
    const bool filtered = filter_ != QLatin1String("All");
    filter_ = QStringLiteral("All");
    if (filtered) emit sectionsChanged();
    emit changed();
    CaptionCatalog::shared().refresh();
}

}  // namespace kestrune
