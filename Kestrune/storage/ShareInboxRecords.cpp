#include "Kestrune/storage/ShareInbox.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/ISODate.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

// The records the app and the share program hand each other (a hand-off's manifest.json, projects.json),
// read and written without the inbox around them, so that they can be read and checked on their own.

namespace kestrune::ShareInbox {

std::optional<Manifest> Manifest::decode(const QByteArray& bytes) {
    try {
        nlohmann::json json = JSONReader::parse(std::string_view(bytes.constData(), bytes.size()));
        JSONReader::Object object(json, {});
        Manifest manifest;
        if (auto project = object.optionalString("project")) manifest.project = QString::fromStdString(*project);
        auto created = ISODate::parse(object.requiredString("created"));
        if (!created) return std::nullopt;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(created->time_since_epoch());
        manifest.created = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
        return manifest;
    } catch (const DocumentError&) {
        return std::nullopt;
    }
}

QByteArray encodeProjects(const QList<Project>& projects) {
    JSONWriter w;
    w.beginArray();
    for (const Project& p : projects) {
        w.beginObject();
        w.field("clips", static_cast<std::int64_t>(p.clips));
        w.field("name", p.name.toUtf8().toStdString());
        w.field("title", p.title.toUtf8().toStdString());
        w.field("updated", ProjectStore::encoder.date(p.updated));
        w.endObject();
    }
    w.endArray();
    const std::string& text = w.text();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kestrune::ShareInbox
