// The records of a project folder that outside tools may write besides the edit and the analysis
// (project.json, renders/versions.json, renders/next-version, renders/latest-edit.json and the projects
// root's folders.json) and a share hand-off's manifest.json, from arbitrary bytes: reading never crashes or
// hangs, whatever reads writes, reads back and writes again to the same bytes, a version list keeps only
// movies' plain names, and a new version's number is greater than every listed one.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrune/export/RenderKeys.h"
#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/share/ShareHandOff.h"
#include "Kestrune/storage/ShareInbox.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace {

using kestrune::ProjectStore;

std::optional<ProjectStore::Meta> readMeta(std::string_view text) {
    try {
        return ProjectStore::Meta::read(kestrune::JSONReader::parse(text));
    } catch (const kestrune::DocumentError&) {
        return std::nullopt;
    }
}

void projectFile(std::string_view text) {
    const std::optional<ProjectStore::Meta> meta = readMeta(text);
    if (!meta) return;
    const std::string first = ProjectStore::encoder.encode(*meta);
    const std::optional<ProjectStore::Meta> again = readMeta(first);
    if (!again || ProjectStore::encoder.encode(*again) != first) std::abort();
}

void versionList(std::string_view text) {
    const kestrune::RenderVersion::List list = kestrune::RenderVersion::parseList(text);
    for (const kestrune::RenderVersion& v : list.versions)
        if (!kestrune::RenderVersion::isMovieName(v.file)) std::abort();
    const std::string first = kestrune::RenderVersion::listText(list.versions);
    const kestrune::RenderVersion::List again = kestrune::RenderVersion::parseList(first);
    if (again.damaged || kestrune::RenderVersion::listText(again.versions) != first) std::abort();
}

void foldersFile(const QByteArray& bytes) {
    const std::optional<kestrune::ProjectFolders::File> file = kestrune::ProjectFolders::File::decode(bytes);
    if (!file) return;
    const QByteArray first = file->encode();
    const std::optional<kestrune::ProjectFolders::File> again = kestrune::ProjectFolders::File::decode(first);
    if (!again || again->encode() != first) std::abort();
}

// next-version: what reads is a counter from 1 to the largest version number, written back as its digits
// it reads again; the number a new version gets from it and a version list lies above both.
void versionCounter(const QByteArray& bytes, const kestrune::RenderVersion::List& list) {
    using kestrune::RenderVersion;
    const std::int64_t stored = kestrune::VersionFiles::parseNextVersion(bytes);
    if (stored < 1 || stored > RenderVersion::maxNumber) std::abort();
    const QByteArray written = QByteArray::number(qlonglong(stored));
    if (kestrune::VersionFiles::parseNextVersion(written) != stored) std::abort();
    const std::int64_t next = kestrune::VersionFiles::nextNumber(stored, list.versions);
    if (next < stored || next > RenderVersion::maxNumber + 1) std::abort();
    for (const RenderVersion& v : list.versions)
        if (v.number && (*v.number < 1 || *v.number > RenderVersion::maxNumber || *v.number >= next)) std::abort();
}

// latest-edit.json: any bytes give the edit part of a key file; a key written for an edit that reads as JSON
// (the only edits rendered) gives that edit back and matches itself, whatever the quality text.
void latestEdit(const QByteArray& bytes) {
    namespace keys = kestrune::RenderKeys;
    const QByteArray edit = keys::editOfKeyFile(bytes);
    if (!bytes.startsWith(edit)) std::abort();
    try {
        kestrune::JSONReader::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const kestrune::DocumentError&) {
        return;
    }
    const QString odd = QString::fromUtf8(bytes.left(40));
    for (const QString& quality : {QStringLiteral("standard"), QStringLiteral("draft"), QStringLiteral("4k"), odd}) {
        const QByteArray key = keys::renderKey(bytes, quality);
        if (keys::editOfKeyFile(key) != bytes || !keys::keyFileMatches(key, key, bytes, quality)) std::abort();
        if (keys::editHash(key).size() != 16) std::abort();
    }
}

// A hand-off's manifest.json as the share program writes what the app read: it reads back the same.
void handOffManifest(const QByteArray& bytes) {
    const std::optional<kestrune::ShareInbox::Manifest> manifest = kestrune::ShareInbox::Manifest::decode(bytes);
    if (!manifest) return;
    const QByteArray written = kestrune::ShareHandOff::encodeManifest(*manifest);
    const std::optional<kestrune::ShareInbox::Manifest> again = kestrune::ShareInbox::Manifest::decode(written);
    if (!again || *again != *manifest || kestrune::ShareHandOff::encodeManifest(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    projectFile(text);
    versionList(text);
    foldersFile(bytes);
    latestEdit(bytes);
    handOffManifest(bytes);
    // The counter beside a version list: the first line, and the rest as the list.
    const qsizetype line = bytes.indexOf('\n');
    const QByteArray counter = line < 0 ? bytes : bytes.left(line);
    const QByteArray rest = line < 0 ? QByteArray() : bytes.mid(line + 1);
    versionCounter(counter, kestrune::RenderVersion::parseList(std::string_view(rest.constData(), std::size_t(rest.size()))));
    return 0;
}
