// The tools that look at single clips: frames, the words of a stretch, on-screen text, contact sheets and
// best frames.

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/RunDetached.h"

#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/analysis/BestFrame.h"
#include "KestruneCore/analysis/ContactSheet.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/PictureEngines.h"
#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace kestrune {

namespace {

// Caps the times `getFrames` decodes in one call; later times are dropped without an error.
constexpr int maxFrames = 8;
constexpr int sheetColumns = 5;
constexpr int sheetCellWidth = 240;
constexpr int sheetFrameSide = 360;
// With the default spacing a sheet gets at most 20 frames, so this cap matters only when the
// caller asks for a smaller `every`.
constexpr std::size_t sheetMaxFrames = 30;
// Limits the word boxes `bestFrame` lists; words past the cap are left out of its answer, though
// the picture still shows them.
constexpr std::size_t maxWords = 120;

int frameSize(const ToolArguments& args) {
    // A missing size gives 512, 64 becomes 128 and 4000 becomes 1024. The clamp runs on `long
    // long`, so a huge number is cut down before it is narrowed to `int`.
    return int(std::clamp<long long>(args.wholeNumber("size").value_or(512), 128, 1024));
}

/// A time inside the clip: from 0 to the clip's last frame, whatever the AI asked for.
double clampToClip(double t, double duration) {
    // In a 10 s clip 12 becomes 9.95 and -1 becomes 0. The inner `max` keeps the upper bound from
    // falling below 0 for clips shorter than 0.05 s, since `std::clamp` needs its bounds in order.
    return std::clamp(t, 0.0, std::max(0.0, duration - 0.05));
}

}  // namespace

// Answers with one image block per frame found and a closing text block. `clip` is a reference
// that is read again after an await, so the caller must keep it alive until the task ends; the
// store is read only before the first await, through the copied record.
QCoro::Task<QJsonArray> DeviceTools::getFrames(ProjectStore& store, const QString& clip,
                                               const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    const int size = frameSize(args);
    if (record.isPhoto()) {
        // The lambda owns copies of the path and size, so the pool thread touches neither the
        // store nor this coroutine's arguments.
        auto work = [file = record.file, size] { return PhotoLoader::thumbnail(file, size); };
        std::optional<Bitmap> photo = co_await runDetached(work);
        if (!photo) throw ToolError(QStringLiteral("can't read photo ") + clip);
        co_return QJsonArray{imageBlock(*photo),
                             textBlock(QStringLiteral("photo %1, %2×%3 (the whole photo; times don't apply)")
                                           .arg(clip)
                                           .arg(record.width)
                                           .arg(record.height))};
    }
    if (record.isAudio())
        throw ToolError(clip + QStringLiteral(" is audio; it has no frames (use its transcript)"));

    std::vector<double> times = args.numbers("times").value_or(std::vector<double>{});
    // Cutting comes before clamping: of nine times the first eight stay, even if some of them then
    // clamp to the same moment.
    if (times.size() > maxFrames) times.resize(maxFrames);
    // Clamping can create duplicates: 12 and 15 in a 10 s clip both become 9.95. The `used` marks
    // below deal with these.
    for (double& t : times) t = clampToClip(t, record.duration);

    struct Grab {
        double t;
        Bitmap picture;
    };
    auto work2 = [file = record.file, times, size, rotation = record.rotation] {
        // One decoder walks the clip once for all the times; each frame is then given in the order asked.
        std::vector<Grab> out;
        std::vector<FrameGenerator::Image> images;
        if (times.empty()) return out;
        try {
            // Frames on the way that nothing refers to are left undecoded: a clip with few key frames
            // would otherwise be decoded frame by frame up to the last time asked.
            FrameGenerator::Options options;
            options.tolerance = 1.0 / 60;
            options.maxSize = size;
            options.rotation = rotation;
            options.skipUnseen = true;
            FrameGenerator generator(file, options);
            images = generator.images(times);
        } catch (const std::exception&) {
            return out;
        }
        // Each image is handed out once, so two equal times take two separate images; if the
        // generator gave only one for them, the second time is left out.
        std::vector<bool> used(images.size(), false);
        for (double t : times) {
            // A time without a frame is left out.
            for (std::size_t i = 0; i < images.size(); ++i) {
                // The comparison of doubles is exact, so it relies on the generator returning the
                // time it was asked for, not the decoded frame's own time stamp. A rounded time
                // would match nothing.
                if (used[i] || images[i].time != t) continue;
                used[i] = true;
                out.push_back({t, images[i].bitmap});
                break;
            }
        }
        return out;
    };
    const std::vector<Grab> grabs = co_await runDetached(work2);
    QJsonArray blocks;
    QStringList stamps;
    for (const Grab& grab : grabs) {
        blocks.append(imageBlock(grab.picture));
        // Stamps are added together with their picture, so the list has the order of the image
        // blocks and names only times that produced a frame.
        stamps.append(fixed(grab.t, 2));
    }
    blocks.append(
        textBlock(QStringLiteral("frames at ") + stamps.join(QStringLiteral(", ")) + QStringLiteral(" s")));
    co_return blocks;
}

