/*
 * Holds the current list of caption styles and answers style, section, source and search queries
 * over it. `reload` starts from the built-in styles and then tries the cached server list, while
 * `refresh` fetches a new one; both go through `apply`, which replaces the whole list or leaves it
 * alone. The queries compute their results from `styles_` on each call, so anything kept from them
 * is outdated once `stylesChanged` is emitted.
 */
#include "Kestrune/catalogs/CaptionCatalog.h"

#include "Kestrune/storage/ServerBase.h"
#include "KestruneCore/document/ExploreSearch.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace kestrune {

namespace {

QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The trailing colours are positional, so an entry that sets `bg` or `nowBg` must pass
// `std::nullopt` for the ones it skips before them.
CaptionStyle builtIn(const char* id, const char* name, const char* font, double size, bool upper, QColor base,
                     QColor now, std::optional<QColor> outline, std::optional<QColor> glow = std::nullopt,
                     std::optional<QColor> bg = std::nullopt, std::optional<QColor> nowBg = std::nullopt) {
    CaptionStyle s;
    s.id = QString::fromLatin1(id);
    s.name = QString::fromLatin1(name);
    s.font = QString::fromLatin1(font);
    s.size = size;
    s.upper = upper;
    s.base = base;
    s.now = now;
    s.outline = outline;
    s.glow = glow;
    s.bg = bg;
    s.nowBg = nowBg;
    return s;
}

// Keeps names in order of first appearance, which the ranked sorts below rely on for ties.
void appendDistinct(QStringList& list, const QString& name) {
    if (!list.contains(name)) list.append(name);
}

bool found(const QString& query, const QStringList& texts) {
    std::vector<std::string> items;
    items.reserve(size_t(texts.size()));
    for (const QString& text : texts) items.push_back(text.toStdString());
    return ExploreSearch::exploreMatches(query.toStdString(), items);
}

// A style needs all the looks, matched exactly and with case. An empty list lets every style
// through.
bool hasLooks(const CaptionStyle& style, const QStringList& looks) {
    return std::all_of(looks.begin(), looks.end(), [&](const QString& tag) { return style.tags.contains(tag); });
}

// The order the categories of a source are shown in; others come after these.
int categoryRank(const QString& category) {
    static const QStringList order{"Trending", "New",     "Bold",   "Polished", "Minimal", "Featured",
                                   "Viral",    "Attention", "Active", "Hype",   "Simple",  "Retro",
                                   "Chaotic",  "Emojis",  "Classic", "Storytelling", "Archived"};
    // 99 lies above every listed position, so unknown categories sort last; it must stay larger
    // than the list.
    const qsizetype at = order.indexOf(category);
    return at < 0 ? 99 : int(at);
}

// The sort must be stable because unlisted names share one rank. The categories Zeta, Bold, Alpha,
// New come out as New, Bold, Zeta, Alpha.
void sortByRank(QStringList& names, int (*rank)(const QString&)) {
    std::stable_sort(names.begin(), names.end(),
                     [rank](const QString& a, const QString& b) { return rank(a) < rank(b); });
}

int sourceRank(const QString& source) {
    const qsizetype at = CaptionCatalog::sourceOrder().indexOf(source);
    return at < 0 ? 99 : int(at);
}

}  // namespace

// Built on first use and kept for the life of the process, so references and iterators into it
// stay valid. The order matters too, as `style` falls back to the first entry.
const QList<CaptionStyle>& CaptionCatalog::builtInStyles() {
    static const QList<CaptionStyle> styles = [] {
        const QColor white(Qt::white), black(Qt::black);
        const QColor orange = rgb(1, 0.58, 0), pink = rgb(1, 0.18, 0.33);
        const QColor lineBlue = rgb(0.08, 0.16, 0.94), retroBlue = rgb(0.08, 0.08, 0.31);
        return QList<CaptionStyle>{
            builtIn("hype", "Hype", "Bangers-Regular", 30, true, white, rgb(1, 1, 0), black),
            builtIn("explosive", "Explosive", "ArchivoBlack-Regular", 26, false, rgb(1, 0.87, 0), white,
                    std::nullopt, orange),
            builtIn("vibrant", "Vibrant", "ArchivoBlack-Regular", 26, false, white, white, black, pink),
            builtIn("word-focus", "Word focus", "ArchivoBlack-Regular", 22, true, white, white, black,
                    std::nullopt, std::nullopt, rgb(0.97, 0.44, 0)),
            builtIn("classic", "Classic", "Arial-BoldMT", 20, false, white, white, black),
            builtIn("default", "Bold", "ArchivoBlack-Regular", 22, false, white, white, black),
            builtIn("fast", "Fast", "SnellRoundhand-Bold", 30, false, white, white, black),
            builtIn("line-focus", "Line focus", "ArchivoBlack-Regular", 22, true, white, white, black,
                    std::nullopt, lineBlue, lineBlue),
            builtIn("minimalist", "Minimal", "HelveticaNeue", 18, false, rgb(1, 1, 1, 0.7), white,
                    std::nullopt, std::nullopt, rgb(0, 0, 0, 0.6), rgb(0, 0, 0, 0.6)),
            builtIn("neo-minimal", "Code", "Menlo-Regular", 17, false, rgb(0.5, 0.5, 0.5),
                    rgb(0.34, 0.61, 0.84), std::nullopt, std::nullopt, rgb(0.12, 0.12, 0.12),
                    rgb(0.15, 0.15, 0.15)),
            builtIn("retro-gaming", "Retro game", "PressStart2P-Regular", 13, false, white, rgb(1, 1, 0.53),
                    std::nullopt, std::nullopt, retroBlue, retroBlue),
        };
    }();
    return styles;
}

