/*
 * Carries out the two My Style tools and returns their answers as JSON content blocks. The
 * coroutines hand the work to the thread pool, where run picks the tool by name: listing writes
 * the ids out, while watch probes the video, grabs stills at the planned times, joins them into
 * one JPEG sheet and adds the words from transcript. A transcript is kept in the folder's cache,
 * so the slow recognition is normally done once per sample. Failures travel back to the awaiting
 * caller as the exception first thrown.
 */
#include "Kestrune/mystyle/MyStyleTools.h"

#include "Kestrune/mystyle/MyStyleCount.h"
#include "KestruneCore/analysis/ContactSheet.h"
#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/MediaProbe.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrune {

namespace {

constexpr int sheetColumns = 5;
constexpr int sheetCellWidth = 220;
constexpr int stillSide = 360;
constexpr double sheetQuality = 0.7;
constexpr std::size_t maxStills = 20;

// Returned but never written to the cache, so the next watch of the sample tries again.
const QString unreadable = QStringLiteral("(the words could not be read on this computer)");

QJsonObject textBlock(const QString& text) {
    return QJsonObject{{"type", "text"}, {"text", text}};
}

/// A cache file holds one JSON string.
std::optional<QString> readCache(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson('[' + file.readAll() + ']');
    // Anything but exactly one string counts as no cache; transcript then recognises the words
    // afresh and writes the file anew.
    if (!document.isArray() || document.array().size() != 1 || !document.array().first().isString())
        return std::nullopt;
    return document.array().first().toString();
}

void writeCache(const QString& path, const QString& text) {
    QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // QJsonDocument writes only arrays and objects at the top level, hence the detour. The text hi
    // becomes the 6 bytes ["hi"], and mid(1, 4) leaves "hi" with its quotes. Compact output
    // matters, as the cut expects the brackets to be the first and last bytes.
    json = json.mid(1, json.size() - 2);  // the string without the array around it
    QSaveFile file(path);
    // QSaveFile replaces the old file only on commit, so a short write leaves the earlier cache as
    // it was. A failure goes unreported and costs another recognition next time.
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size()) file.commit();
}

QJsonArray watch(const MyStyleFolder& folder, const QString& id, const QString& path) {
    const double duration = MediaProbe::probe(path.toStdString()).duration;
    std::vector<FrameGenerator::Image> stills;
    for (double t : MyStyleTools::stillTimes(duration)) {
        try {
            // The still keeps its planned time t as its label, even when grabTime moves the grab a
            // little earlier.
            stills.push_back(
                {t, Frames::frame(path.toStdString(), MyStyleTools::grabTime(t, duration), stillSide)});
        } catch (const std::exception&) {
            // A still that can't be taken is left out.
        }
    }
    QJsonArray blocks;
    if (const std::optional<Bitmap> sheet = ContactSheet::make(stills, sheetColumns, sheetCellWidth)) {
        const std::vector<std::uint8_t> jpeg = ImageFile::encodeJPEG(*sheet, sheetQuality);
        const QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
        blocks.append(QJsonObject{
            {"type", "image"}, {"mimeType", "image/jpeg"}, {"data", QString::fromLatin1(bytes.toBase64())}});
    }
    const QString words = MyStyleTools::transcript(folder, MyStyleFolder::lastComponent(id), path);
    // The count is of the stills really taken, not of those planned. The length is shown as at
    // least 0.2 s, so a clip of 0.1 s reads "0.2 s".
    blocks.append(textBlock(id + QStringLiteral(", ") + QString::number(std::max(duration, 0.2), 'f', 1) +
                            QStringLiteral(" s, ") + QString::number(stills.size()) +
                            QStringLiteral(" stills. The video file stayed on this computer.\n") + words));
    return blocks;
}

}  // namespace

