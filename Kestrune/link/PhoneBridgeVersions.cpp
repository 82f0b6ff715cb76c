// The server's copy of the open project's rendered versions, and the removal of the user's own graphics.

#include "Kestrune/link/PhoneBridge.h"

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QDir>
#include <QJsonDocument>
#include <cmath>

namespace kestrune {

namespace {

// Rounds to two decimals for the server's records: 12.346 becomes 1234.6, then 1235, then 12.35.
double hundredths(double seconds) {
    return std::round(seconds * 100) / 100;  // halves away from zero
}

}  // namespace

// The shared queue is looked up on each call instead of being stored, so every method here must go
// through this one to work on the same queue.
Exporter& PhoneBridge::renderQueue() const {
    return options_.renderQueue ? *options_.renderQueue : Exporter::shared();
}

// With five versions, an unnumbered one at index 1 is recorded as 5 - 1 = 4, and the last one, at
// index 4, as 1. This holds only while the list is whole and newest first.
QJsonObject PhoneBridge::versionRecord(std::size_t index, const RenderVersion& version,
                                       const std::vector<RenderVersion>& list) {
    QJsonObject record{
        {"version", qint64(version.number.value_or(std::int64_t(list.size()) - std::int64_t(index)))},
        {"seconds", hundredths(version.seconds)},
        {"created", QString::fromStdString(ProjectStore::encoder.date(version.created))},
        {"quality", version.quality.value_or(QStringLiteral("standard"))},
        {"withGraphics", version.withGraphics}};
    // An absent label or summary leaves its key out altogether; no null or empty text is written
    // for it.
    if (version.label) record.insert("label", *version.label);
    if (version.summary) record.insert("summary", *version.summary);
    return record;
}

QJsonArray PhoneBridge::versionRecords(const std::vector<RenderVersion>& versions) {
    QJsonArray records;
    for (std::size_t i = 0; i < versions.size(); ++i) records.append(versionRecord(i, versions[i], versions));
    return records;
}

std::optional<QByteArray> PhoneBridge::versionEditData(const QString& movie, std::int64_t number,
                                                       const QString& projectDir) {
    // The renders folder is open to outside tools: a pipe, a device or a link that leads out of the project is
    // never read (nor its content sent to the server).
    bool ok = false;
    const QByteArray bytes =
        FileOps::readInFolder(QFileInfo(movie).dir().filePath(VersionFiles::editFileName(number)), projectDir, &ok);
    // The flag decides, not the length: empty bytes with the flag set are returned, and
    // sendVersion later drops them because they don't parse as JSON.
    if (!ok) return std::nullopt;
    return bytes;
}

void PhoneBridge::sendVersion(const QString& project, const RenderVersion& version, std::int64_t number,
                              const QByteArray& edit) {
    if (!isOpen()) return;
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(edit, &error);
    if (error.error != QJsonParseError::NoError) return;
    QJsonObject message{{"type", "version"},
                        {"project", project},
                        {"number", qint64(number)},
                        {"seconds", hundredths(version.seconds)},
                        {"created", QString::fromStdString(ProjectStore::encoder.date(version.created))},
                        {"quality", version.quality.value_or(QStringLiteral("standard"))},
                        {"withGraphics", version.withGraphics}};
    // A parsed document holds either an object or an array, so anything that isn't an object goes
    // out as an array.
    message.insert("edit", parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array()));
    if (version.label) message.insert("label", *version.label);
    send(socket_, message);
}

void PhoneBridge::sendVersions(const QString& project, const std::vector<RenderVersion>& versions) {
    if (!isOpen()) return;
    send(socket_,
         QJsonObject{{"type", "versions"}, {"project", project}, {"versions", versionRecords(versions)}});
}

// Comparing the folders keeps one project's versions from going out under another's name. The
// pointer leads into the queue's own list, so use it at once and don't keep it.
const std::vector<RenderVersion>* PhoneBridge::openVersions(const ProjectStore& store) const {
    const Exporter& queue = renderQueue();
    if (!queue.versionsDir() || *queue.versionsDir() != VersionFiles::rendersDir(store.dir())) return nullptr;
    return &queue.versions();
}

void PhoneBridge::sendVersionEdits(const ProjectStore& store) {
    const std::vector<RenderVersion>* versions = openVersions(store);
    if (!versions) return;
    // Safe to dereference: openVersions returned a list, which it does only when the queue has a
    // folder.
    const QString folder = *renderQueue().versionsDir();
    for (auto it = versions->rbegin(); it != versions->rend(); ++it) {
        // The count-down number of versionRecord won't do here, since the edit file is found by
        // the version's real number. With versions 3, 2 (summarised) and 1, the edits of 1 and
        // then 3 are sent.
        if (!it->number || it->summary) continue;
        const std::optional<QByteArray> edit =
            versionEditData(QDir(folder).filePath(it->file), *it->number, store.dir());
        if (edit) sendVersion(store.name(), *it, *it->number, *edit);
    }
}

void PhoneBridge::deleteGraphic(const QString& id) {
    // Emitted before the link is checked, so the local catalog drops the template even when the
    // server can't be told.
    emit graphicDeleted(id);
    if (isOpen()) send(socket_, QJsonObject{{"type", "deleteGraphic"}, {"id", id}});
}

}  // namespace kestrune
