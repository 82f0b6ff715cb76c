/*
 * Copies what a hand edit needs out of the project store into plain values, turning Qt strings
 * into standard strings and paths.
 */
#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/ISODate.h"

namespace kestrune {

HandEditProject HandEditProject::of(const ProjectStore& store) {
    HandEditProject project;
    project.name = store.name().toStdString();
    for (const ImportedClip& clip : store.clips())
        project.clips.push_back({clip.id.toStdString(), std::filesystem::path(clip.file.toStdString())});
    // An invalid creation date is skipped, leaving `created` as a new `HandEditProject` has it.
    if (store.created().isValid())
        project.created = ISODate::format(ISODate::Clock::time_point(
            std::chrono::milliseconds(store.created().toMSecsSinceEpoch())));
    project.analysis = store.analysis().clips;
    return project;
}

}  // namespace kestrune
