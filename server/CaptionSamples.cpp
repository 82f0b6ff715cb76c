/*
 * Makes a short sample video for a caption style and keeps it as a file, so that later asks return
 * the path at once. clipFor first takes a lock that belongs to the style, then looks for the file,
 * and only when it is missing runs ffmpeg for the footage and the renderer for the captions. The
 * work happens in a temporary folder and the finished clip is moved into the lasting one. Failures
 * come back as an empty path, and the next ask tries again.
 */
#include "server/CaptionSamples.h"

// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/RenderOptions.h"
#include "KestruneCore/render/Renderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kestrune {

namespace {

// A colour of the style's colours as ffmpeg names it, or a fallback.
QString ffmpegColour(const QJsonObject& style, const char* key, const char* fallback) {
    // Only "#" and six hex digits are converted: "#39ff14" becomes "0x39ff14". A missing colour,
    // "#111" or "rgb(255, 236, 210)" gives the fallback.
    const QString text = style.value("colors").toObject().value(QLatin1String(key)).toString();
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-fA-F]{6})$"));
    const auto match = hex.match(text);
    return match.hasMatch() ? QStringLiteral("0x") + match.captured(1) : QString::fromLatin1(fallback);
}

}  // namespace

CaptionSamples::CaptionSamples(QString folder) : folder_(std::move(folder)) {}

// Works out the path without touching the disk. Other characters, dots and slashes included,
// become "_", so "a/b.c" gives "a_b_c.mp4" and the file stays directly in the folder.
QString CaptionSamples::fileFor(const QString& id) const {
    QString safe = id;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return QDir(folder_).filePath(safe + QStringLiteral(".mp4"));
}

QString CaptionSamples::clipFor(const QJsonObject& style) {
    const QString id = style.value("id").toString();
    if (id.isEmpty()) return {};
    // Two levels of lock: lock_ guards just the table and is let go before the style's own mutex
    // is taken, so a clip that takes long to make does not hold up other styles. The shared
    // pointer is copied out because the reference into the hash may go stale once another thread
    // inserts.
    std::shared_ptr<QMutex> one;
    {
        const QMutexLocker locker(&lock_);
        auto& slot = making_[id];
        if (!slot) slot = std::make_shared<QMutex>();
        one = slot;
    }
    const QMutexLocker making(one.get());
    const QString file = fileFor(id);
    // Checked under the style's lock, so whoever waited for another thread's work finds its file
    // here. An empty file counts as missing.
    if (QFileInfo(file).isFile() && QFileInfo(file).size() > 0) return file;

    // The temporary folder and what is left in it go away on every return, so a failed attempt
    // leaves no half-made clip behind.
    QTemporaryDir work;
    if (!work.isValid() || !QDir().mkpath(folder_)) return {};
    // The footage: a slow gradient between the style's two colours.
    const QString footage = work.filePath("footage.mp4");
    // Size, rate and length have to agree with the document below: 180x320 at 15 frames for 2
    // seconds, 30 frames in all. One end of the gradient is the active colour, for neon-pop
    // c0=0x39ff14; the other is the same for each style.
    const QString source = QStringLiteral("gradients=s=180x320:r=15:d=2:speed=0.03:c0=%1:c1=%2")
                               .arg(ffmpegColour(style, "active", "0xffc400"), QStringLiteral("0x202024"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", footage});
    // waitForFinished is false after 60 seconds and also when ffmpeg could not be started, so both
    // count as failure.
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) return {};

    EditDocument doc;
    doc.format = {180, 320, 15};
    // The clip's name is the key under which the renderer is given the footage file.
    doc.pieces.push_back({.clip = "footage", .in = 0, .out = 2});
    const bool upper = style.value("upper").toBool(false);
    const auto words = [upper](const char* text) {
        return upper ? QString::fromLatin1(text).toUpper().toStdString() : std::string(text);
    };
    // The two texts meet at one second, so the second word seems to join the first. An "upper"
    // style shows "THIS CHANGES".
    doc.texts.push_back({.lines = {words("This")}, .size = 20, .top = 200, .from = 0, .to = 1});
    doc.texts.push_back({.lines = {words("This changes")}, .size = 20, .top = 200, .from = 1, .to = 2});
    try {
        Renderer renderer(doc, {{"footage", footage.toStdString()}}, work.path().toStdString());
        const QString made = work.filePath("sample.mp4");
        RenderOptions options;
        options.audio = false;
        options.bitrate = 400'000;
        renderer.render(made.toStdString(), options);
        // QFile::rename does not replace an existing file, so an empty one left there has to go
        // first.
        QFile::remove(file);
        if (!QFile::rename(made, file) && !QFile::copy(made, file)) return {};
    } catch (const std::exception&) {
        return {};
    }
    return file;
}

}  // namespace kestrune
