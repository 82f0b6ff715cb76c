// The developer screen's edit row and the player of the latest render, on the real window: an edit written
// while the screen shows brings its row, Render again renders the unchanged edit anew, and Save copies
// the latest movie into the Videos folder.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"

#include <nlohmann/json.hpp>

using namespace kestrune;

namespace {

struct EditPlayerScreen : AppFixture {
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
    bool shown(const QString& name) const {
        QObject* sheet = findObject(name);
        return sheet && sheet->property("visible").toBool() && sheet->property("opened").toBool();
    }
};

TEST_F(EditPlayerScreen, TheEditRowOpensThePlayerThatRendersAgainAndSaves) {
    signedInBefore();
    kestrune::testing::ProjectFixture::Content content;
    content.title = QStringLiteral("Lisbon");
    content.clips = 1;
    content.photo = false;
    content.versions = 0;
    ASSERT_TRUE(kestrune::testing::ProjectFixture::make("p2001", content));
    const QString videos = dir.filePath("Videos/Kestro");
    PhotoLibrary::setFolderForTesting(videos);
    start({"-project", "p2001", "-dev"});
    ASSERT_EVENTUALLY(shown("developerSheet"));
    EXPECT_FALSE(find("developerEditSection")->isVisible());  // no edit yet

    // An edit written while the screen shows brings its row at once.
    ProjectStore& store = app->library().current();
    Exporter::shared().loadVersions(store);  // as the services do for the open video
    ASSERT_EQ(store.clips().size(), 1u);
    const std::string clip = store.clips().front().id.toStdString();
    ASSERT_TRUE(store.writeEdit(nlohmann::json{
        {"format", {{"fps", 25}, {"width", 180}, {"height", 320}}},
        {"pieces", nlohmann::json::array({{{"clip", clip}, {"in", 0}, {"out", 0.6}}, {{"clip", clip}, {"in", 1}, {"out", 1.5}}})}}));
    ASSERT_EVENTUALLY(find("developerEditSection")->isVisible());
    EXPECT_EQ(text("editRowTitle"), "1.1 s · 2 pieces");
    EXPECT_FALSE(find("editRowState")->isVisible());  // nothing rendered, nothing failed

    click("editRow");
    ASSERT_EVENTUALLY(find("editPlayer") && find("editPlayer")->isVisible());
    EXPECT_FALSE(find("editSave")->isEnabled());  // nothing to save yet
    EXPECT_FALSE(find("editPlayerFigures")->isVisible());
    click("editRenderAgain");
    ASSERT_TRUE(waitUntil([&] { return !Exporter::shared().latestFile().isEmpty() && !Exporter::shared().rendering(); },
                          std::chrono::seconds(90)));
    ASSERT_EVENTUALLY(find("editSave")->isEnabled());
    EXPECT_TRUE(text("editPlayerFigures").startsWith("1.1 s · ")) << text("editPlayerFigures").toStdString();
    const QString first = Exporter::shared().latestFile();

    // The unchanged edit renders again into a new movie.
    click("editRenderAgain");
    ASSERT_TRUE(waitUntil([&] { return Exporter::shared().latestFile() != first && !Exporter::shared().rendering(); },
                          std::chrono::seconds(90)));
    EXPECT_TRUE(QFile::exists(Exporter::shared().latestFile()));

    click("editSave");
    ASSERT_EVENTUALLY(text("editSaved") == "Saved to your Videos folder");
    EXPECT_EQ(QDir(videos).entryList({"*.mp4"}), QStringList{"Lisbon.mp4"});

    click("editPlayerBack");
    ASSERT_EVENTUALLY(find("editRowState") && find("editRowState")->isVisible());
    EXPECT_EQ(text("editRowState"), "Ready to watch");
    PhotoLibrary::setFolderForTesting({});
}

}  // namespace
