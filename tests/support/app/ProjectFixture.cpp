/*
 * Fills a project with playable media and matching records by running the ffmpeg command and the
 * app's own storage code. One method turns a kind, a path and a length into a file; the other
 * saves the project, puts files in its media folder that way, adds analysis records and last
 * writes the renders with their version list. The analysis step reads the media folder, so the
 * files must be on disk before it. The first media file that fails ends the work with false, and
 * what was made until then stays on disk.
 */
#include "tests/support/app/ProjectFixture.h"

#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

namespace kestrune::testing {

bool ProjectFixture::generate(const QString& kind, const QString& path, double seconds) {
    // QString::number gives the short form ffmpeg's filters take: 2 becomes "2" and 0.5 becomes
    // "0.5".
    const QString length = QString::number(seconds);
    QStringList args = {"-y", "-hide_banner", "-loglevel", "error"};
    if (kind == "portrait" || kind == "landscape") {
        const QString size = kind == "portrait" ? "180x320" : "320x180";
        // Picture and tone are two separate inputs, and -shortest ends the file with the shorter
        // of them.
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size, length) << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(length)
             << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-pix_fmt"
             << "yuv420p"
             << "-c:a"
             << "aac"
             << "-shortest" << path;
    } else if (kind == "hdr") {
        // 10-bit HEVC tagged PQ and BT.2020 (as a phone records HDR), with a tone.
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("testsrc2=size=320x180:rate=25:duration=%1").arg(length) << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(length)
             << "-c:v"
             << "libx265"
             << "-preset"
             << "ultrafast"
             << "-x265-params"
             << "log-level=error"
             << "-tag:v"
             << "hvc1"
             << "-pix_fmt"
             << "yuv420p10le"
             << "-color_trc"
             << "smpte2084"
             << "-color_primaries"
             << "bt2020"
             << "-colorspace"
             << "bt2020nc"
             << "-c:a"
             << "aac"
             << "-shortest" << path;
    } else if (kind == "photo") {
        // The test source has no duration here, so it is endless; stopping after one frame is what
        // lets ffmpeg finish. `seconds` has no effect on a photo.
        args << "-f"
             << "lavfi"
             << "-i"
             << "testsrc=size=640x480"
             << "-frames:v"
             << "1" << path;
    } else if (kind == "tone") {
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=660:sample_rate=48000:duration=%1").arg(length)
             << "-c:a"
             << "aac" << path;
    } else {
        // An unknown kind returns before a process is started, and prints nothing.
        return false;
    }
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished is also false when ffmpeg couldn't be started, so a machine without it ends
    // up here too. The file check comes on top of the exit code.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !QFileInfo(path).isFile()) {
        QTextStream(stderr) << "fixture: ffmpeg couldn't make " << path << ": "
                            << ffmpeg.readAllStandardError() << "\n";
        return false;
    }
    return true;
}

bool ProjectFixture::make(const QString& name, const Content& content) {
    ProjectStore store(name);
    store.setTitle(content.title);
    store.save();
    const QDir media(store.mediaDir());
    QStringList files;
    // Names count from 1: two clips give clip-1.mp4 and clip-2.mp4, and 0 gives none.
    for (int i = 1; i <= content.clips; ++i) {
        const QString path = media.filePath(QStringLiteral("clip-%1.mp4").arg(i));
        if (!generate("portrait", path, 2)) return false;
        files << path;
    }
    if (content.photo) {
        const QString path = media.filePath(QStringLiteral("photo-1.jpg"));
        if (!generate("photo", path)) return false;
        files << path;
    }
    if (content.sound) {
        const QString path = media.filePath(QStringLiteral("voice-1.m4a"));
        if (!generate("tone", path)) return false;
        files << path;
    }
    if (content.analysed) {
        // `store` was opened before the media files existed, so a second one supplies the clips
        // and the ids their records need.
        ProjectStore loaded(name);  // reads the media folder
        for (const ImportedClip& clip : loaded.clips()) {
            ClipAnalysis record;
            record.id = clip.id.toStdString();
            record.source = QFileInfo(clip.file).fileName().toStdString();
            if (clip.kind() != MediaKind::video) record.kind = clip.kind();
            // The 2 repeats the length the clips and the tone are generated with; change them
            // together.
            record.duration = clip.kind() == MediaKind::photo ? 0 : 2;
            loaded.addAnalysis(record);
        }
    }
    if (content.versions > 0) {
        const QString renders = VersionFiles::rendersDir(store.dir());
        QDir().mkpath(renders);
        std::vector<RenderVersion> versions;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Counting down puts the newest version first in the list. With 3 versions, number 3 is
        // dated now, number 2 is 3600 s older and number 1 is 7200 s older; file name and creation
        // time use the same offset.
        for (int n = content.versions; n >= 1; --n) {
            RenderVersion v;
            v.file =
                QStringLiteral("edit-%1.mp4").arg(now.toSecsSinceEpoch() - (content.versions - n) * 3600);
            if (!generate("portrait", QDir(renders).filePath(v.file), 2)) return false;
            v.created = now.addSecs(-(content.versions - n) * 3600);
            v.seconds = 2;
            v.editHash = QStringLiteral("fixture-%1").arg(n);
            v.number = n;
            v.quality = QStringLiteral("standard");
            if (n == content.versions && content.label) v.label = content.label;
            if (n == content.versions)
                v.summary = QStringLiteral("Opens on the waves, cuts to Mia laughing, ends on the sunset.");
            versions.push_back(v);
        }
        if (!VersionFiles::writeVersions(versions, renders)) return false;
        // The next number is one past the highest used, so 3 versions leave 4 for the next render.
        VersionFiles::writeNextVersion(content.versions + 1, renders);
    }
    return true;
}

}  // namespace kestrune::testing