CaptionCatalog::CaptionCatalog(Options options, QObject* parent)
    : QObject(parent), source_(this, QStringLiteral("caption-styles.json"), QStringLiteral("/captions/styles")) {
    reload(std::move(options));
}

void CaptionCatalog::reload(Options options) {
    source_.reload(std::move(options));
    // Going back to the built-in styles first means that nothing from the previous options
    // survives when the new cache is empty or unusable.
    styles_ = builtInStyles();
    // `apply` emits the signal itself when it succeeds, so emitting only on failure gives one
    // signal per reload.
    if (!apply(source_.cached())) emit stylesChanged();
}

CaptionCatalog::~CaptionCatalog() = default;

CaptionCatalog& CaptionCatalog::shared() {
    // Created on first use and never deleted, so it is still there while other statics are torn
    // down at exit.
    static CaptionCatalog* catalog = new CaptionCatalog(Options{});
    return *catalog;
}

UserDefaults& CaptionCatalog::defaults() const {
    return source_.defaults();
}

QVariantList CaptionCatalog::stylesVariant() const {
    QVariantList out;
    out.reserve(styles_.size());
    for (const CaptionStyle& s : styles_) out.append(s.toVariant());
    return out;
}

// Returns whether the list was replaced. The result is built aside, so a rejected document leaves
// `styles_` as it was and emits nothing.
bool CaptionCatalog::apply(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return false;
    const QJsonArray array = document.array();
    // One entry that is not an object rejects the whole document, before any style is built.
    for (const QJsonValue& item : array)
        if (!item.isObject()) return false;
    const QString base = serverBase();
    QList<CaptionStyle> result;
    for (const QJsonValue& item : array) {
        const QJsonObject object = item.toObject();
        const QString id = object.value(QLatin1String("id")).toString();
        const auto known = std::find_if(builtInStyles().begin(), builtInStyles().end(),
                                        [&](const CaptionStyle& s) { return s.id == id; });
        // A built-in id keeps its local font, size and colours; the server supplies only the
        // sample video, tags and original. An entry with another id must describe a complete style
        // that `fromJSON` accepts, or it is left out without failing the rest.
        if (object.value(QLatin1String("id")).isString() && known != builtInStyles().end()) {
            CaptionStyle style = *known;
            style.video = CaptionStyle::sampleVideoURL(object, base);
            const QJsonValue tags = object.value(QLatin1String("tags"));
            style.tags.clear();
            if (tags.isArray()) {
                // Tags are taken all or not at all: a list of "bold" and 3 leaves the style
                // without tags.
                bool strings = true;
                for (const QJsonValue& t : tags.toArray()) strings = strings && t.isString();
                if (strings)
                    for (const QJsonValue& t : tags.toArray()) style.tags.append(t.toString());
            }
            style.original = CaptionStyle::Original::fromJSON(object);
            result.append(style);
        } else if (auto style = CaptionStyle::fromJSON(object, base)) {
            result.append(*style);
        }
    }
    // A document with no usable style counts as a failure, so the list never becomes empty this
    // way.
    if (result.isEmpty()) return false;
    styles_ = result;
    // Emitted after the swap, so a slot that queries the catalog sees the new styles.
    emit stylesChanged();
    return true;
}

void CaptionCatalog::refresh(std::function<void()> done) {
    // The callback uses `this`, so it may only run while the catalog exists.
    source_.fetch([this](const QByteArray& body) { return apply(body); }, std::move(done));
}

// Gives a style for any id. The built-in styles are searched as well because a server list may
// lack some of them, and an unknown id gets the first built-in.
CaptionStyle CaptionCatalog::style(const QString& id) const {
    for (const CaptionStyle& s : styles_)
        if (s.id == id) return s;
    for (const CaptionStyle& s : builtInStyles())
        if (s.id == id) return s;
    return builtInStyles().first();
}

// Sections follow the first appearance of each group, even when its styles are scattered: groups
// A, B, A give A with two styles, then B with one.
QList<CaptionCatalog::Section> CaptionCatalog::groupedStyles() const {
    QList<Section> sections;
    for (const CaptionStyle& s : styles_) {
        auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const Section& x) { return x.first == s.group; });
        if (it == sections.end())
            sections.append({s.group, {s}});
        else
            it->second.append(s);
    }
    return sections;
}

