/*
 * Builds HTML pages holding animated graphics from a fixed list of templates, each pairing a JSON
 * record with a function that writes its markup. Caller fields pass through Values, which supplies
 * the record's defaults and checks or escapes what goes into the markup; block then wraps the
 * result in a positioned, timed container. The container relies on the classes and the --u length
 * from commonStyles, so a block needs a page made by withBlock or preview. Further blocks join an
 * existing page at the end marker.
 */
#include "server/GraphicPages.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>

namespace kestrune::GraphicPages {
namespace {

// An HTML comment, so it draws nothing. withBlock searches for this exact text to find where the
// next block goes, so pages already built with it depend on its spelling.
const char* const endMark = "<!--graphics-end-->";

// The values of one filled-in template, read with the field's default where a value is missing or unreadable.
class Values {
public:
    // Defaults are read as strings. A field with no default still gets an entry, holding an empty
    // string.
    Values(const QJsonObject& fields, const QJsonObject& tmpl) : fields_(fields) {
        for (const QJsonValue& f : tmpl.value("fields").toArray())
            defaults_.insert(f["key"].toString(), f["default"].toString());
    }
    // A value counts as given when it is a JSON string, even an empty one. A JSON number or
    // boolean takes the default instead, so callers send numbers as "1.5" and flags as "true".
    QString raw(const QString& key) const {
        const QJsonValue v = fields_.value(key);
        return v.isString() ? v.toString() : defaults_.value(key);
    }
    // Escaping comes before the line breaks are put in; the other way round the <br> tags would be
    // escaped too and show as text. "A<B", newline, "C" becomes "A&lt;B<br>C".
    QString text(const QString& key) const { return raw(key).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")); }
    // The result goes unescaped into a style attribute, so just # with 3 or 6 hex digits is
    // accepted. " #fff " gives "#fff", while "red" gives the template's default; white serves a
    // key the template does not list.
    QString colour(const QString& key) const {
        static const QRegularExpression hex(QStringLiteral("^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$"));
        const QString given = raw(key).trimmed();
        return hex.match(given).hasMatch() ? given : defaults_.value(key, QStringLiteral("#ffffff"));
    }
    // Tries the given value, then the template's default, then lo, and clamps the result. For a
    // size of 40 to 160 with default 110, "500" gives 160 and "abc" gives 110. Needs lo <= hi, as
    // std::clamp does.
    double number(const QString& key, double lo, double hi) const {
        bool ok = false;
        double n = raw(key).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(n)) n = defaults_.value(key).toDouble(&ok);
        if (!ok || !std::isfinite(n)) n = lo;
        return std::clamp(n, lo, hi);
    }
    bool flag(const QString& key) const { return raw(key) == u"true"; }
    // "Sans" and any unknown name end as sans-serif, so the caller's text itself never reaches the
    // style.
    QString font(const QString& key) const {
        const QString f = raw(key);
        return f == u"Serif" ? QStringLiteral("serif") : f == u"Mono" ? QStringLiteral("monospace")
                                                                        : QStringLiteral("sans-serif");
    }
    // A picture given as a data URL of a JPEG or PNG, or nothing (a clip of the video stays out of the page).
    QString picture(const QString& key) const {
        // The pattern lets no quote or angle bracket through, which matters because avatar puts
        // the URL into a src attribute without escaping it.
        static const QRegularExpression data(QStringLiteral("^data:image/(?:jpeg|png);base64,[A-Za-z0-9+/=]+$"));
        // Pictures arrive as an object with a "data" string, not as a plain string, so this
        // bypasses raw and its defaults. Anything that is not an object yields an empty URL and so
        // no picture.
        const QString url = fields_.value(key).toObject().value("data").toString();
        return data.match(url).hasMatch() ? url : QString();
    }

private:
    QJsonObject fields_;
    QHash<QString, QString> defaults_;
};

// The keys listed in the record's "fields" must match the keys its body asks for, since Values
// takes the defaults from the record.
struct Template {
    QJsonObject record;
    // The graphic's inner HTML and its styles, for a frame whose unit `u` is a 1080th of its short side.
    std::function<QString(const Values&, const QString& css)> body;
};

// Without def the "default" entry is left out of the record altogether, as for the image fields.
QJsonObject field(const char* key, const char* label, const char* kind, const char* def = nullptr) {
    QJsonObject f{{"key", key}, {"label", label}, {"kind", kind}};
    if (def) f.insert("default", def);
    return f;
}
QJsonObject styled(QJsonObject f) {
    f.insert("group", "Style");
    return f;
}
// The limits are JSON numbers but the default is a string, because Values reads defaults with
// toString and a numeric one would come out empty. The limits here are not enforced: the body
// passes its own to Values::number, so change both together.
QJsonObject slider(const char* key, const char* label, double min, double max, double step, const char* def) {
    QJsonObject f = field(key, label, "number", def);
    f.insert("min", min);
    f.insert("max", max);
    f.insert("step", step);
    return f;
}

// Returns nothing when there is no usable picture. The flex row around it then has one child
// fewer, so no gap is left where the picture would be. object-fit:cover crops a picture that is
// not square instead of stretching it.
QString avatar(const Values& v, const QString& key, const QString& size) {
    const QString pic = v.picture(key);
    if (pic.isEmpty()) return {};
    return QStringLiteral("<img src=\"%1\" style=\"width:%2;height:%2;border-radius:50%;object-fit:cover;"
                          "flex:none\">")
        .arg(pic, size);
}

// Built on the first call and never changed afterwards, which keeps the pointers handed out by
// find valid. To add a template, append it here; block also compares some ids by name to choose
// the alignment.
const QList<Template>& templates() {
    static const QList<Template> list = [] {
        QList<Template> t;
        t.append({QJsonObject{{"id", "name-bar"}, {"name", "Name bar"}, {"category", "Text"},
                              {"categories", QJsonArray{"Text", "Overlays"}},
                              {"tagline", "Your name and role slide in on a bar."}, {"seconds", 4},
                              {"fields", QJsonArray{field("name", "Name", "text", "Alex Rivera"),
                                                    field("role", "Role", "text", "Host"),
                                                    field("accent", "Bar colour", "color", "#ffc400"),
                                                    field("photo", "Photo", "image"),
                                                    styled(slider("scale", "Scale", 0.5, 2, 0.05, "1"))}}},
                  [](const Values& v, const QString&) {
                      // Passing the values in one arg call fills the places in a single pass, so a
                      // name typed as "%5" stays as text. Chained calls would replace it with the
                      // next value. The transform origin keeps the left edge in place while the
                      // bar scales.
                      return QStringLiteral(
                                 "<div style=\"display:flex;align-items:center;gap:calc(24*var(--u));"
                                 "background:%1;padding:calc(28*var(--u)) calc(40*var(--u));width:calc(860*var(--u));"
                                 "transform:scale(%2);transform-origin:0 50%\">%3<div><div style=\"font:800 "
                                 "calc(64*var(--u)) sans-serif;color:#111\">%4</div><div style=\"font:500 "
                                 "calc(40*var(--u)) sans-serif;color:#111\">%5</div></div></div>")
                          .arg(v.colour("accent"), QString::number(v.number("scale", 0.5, 2)),
                               avatar(v, "photo", "calc(120*var(--u))"), v.text("name"), v.text("role"));
                  }});
        t.append({QJsonObject{{"id", "split-third"}, {"name", "Split lower third"}, {"category", "Text"},
                              {"tagline", "A title over a coloured strip with a second line."}, {"seconds", 5},
                              {"fields", QJsonArray{field("title", "Title", "text", "Big news"),
                                                    field("subtitle", "Second line", "multiline", "Tuesday at 6"),
                                                    field("accent", "Strip colour", "color", "#2f6bff"),
                                                    field("bold", "Bold title", "boolean", "true"),
                                                    styled(QJsonObject{{"key", "font"}, {"label", "Font"},
                                                                       {"kind", "font"}, {"default", "Sans"},
                                                                       {"options", QJsonArray{"Sans", "Serif", "Mono"}},
                                                                       {"group", "Style"}})}}},
                  [](const Values& v, const QString&) {
                      // The two boxes are inline blocks, so each is as wide as its own text, and
                      // the <br> between them puts the strip under the title.
                      return QStringLiteral(
                                 "<div style=\"font-family:%1\"><div style=\"display:inline-block;background:#111;"
                                 "color:#fff;font-size:calc(68*var(--u));font-weight:%2;padding:calc(18*var(--u)) "
                                 "calc(34*var(--u))\">%3</div><br><div style=\"display:inline-block;background:%4;"
                                 "color:#fff;font-size:calc(40*var(--u));padding:calc(12*var(--u)) calc(34*var(--u))\">"
                                 "%5</div></div>")
                          .arg(v.font("font"), v.flag("bold") ? QStringLiteral("800") : QStringLiteral("400"),
                               v.text("title"), v.colour("accent"), v.text("subtitle"));
                  }});
        t.append({QJsonObject{{"id", "tag-third"}, {"name", "Tag"}, {"category", "Overlays"},
                              {"tagline", "A small rounded label, quick in and out."}, {"seconds", 3},
                              {"fields", QJsonArray{field("label", "Label", "text", "NEW"),
                                                    field("ground", "Colour", "color", "#e8344e")}}},
                  [](const Values& v, const QString&) {
                      // The corner radius of 60 units is more than half the height of a one-line
                      // label (56 of type plus 2 x 14 of padding), so the ends come out fully
                      // round.
                      return QStringLiteral(
                                 "<div style=\"display:inline-block;background:%1;color:#fff;font:800 "
                                 "calc(56*var(--u)) sans-serif;padding:calc(14*var(--u)) calc(36*var(--u));"
                                 "border-radius:calc(60*var(--u))\">%2</div>")
                          .arg(v.colour("ground"), v.text("label"));
                  }});
        t.append({QJsonObject{{"id", "big-title"}, {"name", "Big title"}, {"category", "Text"},
                              {"tagline", "A bold title with a small line above it."}, {"seconds", 6},
                              {"fields", QJsonArray{field("kicker", "Small line", "text", "Episode 4"),
                                                    field("title", "Title", "multiline", "How we built it"),
                                                    field("ink", "Colour", "color", "#ffffff"),
                                                    styled(slider("size", "Size", 40, 160, 1, "110"))}}},
                  [](const Values& v, const QString&) {
                      // The size is a plain number multiplied by --u: 110 gives 110px on a
                      // 1920x1080 frame and 220px on a 3840x2160 one.
                      return QStringLiteral(
                                 "<div style=\"text-align:center;color:%1;text-shadow:0 0 calc(20*var(--u)) #0008\">"
                                 "<div style=\"font:600 calc(44*var(--u)) sans-serif;letter-spacing:.1em\">%2</div>"
                                 "<div style=\"font:900 calc(%3*var(--u)) sans-serif;line-height:1.05\">%4</div></div>")
                          .arg(v.colour("ink"), v.text("kicker"), QString::number(v.number("size", 40, 160)),
                               v.text("title"));
                  }});
        t.append({QJsonObject{{"id", "subscribe-card"}, {"name", "Subscribe"}, {"category", "Social"},
                              {"tagline", "Your channel with a subscribe button that gets pressed."},
                              {"seconds", 4},
                              {"fields", QJsonArray{field("channel", "Channel", "text", "Kestro Studio"),
                                                    field("button", "Button", "text", "Subscribe"),
                                                    field("accent", "Button colour", "color", "#ff0000"),
                                                    field("photo", "Channel picture", "image")}}},
                  [](const Values& v, const QString&) {
                      return QStringLiteral(
                                 "<div style=\"display:inline-flex;align-items:center;gap:calc(24*var(--u));"
                                 "background:#fff;border-radius:calc(40*var(--u));padding:calc(24*var(--u)) "
                                 "calc(32*var(--u))\">%1<div style=\"font:700 calc(48*var(--u)) sans-serif;color:#111\">"
                                 "%2</div><div class=\"kg-press\" style=\"background:%3;color:#fff;font:800 "
                                 "calc(40*var(--u)) sans-serif;padding:calc(14*var(--u)) calc(28*var(--u));"
                                 "border-radius:calc(14*var(--u))\">%4</div></div>")
                          .arg(avatar(v, "photo", "calc(96*var(--u))"), v.text("channel"), v.colour("accent"),
                               v.text("button"));
                  }});
        t.append({QJsonObject{{"id", "quote-card"}, {"name", "Quote"}, {"category", "Stories"},
                              {"tagline", "A quote in large type with who said it."}, {"seconds", 7},
                              {"fields", QJsonArray{field("quote", "Quote", "multiline", "Make it simple, then make it fast."),
                                                    field("author", "Who said it", "text", "A. Engineer"),
                                                    field("photo", "Photo", "image"),
                                                    field("ground", "Card colour", "color", "#1c1c1e")}}},
                  [](const Values& v, const QString&) {
                      // border-box counts the padding within the 860 units, leaving 748 for the
                      // text; without it the card would be 972 wide.
                      return QStringLiteral(
                                 "<div style=\"background:%1;color:#fff;border-radius:calc(36*var(--u));"
                                 "padding:calc(56*var(--u));width:calc(860*var(--u));box-sizing:border-box\">"
                                 "<div style=\"font:italic 600 calc(60*var(--u)) serif;line-height:1.2\">“%2”</div>"
                                 "<div style=\"display:flex;align-items:center;gap:calc(20*var(--u));"
                                 "margin-top:calc(36*var(--u));font:500 calc(38*var(--u)) sans-serif\">%3<span>%4"
                                 "</span></div></div>")
                          .arg(v.colour("ground"), v.text("quote"), avatar(v, "photo", "calc(90*var(--u))"),
                               v.text("author"));
                  }});
        return t;
    }();
    return list;
}

// Returns a pointer into the shared list, or null for an unknown id, which callers must check. The
// loop takes references so that the address is that of the list's element and not of a copy.
const Template* find(const QString& id) {
    for (const Template& t : templates())
        if (t.record.value("id").toString() == id) return &t;
    return nullptr;
}

// --u is a real length, the short side divided by 1080, so calc(64*var(--u)) is 64px at 1080 and
// about 42.7px at 720. kg-life fades in over the first 12% and out after 85%: a 4 second graphic
// is fully shown from 0.48s to 3.4s. Fill mode "both" keeps it invisible during its delay and
// after its last run.
QString commonStyles(int width, int height) {
    return QStringLiteral(
               "html,body{margin:0;width:%1px;height:%2px;overflow:hidden;background:transparent}"
               ".kg{position:absolute;left:6%;right:6%;display:flex;--u:%3px}"
               ".kg-center{top:0;bottom:0;align-items:center}.kg-top{top:6%}.kg-bottom{bottom:9%}"
               ".kg-life{animation-name:kg-life;animation-timing-function:linear;animation-fill-mode:both}"
               "@keyframes kg-life{0%{opacity:0;transform:translateY(40px)}12%{opacity:1;transform:none}"
               "85%{opacity:1;transform:none}100%{opacity:0;transform:none}}")
        .arg(width)
        .arg(height)
        .arg(std::min(width, height) / 1080.0);
}

}  // namespace

// Hands out the records alone; the body functions cannot be put into JSON.
QJsonArray catalog() {
    QJsonArray out;
    for (const Template& t : templates()) out.append(t.record);
    return out;
}

bool known(const QString& id) {
    return find(id) != nullptr;
}

// An unknown id gives 0, not an error.
double seconds(const QString& id) {
    const Template* t = find(id);
    return t ? t->record.value("seconds").toDouble() : 0;
}

// An unknown id gives an empty string. The markup has no styles of its own for the kg classes,
// which come from commonStyles.
QString block(const QString& id, const QJsonObject& fields, const Placement& placement) {
    const Template* t = find(id);
    if (!t) return {};
    // Anything but "top" or "bottom" becomes "center". The word is put into a class name, so it
    // has to be one that commonStyles defines.
    const QString where = placement.position == u"top" || placement.position == u"bottom" ? placement.position
                                                                                            : QStringLiteral("center");
    // Separate animation properties are used because the "animation" shorthand in an inline style
    // would reset the name, timing and fill mode set by the kg-life class. A negative delay is
    // raised to 0, as CSS would otherwise start partway through the animation.
    const QString life = QStringLiteral("animation-duration:%1s;animation-delay:%2s;animation-iteration-count:%3")
                             .arg(t->record.value("seconds").toDouble())
                             .arg(std::max(0.0, placement.delay))
                             .arg(placement.loop ? QStringLiteral("infinite") : QStringLiteral("1"));
    // These three sit in the middle of the frame's width; the others start at the left, 6% in from
    // the edge.
    const QString align = id == u"big-title" || id == u"quote-card" || id == u"subscribe-card"
                              ? QStringLiteral("justify-content:center")
                              : QStringLiteral("justify-content:flex-start");
    return QStringLiteral("<div class=\"kg kg-%1\" style=\"%2\"><div class=\"kg-life\" style=\"%3\">%4</div></div>")
        .arg(where, align, life, t->body(Values(fields, t->record), {}));
}

QString page(const QString& id, const QJsonObject& fields, const Placement& placement) {
    // The empty page has no marker, so withBlock writes a whole new document around the block.
    return withBlock({}, block(id, fields, placement), placement.width, placement.height);
}

QString withBlock(const QString& page, const QString& block, int width, int height) {
    // Inserting before the marker leaves it behind the new block, so later blocks follow in order
    // and are drawn over earlier ones. The existing page keeps its styles, so width and height
    // have no effect on this path. Text typed into a field cannot imitate the marker, because
    // Values::text escapes its angle brackets.
    const qsizetype end = page.indexOf(QLatin1String(endMark));
    if (end >= 0) return QString(page).insert(end, block);
    return QStringLiteral("<html><head><meta charset=\"utf-8\"><style>%1</style></head><body>%2%3</body></html>")
        .arg(commonStyles(width, height), block, QLatin1String(endMark));
}

// The graphic is laid out at its real frame size and then shrunk or enlarged as a whole, so its
// proportions match the full page.
QString preview(const QString& id, const QJsonObject& fields, Placement placement, int viewWidth, int viewHeight) {
    // placement is a copy, so forcing an endless run without a delay does not touch the caller's.
    placement.loop = true;
    placement.delay = 0;
    // The lower limit also keeps the divisions below from dividing by zero.
    const int w = std::clamp(placement.width, 16, 8192);
    const int h = std::clamp(placement.height, 16, 8192);
    // The smaller ratio makes the whole frame fit: 1920x1080 in a 480x480 view gives min(0.25,
    // 0.44) = 0.25, shown as 480x270.
    const double scale = std::min(double(std::max(viewWidth, 1)) / w, double(std::max(viewHeight, 1)) / h);
    // translate stands before scale so that it moves by half the unscaled size, which centres the
    // frame; swapped, the shift would shrink with the scale. The common page rules are renamed to
    // #frame so that they size the frame and not the view. Styles and block go in last, in one arg
    // call, so a "%" sequence in the user's text is not taken for a place to fill.
    return QStringLiteral(
               "<html><head><meta charset=\"utf-8\"><style>html,body{margin:0;overflow:hidden;background:"
               "transparent;width:%1px;height:%2px}#frame{position:absolute;left:50%;top:50%;width:%3px;"
               "height:%4px;transform:translate(-50%,-50%) scale(%5)}%6</style></head><body><div id=\"frame\">"
               "%7</div></body></html>")
        .arg(viewWidth)
        .arg(viewHeight)
        .arg(w)
        .arg(h)
        .arg(scale)
        .arg(commonStyles(w, h).replace(QLatin1String("html,body"), QLatin1String("#frame")),
             block(id, fields, placement));
}

// For an unknown id the id itself serves as the name, with 0 seconds and "its usual text".
QString prompt(const QString& id, const QJsonObject& fields) {
    const Template* t = find(id);
    const QString name = t ? t->record.value("name").toString() : id;
    QStringList parts;
    const QJsonArray list = t ? t->record.value("fields").toArray() : QJsonArray();
    for (const QJsonValue& f : list) {
        const QString key = f["key"].toString();
        // Reads the fields directly and not through Values, so defaults are not listed and the
        // text stays unescaped, as this is prose and not HTML. Pictures are objects, so they are
        // skipped. The order is the template's.
        if (fields.value(key).isString() && !fields.value(key).toString().isEmpty())
            parts.append(QStringLiteral("%1: %2").arg(f["label"].toString(), fields.value(key).toString()));
    }
    // With the label "SALE" the tag template gives: Make an animated "Tag" graphic (3 seconds)
    // with Label: SALE.
    return QStringLiteral("Make an animated \"%1\" graphic (%2 seconds) with %3.")
        .arg(name, QString::number(t ? t->record.value("seconds").toDouble() : 0),
             parts.isEmpty() ? QStringLiteral("its usual text") : parts.join(QStringLiteral("; ")));
}

}  // namespace kestrune::GraphicPages