// Writes the stretch to a temporary WAV file on the pool and returns the words the transcriber
// hears, headed by the clip and the range really used.
QCoro::Task<QJsonArray> DeviceTools::transcribeRange(ProjectStore& store, const QString& clip,
                                                     const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    // Missing numbers count as 0, so giving only `b` starts at the beginning, while giving only a
    // positive `a` is refused. The negated form also refuses NaN.
    if (!(args.number("a").value_or(0) < args.number("b").value_or(0)))
        throw ToolError(QStringLiteral("b must be after a"));
    // The stretch is cut to the clip before it is heard and before it is told back.
    const double a = std::clamp(args.number("a").value_or(0), 0.0, std::max(record.duration, 0.0));
    // The lower bound is the clamped `a`, which keeps the bounds in order. In a 10 s clip 8 to 12
    // becomes 8 to 10, while 12 to 15 becomes 10 to 10 and is refused by the next check.
    const double b = std::clamp(args.number("b").value_or(0), a, std::max(record.duration, 0.0));
    if (!(a < b))
        throw ToolError(QStringLiteral("the range lies outside ") + clip + QStringLiteral(", which lasts ") +
                        fixed(record.duration, 2) + QStringLiteral(" s"));

    auto work3 = [file = record.file, a, b] {
        // Only the stretch is decoded, cut to the sound there is: a range past the end hears what lies inside.
        constexpr double rate = 16000;
        // The span is given in samples: 2.5 s is sample 40000. The casts drop any fraction of a
        // sample.
        const MonoAudio audio = AudioDecoder::decodeSpan(file, rate, static_cast<std::int64_t>(a * rate),
                                                         static_cast<std::int64_t>(b * rate));
        // The folder and its WAV file are deleted when this object goes out of scope, so
        // transcription has to finish inside the lambda.
        QTemporaryDir folder;
        if (!folder.isValid()) throw std::runtime_error("couldn't make a temporary folder");
        const std::filesystem::path wav = folder.filePath(QStringLiteral("range.wav")).toStdString();
        writeWAV(audio, 0, std::nullopt, wav);
        return Transcriber::transcribe(wav, "en-US").text();
    };
    const std::string text = co_await runDetached(work3);
    co_return QJsonArray{textBlock(clip + QLatin1Char(' ') + shortDecimal(a) + QLatin1Char('-') +
                                   shortDecimal(b) + QStringLiteral(": ") + QString::fromStdString(text))};
}