// A name is tried as a group, then as an entry of `also`, then as a tag, and the first kind that
// matches decides. An unknown name still gives one section, with no styles in it.
QList<CaptionCatalog::Section> CaptionCatalog::sections(const QString& name) const {
    if (name == QLatin1String("All")) return groupedStyles();
    QList<CaptionStyle> inGroup, others;
    bool isGroup = false;
    for (const CaptionStyle& s : styles_) {
        if (s.group == name) {
            isGroup = true;
            // The `else` below keeps a style that also lists its own group in `also` from
            // appearing twice.
            inGroup.append(s);
        } else if (s.also.contains(name)) {
            others.append(s);
        }
    }
    // The group's own styles come before those that merely list it.
    if (isGroup) return {{name, inGroup + others}};
    if (!others.isEmpty()) return {{name, others}};
    QList<CaptionStyle> tagged;
    for (const CaptionStyle& s : styles_)
        if (s.tags.contains(name)) tagged.append(s);
    return {{name, tagged}};
}

QStringList CaptionCatalog::sectionNames() const {
    QStringList names{QStringLiteral("All")};
    for (const Section& section : groupedStyles()) appendDistinct(names, section.first);
    for (const CaptionStyle& s : styles_)
        for (const QString& a : s.also) appendDistinct(names, a);
    return names;
}

// Every name here is one that `sections` understands. A tag spelled like a group appears once and
// opens the group, not the tag.
QStringList CaptionCatalog::filterNames() const {
    QStringList names = sectionNames();
    for (const CaptionStyle& s : styles_)
        for (const QString& t : s.tags) appendDistinct(names, t);
    return names;
}

QStringList CaptionCatalog::allTags() const {
    QStringList tags;
    for (const CaptionStyle& s : styles_)
        for (const QString& t : s.tags) appendDistinct(tags, t);
    return tags;
}

const QStringList& CaptionCatalog::sourceOrder() {
    static const QStringList order{"Studio", "Clipper", "Wordly", "Subtitle Lab"};
    return order;
}

// Styles without an original contribute no source, so the list can be empty.
QStringList CaptionCatalog::sources() const {
    QStringList names;
    for (const CaptionStyle& s : styles_)
        if (s.original) appendDistinct(names, s.original->source);
    sortByRank(names, sourceRank);
    return names;
}

QStringList CaptionCatalog::categories(const QString& source) const {
    QStringList names;
    for (const CaptionStyle& s : styles_)
        if (s.original && s.original->source == source)
            for (const QString& c : s.original->categories) appendDistinct(names, c);
    // Ranking happens after collecting, so categories outside the fixed order follow it in the
    // order the styles brought them.
    sortByRank(names, categoryRank);
    return names;
}

QList<CaptionStyle> CaptionCatalog::matching(const QString& query, const QString& section,
                                             const QStringList& looks) const {
    QList<CaptionStyle> out;
    QSet<QString> seen;
    for (const Section& s : sections(section)) {
        for (const CaptionStyle& style : s.second) {
            if (seen.contains(style.id)) continue;
            // Marked before the filters run, so a second style with the same id is not considered
            // even when the first one is filtered out.
            seen.insert(style.id);
            if (!hasLooks(style, looks)) continue;
            // The query is matched against the name, group, font, other groups and tags together,
            // after the cheaper look test.
            if (found(query, QStringList{style.name, style.group, style.font} + style.also + style.tags))
                out.append(style);
        }
    }
    return out;
}

QList<CaptionCatalog::Section> CaptionCatalog::sourceSections(const QString& source, const QString& category,
                                                              const QString& query,
                                                              const QStringList& looks) const {
    QList<CaptionStyle> kept;
    for (const CaptionStyle& s : styles_) {
        // The test for an original comes first, and everything kept passes it, so the code below
        // can dereference `original` freely.
        if (!s.original || s.original->source != source || !hasLooks(s, looks)) continue;
        if (found(query, QStringList{s.name, s.original->name, s.font} + s.original->categories + s.tags))
            kept.append(s);
    }
    if (category != QLatin1String("All")) {
        QList<CaptionStyle> listed;
        for (const CaptionStyle& s : kept)
            if (s.original->categories.contains(category)) listed.append(s);
        // A chosen category always gives one section, even an empty one, whereas "All" leaves
        // empty categories out.
        return {{category, listed}};
    }
    QList<Section> out;
    // The categories come from the whole source, not from the kept styles, so a search does not
    // change their order.
    for (const QString& c : categories(source)) {
        QList<CaptionStyle> first;
        for (const CaptionStyle& s : kept)
            if (!s.original->categories.isEmpty() && s.original->categories.first() == c) first.append(s);
        if (!first.isEmpty()) out.append({c, first});
    }
    return out;
}

}  // namespace kestrune