namespace MyStyleTools {

QJsonArray run(const MyStyleFolder& folder, const QString& name, const QJsonObject& arguments) {
    if (name == QLatin1String("list_my_style_videos"))
        return QJsonArray{textBlock(listing(folder.samples()))};
    if (name == QLatin1String("watch_my_style_video")) {
        const QJsonValue id = arguments.value(QLatin1String("id"));
        if (id.isString()) {
            if (const std::optional<QString> path = folder.url(id.toString()))
                return watch(folder, id.toString(), *path);
        }
    }
    // Reached by an unknown name, an id that is missing or not a string, and an id the folder has
    // no path for.
    throw MyStyleFolder::Failure();
}

QString listing(const std::vector<MyStyleFolder::Sample>& samples) {
    if (samples.empty()) return QStringLiteral("No videos in My Style yet.");
    QStringList ids;
    for (const MyStyleFolder::Sample& sample : samples) ids.append(sample.id);
    return QString::number(samples.size()) + QStringLiteral(" videos:\n") + ids.join(QLatin1Char('\n')) +
           QLatin1Char('\n') + MyStyleCount::advice() +
           QStringLiteral("\nWatch every id with watch_my_style_video before you write the profile.");
}

std::vector<double> stillTimes(double duration) {
    std::vector<double> times;
    // Written as !(duration > 0) so that NaN is turned away too; a plain duration <= 0 would let
    // it through.
    if (!(duration > 0) || !std::isfinite(duration)) return times;
    const double start = std::min(duration * 0.5, 0.1);
    // Up to 5.6 s the fixed 0.35 s step rules: a 2 s video gets 0.1, 0.45, 0.8, 1.15, 1.5 and
    // 1.85. Longer ones are cut in sixteenths: 8 s gives a step of 0.5 and 16 stills, from 0.1 to
    // 7.6.
    const double step = std::max(0.35, duration * 0.0625);
    for (std::size_t k = 0; k < maxStills; ++k) {
        const double t = start + double(k) * step;
        if (!(t < duration)) break;
        times.push_back(t);
    }
    return times;
}

double grabTime(double t, double duration) {
    // Keeps the grab off the very end of the video. At 0.47 s long, the still planned for 0.45 is
    // grabbed at 0.42.
    return std::min(t, std::max(duration, 0.2) - 0.05);
}

QString transcript(const MyStyleFolder& folder, const QString& fileName, const QString& path) {
    const QString cache = folder.transcriptCache(fileName);
    if (std::optional<QString> cached = readCache(cache)) return *cached;
    MonoAudio audio;
    try {
        audio = AudioDecoder::decode(path.toStdString(), 16000);
    } catch (const std::exception&) {
        return unreadable;
    }
    // A private folder of its own, gone with everything in it whatever happens below.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return unreadable;
    const QString wav = scratch.filePath(QStringLiteral("mystyle-") +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                         QStringLiteral(".wav"));
    QString text;
    try {
        writeWAV(audio, 0, std::nullopt, wav.toStdString());
        audio = MonoAudio();  // the samples are on disk now
        text = QString::fromStdString(Transcriber::transcribe(wav.toStdString(), "en-US").text()).trimmed();
    } catch (const std::exception&) {
        return unreadable;
    }
    writeCache(cache, text);
    return text.isEmpty() ? QStringLiteral("(no words heard)") : text;
}

}  // namespace MyStyleTools

// The parameters are taken by value because a coroutine may outlive the caller's arguments while
// it is suspended.
QCoro::Task<QJsonArray> runMyStyleToolIn(MyStyleFolder folder, QString name, QJsonObject arguments) {
    struct Outcome {
        QJsonArray blocks;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([folder = std::move(folder), name, arguments] {
        Outcome outcome;
        try {
            outcome.blocks = MyStyleTools::run(folder, name, arguments);
        } catch (...) {
            // Carried as a value because QtConcurrent replaces an exception not derived from
            // QException with QUnhandledException, and the caller would lose the type, such as
            // MyStyleFolder::Failure.
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return outcome.blocks;
}

QCoro::Task<QJsonArray> runMyStyleTool(QString name, QJsonObject arguments) {
    MyStyleFolder folder;
    QCoro::Task<QJsonArray> work = runMyStyleToolIn(std::move(folder), std::move(name), std::move(arguments));
    co_return co_await work;
}

}  // namespace kestrune
