/*
 * Holds one video's settings as a plain value and turns them into three outward forms: the JSON
 * stored with the project, the bracketed text clause for an AI, and the plan object for the server
 * link. Reading starts from the defaults and overlays the keys that are present; writing emits the
 * keys in sorted order. The beat plan travels as opaque JSON text, of which only the status is
 * looked at. A new field has to be added to the comparison, the reader and the writer together, or
 * it is lost or its changes go unseen.
 */
#include "Kestrune/storage/VideoSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <nlohmann/json.hpp>

#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/WhiteSpace.h"

namespace kestrune {

using namespace Qt::StringLiterals;

namespace {

std::string stdText(const QString& s) {
    return s.toStdString();
}
QString qtText(const std::string& s) {
    return QString::fromStdString(s);
}

// True for empty text and for text that is only white space; promptText uses it to leave out
// clauses that would say nothing.
bool blank(const QString& text) {
    return WhiteSpace::trim(stdText(text)).empty();
}

// The labels of the quick-question answers, as the plan cards show them.
std::optional<QString> kindLabel(const std::optional<QString>& kind) {
    if (!kind) return std::nullopt;
    if (*kind == u"teaching"_s) return QStringLiteral("Teaching");
    if (*kind == u"story"_s) return QStringLiteral("Personal story");
    if (*kind == u"voiceover"_s) return QStringLiteral("B-roll with a voiceover");
    return std::nullopt;
}

// The four fixed lengths have their own wording, so 150 gives "2–3 min" and not "2.5 min". Other
// values follow the general rule: 90 gives "90 s", and 200 gives 200 / 60 = "3.3 min".
std::optional<QString> lengthLabel(const std::optional<qint64>& seconds) {
    if (!seconds) return std::nullopt;
    switch (*seconds) {
        case 15:
            return QStringLiteral("15 s");
        case 30:
            return QStringLiteral("30 s");
        case 60:
            return QStringLiteral("60 s");
        case 150:
            return QStringLiteral("2–3 min");
        default:
            break;
    }
    if (*seconds < 120) return QString::number(*seconds) + QStringLiteral(" s");
    return QString::asprintf("%.1f min", static_cast<double>(*seconds) / 60.0);
}

// Both a missing answer and an unknown string give no label, and promptText then leaves that part
// out, as it does for kindLabel.
std::optional<QString> finishLabel(const std::optional<QString>& finish) {
    if (!finish) return std::nullopt;
    if (*finish == u"rough"_s) return QStringLiteral("Rough cut only");
    if (*finish == u"polished"_s) return QStringLiteral("Polished");
    if (*finish == u"handsoff"_s) return QStringLiteral("Hands-off");
    return std::nullopt;
}

}  // namespace

QString VideoSettings::rawValue(Quality quality) {
    switch (quality) {
        case Quality::draft:
            return QStringLiteral("draft");
        case Quality::standard:
            return QStringLiteral("standard");
        case Quality::q1440:
            return QStringLiteral("1440");
        case Quality::q4k:
            return QStringLiteral("4k");
    }
    // Reached only by a value outside the four enumerators; the switch has no default case.
    return {};
}

// Searches through rawValue, so the strings are spelled in one place and both directions agree.
// The match is exact: "4K" finds nothing.
std::optional<VideoSettings::Quality> VideoSettings::qualityFromRaw(const QString& raw) {
    for (Quality q : {Quality::draft, Quality::standard, Quality::q1440, Quality::q4k})
        if (rawValue(q) == raw) return q;
    return std::nullopt;
}

// Beat plan

std::optional<VideoSettings::BeatPlan> VideoSettings::BeatPlan::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    BeatPlan plan;
    try {
        // The plan is written out again from the parsed value, so spacing in the source does not
        // matter. nlohmann's default objects keep their keys sorted, so key order does not matter
        // either, and operator== can compare plain text.
        JSONWriter w;
        w.value(value);
        plan.text_ = w.take();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A missing or non-string status does not reject the plan; status_ stays empty, which
    // promptText treats as not approved.
    auto status = value.find("status");
    if (status != value.end() && status->is_string()) plan.status_ = qtText(status->get<std::string>());
    return plan;
}

// Goes through compact text into the other overload, so a plan that came from Qt ends in the same
// normalised text as one read from the project and the two can be compared.
std::optional<VideoSettings::BeatPlan> VideoSettings::BeatPlan::fromJSON(const QJsonObject& object) {
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    try {
        return fromJSON(JSONReader::parse(std::string_view(text.constData(), text.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QJsonObject VideoSettings::BeatPlan::jsonObject() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text_)).object();
}

// Parses the kept text again so that the writer lays it out as a nested value, not as a quoted
// string.
void VideoSettings::BeatPlan::write(JSONWriter& w) const {
    w.value(JSONReader::parse(text_));
}

// Record

bool VideoSettings::operator==(const VideoSettings& o) const {
    return ratio == o.ratio && customWidth == o.customWidth && customHeight == o.customHeight &&
           quality == o.quality && captions == o.captions && notes == o.notes && style == o.style &&
           videoStyle == o.videoStyle && wordCaptions == o.wordCaptions && captionStyle == o.captionStyle &&
           prompt == o.prompt && autoTrim == o.autoTrim && voiceoverOnly == o.voiceoverOnly &&
           findImages == o.findImages && noMedia == o.noMedia && insertedMedia == o.insertedMedia &&
           planUpdated == o.planUpdated && kind == o.kind && targetSeconds == o.targetSeconds &&
           finish == o.finish && beatPlan == o.beatPlan;
}

QSize VideoSettings::pixelSize() const {
    if (ratio == u"custom"_s) return QSize(int(customWidth), int(customHeight));
    if (ratio == u"4:5"_s) return QSize(1080, 1350);
    if (ratio == u"1:1"_s) return QSize(1080, 1080);
    if (ratio == u"16:9"_s) return QSize(1920, 1080);
    return QSize(1080, 1920);
}

// Builds the clauses in a fixed order and joins them with "; ". The size, captions and auto-trim
// clauses are always there; the others appear only when their setting has something to say. For a
// ratio of "4:5" the text begins "[Project settings: format 4:5 (1080×1350, set
// format.width/height to exactly this)".
QString VideoSettings::promptText(bool desktopApp) const {
    QStringList clauses;
    // The custom size is spelled from the stored values, which have no limits.
    const qint64 width = ratio == u"custom"_s ? customWidth : pixelSize().width();
    const qint64 height = ratio == u"custom"_s ? customHeight : pixelSize().height();
    const QString size = QString::number(width) + u"×"_s + QString::number(height);
    if (ratio != u"custom"_s)
        clauses << u"format "_s + ratio + u" ("_s + size + u", set format.width/height to exactly this)"_s;
    else
        clauses << u"custom size "_s + size + u" (set format.width/height to exactly this)"_s;

    clauses << (captions ? QStringLiteral("titles and text on")
                         : QStringLiteral("no titles; keep on-screen text to a minimum"));

    // The blank test trims, but the text itself goes in as typed, with its own white space and
    // line breaks.
    if (!blank(prompt)) clauses << u"the plan: "_s + prompt;

    // Gathers the answers that have a label into one clause: story, 90 seconds and rough give "the
    // video: Personal story, about 90 s, Rough cut only". Without labels the clause is left out.
    QStringList labels;
    if (auto k = kindLabel(kind)) labels << *k;
    if (auto l = lengthLabel(targetSeconds)) labels << u"about "_s + *l;
    if (auto f = finishLabel(finish)) labels << *f;
    if (!labels.isEmpty()) clauses << u"the video: "_s + labels.join(u", "_s);

    // Any status other than exactly "approved", an empty one included, tells the AI to wait.
    if (beatPlan) {
        clauses << (beatPlan->status() == u"approved"_s
                        ? QStringLiteral(
                              "beat plan: approved, build only the rows that are on (get_beat_plan)")
                        : QStringLiteral("beat plan: waiting for the user's Approve, don't build yet"));
    }

    clauses << (autoTrim ? QStringLiteral("auto trim on: cut filler words and silences")
                         : QStringLiteral("auto trim off: keep the takes as they are"));

    if (noMedia)
        clauses << QStringLiteral(
            "no footage: the user started without media; make the video from pictures (import_asset), a "
            "voice-over (request_recording), titles and graphics, or ask what they'd like to add");
    if (findImages)
        clauses << QStringLiteral(
            "find images: pull in product photos and pictures from the web (import_asset, keep credits)");
    // The ids are listed only for the desktop app, the same condition planDictionary uses for its
    // `inserted` key.
    if (desktopApp && !insertedMedia.isEmpty())
        clauses << u"inserted media "_s + insertedMedia.join(u", "_s) +
                       u": the user picked these from this project's Media tab to use in the video"_s;
    if (videoStyle)
        clauses
            << u"video style "_s + *videoStyle +
                   u": its look (punch-ins, transitions, grade, effects, B-roll layout, captions) is added "_s +
                   u"automatically on every save; cut and place B-roll the way its notes say "_s +
                   u"(get_project → videoStyle)"_s;
    if (wordCaptions)
        clauses
            << u"word captions on (style "_s + captionStyle +
                   u"): added automatically to every edit, don't make caption text blocks; keep other "_s +
                   u"graphics clear of them or move them with captions.top"_s;
    if (!blank(notes)) clauses << u"the user's notes: "_s + notes;

    return u"[Project settings: "_s + clauses.join(u"; "_s) + u".]"_s;
}

// Some keys differ from the stored ones: targetSeconds goes out as `length`, insertedMedia as
// `inserted` and planUpdated as `updated`. Unset optionals are left out and not sent as null,
// while the flags and the prompt are sent even at their defaults.
QJsonObject VideoSettings::planDictionary(bool desktopApp) const {
    QJsonObject plan;
    plan.insert(u"prompt"_s, prompt);
    plan.insert(u"autoTrim"_s, autoTrim);
    plan.insert(u"voiceoverOnly"_s, voiceoverOnly);
    plan.insert(u"findImages"_s, findImages);
    if (desktopApp) plan.insert(u"inserted"_s, QJsonArray::fromStringList(insertedMedia));
    if (kind) plan.insert(u"kind"_s, *kind);
    if (targetSeconds) plan.insert(u"length"_s, QJsonValue(*targetSeconds));
    if (finish) plan.insert(u"finish"_s, *finish);
    if (planUpdated) plan.insert(u"updated"_s, ProjectStore::isoFormatter.string(*planUpdated));
    return plan;
}

// Starts from a default-made value and overwrites a field only when its key gives a value, so
// settings stored before a key existed still read. The path is handed on so that an error can name
// the place of the bad value.
VideoSettings VideoSettings::read(const nlohmann::json& value, const JSONPath& path) {
    JSONReader::Object o(value, path);
    VideoSettings s;
    auto text = [&](std::string_view key, QString& field) {
        if (auto v = o.optionalString(key)) field = qtText(*v);
    };
    auto optionalText = [&](std::string_view key, std::optional<QString>& field) {
        if (auto v = o.optionalString(key)) field = qtText(*v);
    };
    auto flag = [&](std::string_view key, bool& field) {
        if (auto v = o.optionalBool(key)) field = *v;
    };
    text("ratio", s.ratio);
    if (auto v = o.optionalInteger("customWidth")) s.customWidth = *v;
    if (auto v = o.optionalInteger("customHeight")) s.customHeight = *v;
    text("quality", s.quality);
    flag("captions", s.captions);
    text("notes", s.notes);
    optionalText("style", s.style);
    optionalText("videoStyle", s.videoStyle);
    flag("wordCaptions", s.wordCaptions);
    text("captionStyle", s.captionStyle);
    text("prompt", s.prompt);
    flag("autoTrim", s.autoTrim);
    flag("voiceoverOnly", s.voiceoverOnly);
    flag("findImages", s.findImages);
    flag("noMedia", s.noMedia);
    if (auto v = o.optionalStrings("insertedMedia")) {
        for (const auto& id : *v) s.insertedMedia << qtText(id);
    }
    // The date decoder needs the raw value and its path, so this key is fetched with `find` and
    // the path is extended by hand.
    if (const nlohmann::json* v = o.find("planUpdated"))
        s.planUpdated = ProjectStore::decoder.date(*v, o.path().member("planUpdated"));
    optionalText("kind", s.kind);
    // Can be assigned without a test, because an absent key gives an empty optional, which is also
    // the field's default.
    s.targetSeconds = o.optionalInteger("targetSeconds");
    optionalText("finish", s.finish);
    // A plan that does not read is dropped; the rest of the settings still read.
    if (const nlohmann::json* v = o.find("beatPlan")) s.beatPlan = BeatPlan::fromJSON(*v);
    return s;
}

// The sorted key order is kept by hand through the order of these statements, so a new key must be
// put in its alphabetical place. Upper case sorts before lower case, which is why "captionStyle"
// comes before "captions".
void VideoSettings::write(JSONWriter& w) const {
    w.beginObject();
    w.field("autoTrim", autoTrim);
    if (beatPlan) {
        w.key("beatPlan");
        beatPlan->write(w);
    }
    w.field("captionStyle", stdText(captionStyle));
    w.field("captions", captions);
    // qint64 and std::int64_t can be distinct types of the same width, so the conversion is
    // spelled out to name the integer type given to the writer; braces would reject a narrowing
    // one.
    w.field("customHeight", std::int64_t{customHeight});
    w.field("customWidth", std::int64_t{customWidth});
    w.field("findImages", findImages);
    if (finish) w.field("finish", stdText(*finish));
    // Written even when the list is empty, as [], unlike the optional keys, which are left out
    // when unset.
    w.key("insertedMedia");
    w.beginArray();
    for (const QString& id : insertedMedia) w.string(stdText(id));
    w.endArray();
    if (kind) w.field("kind", stdText(*kind));
    w.field("noMedia", noMedia);
    w.field("notes", stdText(notes));
    if (planUpdated) w.field("planUpdated", ProjectStore::encoder.date(*planUpdated));
    w.field("prompt", stdText(prompt));
    w.field("quality", stdText(quality));
    w.field("ratio", stdText(ratio));
    if (style) w.field("style", stdText(*style));
    if (targetSeconds) w.field("targetSeconds", std::int64_t{*targetSeconds});
    if (videoStyle) w.field("videoStyle", stdText(*videoStyle));
    w.field("voiceoverOnly", voiceoverOnly);
    w.field("wordCaptions", wordCaptions);
    w.endObject();
}

}  // namespace kestrune
