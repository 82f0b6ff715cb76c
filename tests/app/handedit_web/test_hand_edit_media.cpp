// The project media scheme: which names are served (and from which file), and byte ranges as a page in the
// web engine receives them.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>

#include <filesystem>
#include <fstream>

#include "Kestrune/handedit/web/HandEditMedia.h"
#include "tests/app/handedit_web/HandEditTestSupport.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Builds a project on disk with its media, a proxy and an analysis. The paths are set from one
// another, so dir, project and media must stay in this order.
struct MediaFolder {
    QTemporaryDir dir;
    std::filesystem::path project = std::filesystem::path(dir.path().toStdString()) / "Beach";
    std::filesystem::path media = project / "media";

    MediaFolder() {
        // The sizes differ from file to file, and the 10000 bytes of this one are the total that
        // the range cases count with.
        writeFile(media / "clip.mp4", countingBytes(10000));
        writeFile(media / "hdr.mov", countingBytes(100));
        writeFile(media / "hdr2.mov", countingBytes(100));
        writeFile(media / ".DS_Store", "x");
        writeFile(project / "renders" / "proxies" / "hdr.mp4", countingBytes(50));
        writeFile(project / "edit.json", "{}");
        writeFile(std::filesystem::path(dir.path().toStdString()) / "outside.mp4", "secret");
        // The link sits in the media folder under a plain name but leads outside it, so checking
        // the name alone would not be enough.
        std::filesystem::create_symlink(std::filesystem::path(dir.path().toStdString()) / "outside.mp4",
                                        media / "link.mp4");
        // Three clips for three outcomes: an HDR clip whose proxy exists, one whose proxy file is
        // missing, and an SDR clip that names an existing proxy. Only the first is to be served
        // from its proxy.
        QJsonObject hdr{{"source", "hdr.mov"}, {"media", QJsonObject{{"hdr", true}}}, {"proxy", "renders/proxies/hdr.mp4"}};
        QJsonObject missingProxy{{"source", "hdr2.mov"}, {"media", QJsonObject{{"hdr", true}}}, {"proxy", "renders/none.mp4"}};
        QJsonObject sdr{{"source", "clip.mp4"}, {"media", QJsonObject{{"hdr", false}}}, {"proxy", "renders/proxies/hdr.mp4"}};
        writeFile(project / "analysis.json",
                  QJsonDocument(QJsonObject{{"clips", QJsonArray{sdr, hdr, missingProxy}}}).toJson());
    }
};

}  // namespace

