/*
 * Converts a project's metadata between JSON and Qt values, and clip statuses and media kinds are
 * settled here too. Meta::read pulls typed fields out through JSONReader and the date decoder, and
 * Meta::write sends them back through a JSONWriter in a fixed key order. Dates pass through system
 * clock time points in both directions, and a field that doesn't fit ends the reading with an
 * exception.
 */
#include "Kestrune/storage/ProjectStore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/ISODate.h"
#include "KestruneCore/document/JSONReader.h"

// The records of project.json and the date rules of the program's own files: plain values without the
// store around them, so that they can be read and checked on their own.

namespace kestrune {

const ProjectStore::Encoder ProjectStore::encoder{};
const ProjectStore::Decoder ProjectStore::decoder{};
const ProjectStore::ISOFormatter ProjectStore::isoFormatter{};

namespace {

using RecordClock = std::chrono::system_clock;

RecordClock::time_point recordTime(const QDateTime& time) {
    return RecordClock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// Anything finer than a millisecond is cut off, so 1.2345678 s after the epoch becomes 1234 ms;
// the result is in UTC.
QDateTime recordDate(RecordClock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::string recordUTF8(const QString& s) { return s.toStdString(); }
QString recordText(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Coders

std::string ProjectStore::Encoder::date(const QDateTime& time) const {
    return ISODate::format(recordTime(time));
}

std::optional<QDateTime> ProjectStore::Decoder::date(std::string_view text) const {
    auto time = ISODate::parse(text);
    if (!time) return std::nullopt;
    return recordDate(*time);
}

// The type is tested first because get_ref needs a string. The path goes into the error, so that
// it points at the field.
QDateTime ProjectStore::Decoder::date(const nlohmann::json& value, const JSONPath& path) const {
    if (!value.is_string()) JSONReader::typeMismatch(path, "a date string");
    auto time = date(value.get_ref<const std::string&>());
    if (!time) throw DocumentError(path.text(), "expected a date in ISO-8601 form");
    return *time;
}

QString ProjectStore::ISOFormatter::string(const QDateTime& time) const {
    return recordText(ISODate::formatMilliseconds(recordTime(time)));
}

std::optional<QDateTime> ProjectStore::ISOFormatter::date(QStringView text) const {
    auto time = ISODate::parseWithFractions(text.toString().toStdString());
    if (!time) return std::nullopt;
    return recordDate(*time);
}

// Records

bool ClipStatus::operator==(const ClipStatus& o) const {
    if (state != o.state) return false;
    // Only the fields that belong to the state count: two failed statuses with the same message
    // are equal whatever their progress holds.
    switch (state) {
        case State::analyzing:
            return stage == o.stage && progress == o.progress;
        case State::failed:
            return message == o.message;
        default:
            return true;
    }
}

MediaKind ImportedClip::kind() const {
    return mediaKind(std::filesystem::path(file.toStdString()));
}

// Title and both dates are required; settings and credits stay unset when their keys are absent.
ProjectStore::Meta ProjectStore::Meta::read(const nlohmann::json& value, const JSONPath& path) {
    JSONReader::Object o(value, path);
    Meta meta;
    meta.title = recordText(o.requiredString("title"));
    meta.created = decoder.date(o.require("created"), o.path().member("created"));
    meta.updated = decoder.date(o.require("updated"), o.path().member("updated"));
    if (const nlohmann::json* s = o.find("settings"))
        meta.settings = VideoSettings::read(*s, o.path().member("settings"));
    if (const nlohmann::json* c = o.find("credits")) {
        JSONPath at = o.path().member("credits");
        JSONReader::Object credits(*c, at);
        Credits map;
        for (const auto& [key, v] : c->items())
            map.insert(recordText(key), recordText(JSONReader::asString(v, at.member(key))));
        meta.credits = map;
    }
    return meta;
}

// The keys go out in byte order (created, credits, settings, title, updated), so a new field has
// to be written at its sorted place.
void ProjectStore::Meta::write(JSONWriter& w) const {
    w.beginObject();
    w.field("created", encoder.date(created));
    if (credits) {
        w.key("credits");
        w.beginObject();
        // QMap iterates in QString order; the writer needs byte order, which differs only beyond the BMP.
        std::vector<std::pair<std::string, std::string>> entries;
        for (auto it = credits->begin(); it != credits->end(); ++it)
            entries.emplace_back(recordUTF8(it.key()), recordUTF8(it.value()));
        // For example, U+1F600 starts with the surrogate D83D and precedes U+FFFD in the map, but
        // its UTF-8 starts with F0 and must follow EF.
        std::sort(entries.begin(), entries.end());
        for (const auto& [k, v] : entries) w.field(k, v);
        w.endObject();
    }
    // Unset settings are written as the defaults, so the key is present in each file written here.
    w.record("settings", settings.value_or(VideoSettings()));
    w.field("title", recordUTF8(title));
    w.field("updated", encoder.date(updated));
    w.endObject();
}

}  // namespace kestrune
