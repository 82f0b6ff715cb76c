// The records of a project folder that outside tools may write besides the edit and the analysis
// (project.json, renders/versions.json and the projects root's folders.json), from arbitrary bytes: reading
// never crashes or hangs, whatever reads writes, reads back and writes again to the same bytes, and a
// version list keeps only movies' plain names.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrune/export/RenderVersion.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    projectFile(text);
    versionList(text);
    foldersFile(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return 0;
}
