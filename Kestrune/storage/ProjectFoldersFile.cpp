/*
 * Turns the folders record into JSON text and back. Writing emits the folders in list order and
 * the placements in sorted order; reading demands both parts and gives either a complete record or
 * nothing, since a DocumentError at any step discards what was read so far.
 */
#include "Kestrune/storage/ProjectFolders.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

// The record of folders.json, read and written without the folders' state around it.

namespace kestrune {

namespace {

std::string folderFileUTF8(const QString& text) {
    // The length is passed along, so a name containing a null character is not cut short.
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString folderFileText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QByteArray ProjectFolders::File::encode() const {
    JSONWriter w;
    w.beginObject();
    w.key("folders");
    w.beginArray();
    for (const Folder& folder : folders) {
        w.beginObject();
        w.field("id", folderFileUTF8(folder.id));
        w.field("name", folderFileUTF8(folder.name));
        w.endObject();
    }
    w.endArray();
    w.key("placement");
    w.beginObject();
    // The writer wants keys in byte order of their UTF-8 form, which QString's order is not.
    std::map<std::string, std::string> sorted;
    // For example, U+1F600 begins with 0xD83D in UTF-16 and sorts before U+FF01 there, but its
    // first UTF-8 byte is 0xF0, after 0xEF.
    for (auto it = placement.cbegin(); it != placement.cend(); ++it) sorted[folderFileUTF8(it.key())] = folderFileUTF8(it.value());
    for (const auto& [project, id] : sorted) w.field(project, id);
    w.endObject();
    w.endObject();
    const std::string& text = w.text();
    // The bytes are copied, so the result does not depend on the writer, which ends with this
    // method.
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<ProjectFolders::File> ProjectFolders::File::decode(const QByteArray& bytes) {
    try {
        nlohmann::json json = JSONReader::parse(std::string_view(bytes.constData(), bytes.size()));
        JSONReader::Object object(json, {});
        File file;
        auto folders = object.requiredArray("folders", [](const nlohmann::json& v, const JSONPath& path) {
            JSONReader::Object folder(v, path);
            return Folder{folderFileText(folder.requiredString("id")), folderFileText(folder.requiredString("name"))};
        });
        for (Folder& folder : folders) file.folders.append(std::move(folder));
        const nlohmann::json& placement = object.require("placement");
        const JSONPath placementPath = object.path().member("placement");
        // Checked before the loop because key() works only on an iterator over an object; on the
        // elements of an array nlohmann throws an exception of its own.
        if (!placement.is_object()) JSONReader::typeMismatch(placementPath, "an object");
        for (auto it = placement.begin(); it != placement.end(); ++it)
            file.placement.insert(folderFileText(it.key()),
                                  folderFileText(JSONReader::asString(it.value(), placementPath.member(it.key()))));
        return file;
    } catch (const DocumentError&) {
        // The record is local to the try block, so nothing half filled gets out.
        return std::nullopt;
    }
}

}  // namespace kestrune
