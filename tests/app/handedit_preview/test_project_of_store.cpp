// What the hand editor reads of an open project: its name, clips with their files, creation date and analysis,
// and the document built from it addresses the project's own media files.
#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/app/ProjectFixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::testing {
namespace {

// The inner block closes the store and the defaults before the root is reset and the temporary
// folder is removed.
TEST(HandEditProjectOfStore, TakesTheStoresClipsDateAndAnalysis) {
    QTemporaryDir dir;
    setProjectsRootForTesting(dir.filePath("projects"));
    {
        UserDefaults defaults(dir.filePath("defaults.json"));
        ProjectFixture::Content content;
        content.versions = 0;
        ASSERT_TRUE(ProjectFixture::make("p1700000000", content));
        ProjectStore store(QStringLiteral("p1700000000"));
        const HandEditProject project = HandEditProject::of(store);
        EXPECT_EQ(project.name, "p1700000000");
        // The sizes must match before the loop indexes both lists. The loop then also fixes the
        // order of the clips, not just their presence.
        ASSERT_EQ(project.clips.size(), static_cast<size_t>(store.clips().size()));
        for (int i = 0; i < store.clips().size(); ++i) {
            EXPECT_EQ(project.clips[i].id, store.clips()[i].id.toStdString());
            EXPECT_EQ(project.clips[i].file, store.clips()[i].file.toStdString());
        }
        // The date is compared as ISO text in UTC, so the result does not depend on the time zone
        // of the machine.
        EXPECT_EQ(project.created, store.created().toUTC().toString(Qt::ISODate).toStdString());
        // Stops the test on null, since the next line reads through the pointer.
        ASSERT_NE(project.clipAnalysis("clip-1"), nullptr);
        EXPECT_EQ(project.clipAnalysis("clip-1")->duration, 2);

        const nlohmann::json edit = {{"pieces", {{{"clip", "clip-1"}, {"in", 0}, {"out", 1.5}}}}};
        const nlohmann::json document = HandEdit::buildEditorDocument(edit, project);
        EXPECT_EQ(document["slides"][0]["layers"][0]["src"], "kestrune-media://p1700000000/media/clip-1.mp4");
        // The analysed 2 seconds become 2000 ms, the full length of the clip and not the 1.5 s the
        // piece uses.
        EXPECT_EQ(document["slides"][0]["layers"][0]["videoDurationMs"], 2000);
        // The edit uses one clip, yet the project's three files are listed; the last of them is
        // the picture.
        EXPECT_EQ(document["uploadedAssets"].size(), 3u);
        EXPECT_EQ(document["uploadedAssets"][2]["mimeType"], "image/jpeg");
    }
    setProjectsRootForTesting({});
}

}  // namespace
}  // namespace kestrune::testing
