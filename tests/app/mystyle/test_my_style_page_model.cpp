// The My Style page's rules and the correction sheet's patches, on a store of a temporary directory whose
// messages to the server are recorded.
#include "Kestrune/mystyle/MyStyleCorrect.h"
#include "Kestrune/mystyle/MyStylePageModel.h"
#include "Kestrune/mystyle/MyStyleStore.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

namespace kestrune {
namespace {

// Drives the page model from both sides. Files dropped on the page go through the store into the
// sample folder and come back as the page's samples and hint, while corrections leave as patches
// for the server and do not change the card themselves. The last test takes MyStyleCorrect alone,
// from a card to the sheet's values and from those values to the patch of one row. Texts that are
// not valid JSON come out of this helper as an empty object.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Several names occur twice with different meanings: "pace" in the card is a text, while the outer
// "pace" holds the shot length and the trim. The same goes for "layout" and "type". The empty
// "sound" is there for the row that joins it to "music".
const char* profile = R"({"type":"myStyle","hasProfile":true,
  "card":{"pace":"quick cuts","captions":"bold pop","color":"warm","type":"heavy sans","layout":"full",
          "music":"lo-fi","sound":"","voice":"short lines","setAside":["intro","outro"],"unknown":["?","!"]},
  "captionBand":"middle","captionLook":"pop","layout":"speaker","soundWeight":"cuts","cameraLook":false,
  "musicOn":true,"zoomMode":"punch","pace":{"shot":1.4,"trim":"loose"}})";