// Each address is resolved directly, without a web engine. The type follows the file really
// served: hdr.mov gives video/mp4 through its proxy, while hdr2.mov falls back to itself and stays
// video/quicktime.
TEST(HandEditMedia, ServesPlainNamesOfTheFolderAndTheProxiesOfHdrClips) {
    MediaFolder folder;
    HandEditMedia media(folder.media);
    struct Case {
        const char* url;
        // Empty means the address must be refused, and the type is then not looked at.
        std::optional<std::filesystem::path> file;
        const char* mime;
    };
    const auto m = folder.media;
    for (const Case& c : {
             Case{"kestrune-media://Beach/media/clip.mp4", m / "clip.mp4", "video/mp4"},
             // Only the last component names the file: host and folders play no part.
             Case{"kestrune-media://Other/x/y/clip.mp4", m / "clip.mp4", "video/mp4"},
             Case{"kestrune-media://Beach/media/hdr.mov", folder.project / "renders/proxies/hdr.mp4", "video/mp4"},
             Case{"kestrune-media://Beach/media/hdr2.mov", m / "hdr2.mov", "video/quicktime"},
             Case{"kestrune-media://Beach/media/.DS_Store", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/..%2Foutside.mp4", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/a%2Fclip.mp4", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/link.mp4", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/missing.mp4", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/", std::nullopt, ""},
             Case{"kestrune-media://Beach/media/clip%00.mp4", std::nullopt, ""},
         }) {
        const auto served = media.find(QUrl(c.url));
        // Stops on a mismatch, so the lines below only open a result that is there.
        ASSERT_EQ(served.has_value(), c.file.has_value()) << c.url;
        if (!served) continue;
        EXPECT_EQ(served->file, *c.file) << c.url;
        EXPECT_EQ(served->mime, QByteArray(c.mime)) << c.url;
    }
    // A proxy named outside the project is passed over.
    writeFile(folder.project / "analysis.json",
              R"({"clips":[{"source":"hdr.mov","media":{"hdr":true},"proxy":"../outside.mp4"}]})");
    // The same object gave the proxy a moment ago, so the analysis must be read anew once it has
    // changed. Refusing the proxy still leaves the clip itself to be served.
    EXPECT_EQ(media.find(QUrl("kestrune-media://Beach/media/hdr.mov"))->file, m / "hdr.mov");
    // A pipe an outside tool put in the analysis's place is not read (it blocked the page's request for good).
    std::filesystem::remove(folder.project / "analysis.json");
    ASSERT_EQ(::mkfifo((folder.project / "analysis.json").c_str(), 0600), 0);
    // Opening a pipe that has no writer would wait without end, so the test passing at all is part
    // of the check.
    EXPECT_EQ(media.find(QUrl("kestrune-media://Beach/media/hdr.mov"))->file, m / "hdr.mov");
    // The look instance's folder has no analysis beside it: no proxies.
    HandEditMedia look(folder.project / "renders" / "look" / "media");
    EXPECT_FALSE(look.proxyFile("hdr.mov"));
}

// Here the requests go through the engine, so the checks cover what a page's script receives and
// not just what the handler sends.
TEST(HandEditMedia, RangesReachThePageAsPartialAnswers) {
    MediaFolder folder;
    // 20 MiB is 20971520 bytes, the total in its case below. It shows that a small range of a
    // large file arrives as just 1024 bytes.
    writeFile(folder.media / "big.mp4", QByteArray(20 * 1024 * 1024, 'b'));
    PageOnScheme page;
    HandEditMedia media(folder.media);
    // Has to be installed on the page's own profile before the page makes its first request.
    page.profile.installUrlSchemeHandler(HandEditMedia::mediaScheme, &media);
    ASSERT_TRUE(page.load());
    struct Case {
        const char* file;
        const char* range;
        int status;  // 0: the request fails
        const char* contentRange;
        int length;
        int firstByte;
    };
    // An open range runs to the last byte, 9999, and an end past it is cut back, so 9990-20000
    // gives 10 bytes. The form -500 means the last 500, starting at 10000 - 500 = 9500, where the
    // byte is 9500 % 251 = 213. A start at 10000 is one past the end and fails. A unit other than
    // bytes is ignored and the whole file comes with 200.
    for (const Case& c : {
             Case{"clip.mp4", "bytes=0-1", 206, "bytes 0-1/10000", 2, 0},
             Case{"clip.mp4", "bytes=500-", 206, "bytes 500-9999/10000", 9500, 500 % 251},
             Case{"clip.mp4", "bytes=9990-20000", 206, "bytes 9990-9999/10000", 10, 9990 % 251},
             Case{"clip.mp4", "bytes=-500", 206, "bytes 9500-9999/10000", 500, 9500 % 251},
             Case{"clip.mp4", "bytes=10000-", 0, "", 0, 0},
             Case{"clip.mp4", "", 200, "", 10000, 0},
             Case{"clip.mp4", "items=0-5", 200, "", 10000, 0},
             Case{"big.mp4", "bytes=0-1023", 206, "bytes 0-1023/20971520", 1024, 'b'},
             Case{"missing.mp4", "", 0, "", 0, 0},
             Case{".DS_Store", "", 0, "", 0, 0},
         }) {
        const PageOnScheme::Reply r = page.get(QString("kestrune-media://Beach/media/") + c.file, c.range);
        SCOPED_TRACE(std::string(c.file) + " " + c.range);
        EXPECT_EQ(r.status, c.status);
        // A failed request leaves nothing but its status to compare.
        if (!c.status) continue;
        EXPECT_EQ(r.contentRange, c.contentRange);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.firstByte, c.firstByte);
        EXPECT_EQ(r.type, "video/mp4");
    }
}