// Reads the on-screen text of a single frame, decoded without a size limit, and returns the whole
// label as JSON text.
QCoro::Task<QJsonArray> DeviceTools::readText(ProjectStore& store, const QString& clip,
                                              const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    const double t = clampToClip(args.number("t").value_or(0), record.duration);
    auto work4 = [file = record.file, t, rotation = record.rotation]() -> std::optional<std::string> {
        Bitmap frame;
        // Only the decoding is guarded and turned into the tool's own error; a failure in the text
        // recognition below leaves the lambda as it is.
        try {
            frame = Frames::frame(file, t, std::nullopt, rotation);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const PictureEngines engines = PictureEngines::standard(true, false);
        const LabelFrame label = LabelReader::read(*engines.text, frame, 0, t, Frames::sharpness(frame));
        return JSONWriter::textOf(label);
    };
    const std::optional<std::string> json = co_await runDetached(work4);
    if (!json) throw ToolError(QStringLiteral("couldn't decode a frame at ") + shortDecimal(t));
    co_return QJsonArray{textBlock(QString::fromStdString(*json))};
}

// Samples the stretch at even steps and tiles the frames into one picture.
QCoro::Task<QJsonArray> DeviceTools::contactSheet(ProjectStore& store, const QString& clip,
                                                  const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    if (record.isAudio()) throw ToolError(clip + QStringLiteral(" is audio"));
    const double length = std::max(record.duration, 0.0);
    const double from = std::clamp(args.number("from").value_or(0), 0.0, length);
    // A `to` before `from` is raised to `from`, which leaves an empty stretch and therefore no
    // times.
    const double to = std::clamp(args.number("to").value_or(length), from, length);
    // The default is a twentieth of the stretch but at least 0.5 s: 60 s gives 3 s, and 6 s gives
    // 0.5 s instead of 0.3 s. The 0.25 floor also keeps the loop below moving forward when 0 or a
    // negative step is asked for.
    const double every =
        std::clamp(args.number("every").value_or(std::max((to - from) / 20, 0.5)), 0.25, std::max(length, 0.25));

    std::vector<double> times;
    // The first sample sits slightly inside the stretch. For 0 to 60 s every 3 s the times are
    // 0.1, 3.1 and so on to 57.1, 20 in all; every 1 s stops at the cap, with 29.1 as the last.
    for (double t = from + std::min(0.1, every / 2); t < to && times.size() < sheetMaxFrames; t += every)
        times.push_back(std::max(t, 0.0));

    struct Sheet {
        std::size_t count = 0;
        std::optional<Bitmap> picture;
    };
    auto work5 = [file = record.file, times, rotation = record.rotation, photo = record.isPhoto()] {
        std::vector<FrameGenerator::Image> frames;
        std::optional<Bitmap> still;
        // A photo is loaded once and the same picture is reused for each time.
        if (photo) still = PhotoLoader::thumbnail(file, sheetFrameSide);
        for (double t : times) {
            // A time whose frame fails is left out.
            try {
                if (photo) {
                    if (still) frames.push_back({t, *still});
                } else {
                    frames.push_back({t, Frames::frame(file, t, sheetFrameSide, rotation)});
                }
            } catch (const std::exception&) {
            }
        }
        // The count is of frames that were decoded, which can be lower than the number of times.
        return Sheet{frames.size(), ContactSheet::make(frames, sheetColumns, sheetCellWidth)};
    };
    Sheet sheet = co_await runDetached(work5);
    if (!sheet.picture) throw ToolError(QStringLiteral("couldn't make the sheet"));
    co_return QJsonArray{imageBlock(*sheet.picture, 0.72),
                         textBlock(clip + QStringLiteral(": ") + QString::number(sheet.count) +
                                   QStringLiteral(" frames every ") + fixed(every, 2) +
                                   QStringLiteral(" s from ") + fixed(from, 1) + QStringLiteral(" to ") +
                                   fixed(to, 1) + QStringLiteral(" (times stamped on each)"))};
}

// Picks one frame, or takes the photo itself, reads its text, and returns a reduced picture with
// word boxes measured on the larger one.
QCoro::Task<QJsonArray> DeviceTools::bestFrame(ProjectStore& store, const QString& clip,
                                               const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    if (record.isAudio()) throw ToolError(clip + QStringLiteral(" is audio"));

    struct Best {
        double t = 0;
        Bitmap picture;
        LabelFrame label;
    };
    // Both branches below either fill this or throw, so the code after them dereferences it
    // without a check.
    std::optional<Best> best;
    if (record.isPhoto()) {
        auto work6 = [file = record.file]() -> std::optional<Best> {
            // The text is read from this picture, so for a photo the boxes and the reported size
            // refer to the loaded copy, not necessarily to the file's full size.
            std::optional<Bitmap> photo = PhotoLoader::thumbnail(file, 4096);
            if (!photo) return std::nullopt;
            const PictureEngines engines = PictureEngines::standard(true, false);
            LabelFrame label = LabelReader::read(*engines.text, *photo, 0, 0, 0);
            return Best{0, std::move(*photo), std::move(label)};
        };
        best = co_await runDetached(work6);
        if (!best) throw ToolError(QStringLiteral("couldn't decode the frame at 0.0"));
    } else {
        const std::string goalText = args.string("for").value_or(QStringLiteral("sharp")).toStdString();
        // A missing or unknown goal falls back to `sharp` instead of failing.
        const BestFrame::Goal goal = BestFrame::goalFromRaw(goalText).value_or(BestFrame::Goal::sharp);
        const double a = std::max(args.number("a").value_or(0), 0.0);
        const double b = std::min(args.number("b").value_or(record.duration), record.duration);
        if (!(a < b)) throw ToolError(QStringLiteral("no frames between a and b"));
        // Keeps two failures apart: no `t` means the search found nothing, while `t` without
        // `best` means a time was found but the work on its frame failed.
        struct Search {
            std::optional<double> t;
            std::optional<Best> best;
        };
        auto work7 = [file = record.file, a, b, goal, rotation = record.rotation] {
            Search out;
            const std::optional<BestFrame::Result> found = BestFrame::find(file, a, b, goal, rotation);
            if (!found) return out;
            out.t = found->time;
            try {
                Bitmap frame = Frames::frame(file, found->time, std::nullopt, rotation);
                const PictureEngines engines = PictureEngines::standard(true, false);
                LabelFrame label = LabelReader::read(*engines.text, frame, 0, found->time, 0);
                out.best = Best{found->time, std::move(frame), std::move(label)};
            } catch (const std::exception&) {
            }
            return out;
        };
        const Search search = co_await runDetached(work7);
        if (!search.t) throw ToolError(QStringLiteral("no frames between a and b"));
        if (!search.best)
            throw ToolError(QStringLiteral("couldn't decode the frame at ") + shortDecimal(*search.t));
        best = search.best;
    }

    QJsonArray words;
    for (std::size_t i = 0; i < best->label.words.size() && i < maxWords; ++i) {
        const OCRWord& word = best->label.words[i];
        // The extremes start inverted so the first usable corner sets all four. Corners (10,20),
        // (50,22), (10,40) and (50,42) give the upright box 10, 20, 50, 42, which also encloses
        // slanted words.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const std::vector<double>* corner : {&word.tl, &word.tr, &word.bl, &word.br}) {
            if (corner->size() < 2) continue;
            x0 = std::min(x0, (*corner)[0]);
            x1 = std::max(x1, (*corner)[0]);
            y0 = std::min(y0, (*corner)[1]);
            y1 = std::max(y1, (*corner)[1]);
        }
        // Still inverted means no corner had two coordinates; the word is kept with a zero box so
        // the huge start values never reach the answer.
        if (x0 > x1) x0 = x1 = y0 = y1 = 0;
        words.append(QJsonArray{QString::fromStdString(word.w), x0, y0, x1, y1});
    }
    // `size` is that of the picture the boxes were measured on, not of the reduced image sent
    // along. If a picture 2048 wide is shown at 1024, a box edge at x 600 appears at 300.
    const QJsonObject answer{
        {"clip", clip},
        {"t", best->t},
        {"size", QJsonArray{best->picture.width, best->picture.height}},
        {"words", words},
        {"note",
         "boxes are [word, x0, y0, x1, y1] in still pixels; for highlights give words (and near) or a box"}};
    // The picture is moved out here, so this has to stay after `answer` has read its width and
    // height.
    auto work8 = [picture = std::move(best->picture)] { return PhotoLoader::downscaled(picture, 1024); };
    const Bitmap shown = co_await runDetached(work8);
    co_return QJsonArray{imageBlock(shown, 0.8),
                         textBlock(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)))};
}

}  // namespace kestrune