struct MyStylePage : ::testing::Test {
    QTemporaryDir tmp;
    // Members are made in this order: the directory has to exist before the store takes its paths,
    // and the store before the page is built on it.
    MyStyleStore store{MyStyleFolder(tmp.filePath("MyStyle/samples")), MyStyleCache(tmp.filePath("MyStyle/profile.json"))};
    MyStylePageModel page{store};
    QList<QByteArray> sent;
    bool connected = true;
    void SetUp() override {
        // Returning false tells the store that the message was not sent; the test for a lost
        // connection switches this through connected.
        store.setServerSender([this](const QJsonObject& m) {
            if (!connected) return false;
            sent << compact(m);
            return true;
        });
    }
    // The files are made in "from", apart from the samples, so a drop has to bring them over. All
    // have the same content, which means a video is told from a picture by its name.
    QString file(const QString& name) {
        QFile f(tmp.filePath("from/" + name));
        QDir().mkpath(tmp.filePath("from"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
        return f.fileName();
    }
};

TEST_F(MyStylePage, TheHintAndSamplesFollowTheFolder) {
    page.reload();
    EXPECT_TRUE(page.samples().isEmpty());
    EXPECT_EQ(page.hint(), "Add at least 5 to start.");
    // A video and a picture dropped: only the video is added, without a word.
    page.addFiles({QUrl::fromLocalFile(file("a.mp4")), QUrl::fromLocalFile(file("b.jpg")), QUrl("https://x.test/c.mp4")});
    ASSERT_EQ(page.samples().size(), 1);
    // Three more make four samples, one short of the five at which the hint changes.
    for (int i = 0; i < 3; ++i) page.addFiles({QUrl::fromLocalFile(file(QString("v%1.mov").arg(i)))});
    EXPECT_EQ(page.samples().size(), 4);
    EXPECT_EQ(page.hint(), "Add at least 5 to start.");
    page.addFiles({QUrl::fromLocalFile(file("last.mp4"))});
    EXPECT_EQ(page.hint(), "You can start the read.");
    page.remove(page.samples().first().toMap()["id"].toString());
    EXPECT_EQ(page.samples().size(), 4);
}

TEST_F(MyStylePage, AFolderDeletedWhileThePageIsOpenIsMadeAgainByTheNextDrop) {
    page.addFiles({QUrl::fromLocalFile(file("a.mp4")), QUrl::fromLocalFile(file("b.mov"))});
    ASSERT_EQ(page.samples().size(), 2);
    ASSERT_TRUE(QDir(tmp.filePath("MyStyle/samples")).removeRecursively());
    // Removing a sample that is gone fails quietly; the list shows what is on disk.
    page.remove(page.samples().first().toMap()["id"].toString());
    EXPECT_TRUE(page.samples().isEmpty());
    EXPECT_EQ(page.hint(), "Add at least 5 to start.");
    page.addFiles({QUrl::fromLocalFile(file("c.mp4"))});
    ASSERT_EQ(page.samples().size(), 1);
    EXPECT_EQ(page.samples().first().toMap()["id"], "c.mp4");
}

TEST_F(MyStylePage, TheCardsRowsAndTheCorrectionsTheySend) {
    EXPECT_TRUE(page.rows().isEmpty());
    store.apply(json(profile));
    const QVariantList rows = page.rows();
    // The card has eight texts but seven rows, because music and sound share one.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[1].toMap()["row"], "captions");
    EXPECT_EQ(rows[5].toMap()["value"], "lo-fi ");  // music, one space, an empty sound
    EXPECT_EQ(page.setAside(), "Set aside: intro, outro");
    EXPECT_EQ(page.unknown(), "? !");
    EXPECT_EQ(page.captionBand(), "middle");

    page.chooseBand("higher");
    // An empty variant means no captions and sends captionsOff alone. Choosing a style sends
    // captionsOff as false along with it, so captions that were off come back on.
    page.chooseCaptions(QVariant());
    page.chooseCaptions("karaoke");
    page.saveCorrection("type", MyStyleCorrect::prefill(store.card()));  // an empty patch is not sent
    EXPECT_EQ(sent, (QList<QByteArray>{
                        R"({"patch":{"captionBand":"higher"},"type":"myStyleCorrection"})",
                        R"({"patch":{"captionsOff":true},"type":"myStyleCorrection"})",
                        R"({"patch":{"captions":"karaoke","captionsOff":false},"type":"myStyleCorrection"})"}));
    EXPECT_EQ(page.captionBand(), "middle");  // the card waits for the server's answer

    // From here the sender refuses, so neither call below adds to sent, which stays at three.
    connected = false;
    page.chooseBand("lower");
    page.forget();  // forgotten here even without a connection
    EXPECT_FALSE(page.hasCard());
    EXPECT_EQ(sent.size(), 3);
    EXPECT_FALSE(QFile::exists(tmp.filePath("MyStyle/profile.json")));
}

TEST_F(MyStylePage, CopyingPutsTheProcessOnTheClipboard) {
    EXPECT_FALSE(page.copied());
    page.copyProcess();
    // The second copy has to leave copied() true; a flag that merely toggled would be false again
    // here.
    page.copyProcess();
    EXPECT_TRUE(page.copied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page.processText());
    EXPECT_TRUE(page.processText().endsWith("15\u201320 is the expert read.")) << page.processText().toStdString();
}

TEST(MyStyleCorrectTest, PrefillAndPatchByRow) {
    // Without a card the sheet opens on fixed starting values, so every control has something to
    // show.
    const auto none = MyStyleCorrect::prefill(std::nullopt);
    EXPECT_EQ(none["shot"].toDouble(), 3.0);
    EXPECT_EQ(none["trim"], "tight");
    EXPECT_TRUE(none["camera"].toBool());
    EXPECT_EQ(none["layout"], "full");
    EXPECT_FALSE(none["music"].toBool());
    EXPECT_EQ(none["weight"], "light");

    const auto card = MyStyleCard::fromProfile(profile);
    ASSERT_TRUE(card);
    const QVariantMap v = MyStyleCorrect::prefill(card);
    EXPECT_EQ(v["zoom"], "punch");
    EXPECT_EQ(v["exposure"].toDouble(), 0.0);  // never from the card
    EXPECT_EQ(v["contrast"].toDouble(), 1.0);

    // Each case lays its changes over the values prefilled from the card and names the patch
    // expected for that row. In the "color" row, camera switched on sends cameraLook alone; with
    // the card's camera off, the patch also carries a grade, exposure -0.3 from the change and
    // contrast 1 from the prefill. "type" has nothing to correct and gives an empty patch, while
    // an emptied voice text is still sent as an empty sentenceShape.
    struct Case {
        const char* row;
        QVariantMap changes;
        const char* patch;
    } cases[] = {
        {"pace", {}, R"({"pace":{"shot":1.4,"trim":"loose"},"zoomMode":"punch"})"},
        {"color", {{"camera", true}}, R"({"cameraLook":true})"},
        {"color", {{"exposure", -0.3}}, R"({"cameraLook":false,"grade":{"contrast":1,"exposure":-0.3}})"},
        {"type", {}, "{}"},
        {"layout", {}, R"({"layout":"speaker"})"},
        {"music", {{"weight", "none"}}, R"({"musicOn":true,"soundWeight":"none"})"},
        {"voice", {{"voice", ""}}, R"({"voice":{"sentenceShape":""}})"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's changes out of the next.
        QVariantMap values = v;
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) values[it.key()] = it.value();
        EXPECT_EQ(compact(MyStyleCorrect::patch(c.row, values)), QByteArray(c.patch)) << c.row;
    }
    EXPECT_EQ(MyStyleCorrect::title("voice"), "Voice");
}

}  // namespace
}  // namespace kestrune
