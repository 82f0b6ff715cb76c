// The tools that hear: the edit as text with its cuts marked, and the beat grid of a clip.

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/RunDetached.h"

#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/analysis/BeatGrid.h"
#include "KestruneCore/analysis/Beats.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/render/Listen.h"
#include "KestruneCore/render/PieceBounds.h"

#include <QJsonDocument>
#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

// Seconds by which a word may overlap a join and still count as lying wholly on one side of it.
constexpr double cutSlack = 0.05;
constexpr std::size_t listedBeats = 160;
const QString cutMark = QStringLiteral("‖");

}  // namespace

// Writes the words as one running text with a mark at the cuts, then a line per join with up to
// three words on either side. Both lists must be in time order. With "one" 0.2–0.9, "two" 1.0–1.6,
// "three" 2.1–2.5 and a join at 2.0, the text is "one two ‖ three". A join after the start of the
// last word gets no mark in the running text, but it still has its line.
QString listenText(const std::vector<Word>& words, const std::vector<double>& joins) {
    QString running;
    std::size_t next = 0;
    for (const Word& word : words) {
        while (next < joins.size() && joins[next] <= word.a) {
            running += QLatin1Char(' ') + cutMark;
            ++next;
        }
        running += QLatin1Char(' ') + QString::fromStdString(word.w);
    }
    QStringList lines;
    for (double join : joins) {
        QStringList before, after;
        for (const Word& word : words)
            if (word.b <= join + cutSlack) before.append(QString::fromStdString(word.w));
        // Here the first three words are kept, while the list before the join is trimmed from its
        // front to keep the last three: the words nearest the cut.
        for (const Word& word : words)
            if (word.a >= join - cutSlack && after.size() < 3) after.append(QString::fromStdString(word.w));
        while (before.size() > 3) before.removeFirst();
        QString line = QStringLiteral("join at ") + fixed(join, 2) + QStringLiteral(" s: …") +
                       before.join(QLatin1Char(' ')) + QStringLiteral(" ‖ ") + after.join(QLatin1Char(' ')) +
                       QStringLiteral("…");
        for (const Word& word : words) {
            // For a join at 2.0, a word from 1.9 to 2.4 starts before 1.95 and ends after 2.05, so
            // it is in neither list above and is named here instead. One such word per join is
            // reported.
            if (word.a < join - cutSlack && word.b > join + cutSlack) {
                line += QStringLiteral(" (\"") + QString::fromStdString(word.w) +
                        QStringLiteral("\" runs across the cut: check it)");
                break;
            }
        }
        lines.append(line);
    }
    return QStringLiteral("Heard (‖ = a cut):") + running + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

// Pieces passed in the call win over the stored edit, so a cut can be heard before it is saved.
QCoro::Task<QJsonArray> DeviceTools::listen(ProjectStore& store, const ToolArguments& args) {
    EditDocument document;
    if (const std::optional<QList<QJsonObject>> pieces = args.objects("pieces")) {
        QJsonArray list;
        for (const QJsonObject& piece : *pieces) list.append(piece);
        // The pieces are wrapped as a whole document, so that they go through the same parser as
        // any edit.
        const QByteArray text = QJsonDocument(QJsonObject{{"pieces", list}}).toJson(QJsonDocument::Compact);
        document = EditDocument::parse(std::string_view(text.constData(), std::size_t(text.size())));
    } else if (store.hasEdit()) {
        document = store.loadEdit();
    } else {
        throw ToolError(QStringLiteral("there's no edit yet: pass pieces to listen to, or set_edit first"));
    }
    const double from = args.number("from").value_or(0);
    const std::optional<double> to = args.number("to");
    std::map<std::string, std::filesystem::path> media;
    const QMap<QString, QString> files = store.clipFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        media[it.key().toStdString()] = it.value().toStdString();

    // The work owns its document and file list and does not touch the store, which belongs to the
    // calling side.
    auto work = [document = std::move(document), media = std::move(media), from, to] {
        return Listen::listen(PieceBounds::fittedToMedia(document, media), media, from, to);
    };
    const Listen::Result heard = co_await runDetached(work);
    co_return QJsonArray{textBlock(listenText(heard.transcript.words, heard.joins))};
}

QCoro::Task<QJsonArray> DeviceTools::findBeats(ProjectStore& store, const QString& clip,
                                               const ToolArguments& args) {
    const ClipRecord record = ClipRecord::find(store, clip);
    if (record.isPhoto()) throw ToolError(clip + QStringLiteral(" is a photo; it has no sound"));
    const double from = args.number("from").value_or(0);
    const std::optional<double> to = args.number("to");
    // A bar of 1 to 16 beats; anything else would only make the downbeats meaningless.
    const int beatsPerBar = int(std::clamp<long long>(args.wholeNumber("beatsPerBar").value_or(4), 1, 16));

    // Copies the file's path and the numbers so that decoding and detection run apart from the
    // store. A negative start is treated as 0.
    auto work2 = [file = record.file, from, to, beatsPerBar] {
        const MonoAudio audio = AudioDecoder::decode(file, Beats::analysisRate);
        return Beats::detect(audio, std::max(from, 0.0), to, beatsPerBar);
    };
    const std::optional<BeatGrid> grid = co_await runDetached(work2);
    if (!grid)
        throw ToolError(clip +
                        QStringLiteral(": too short (or silent) to find a beat; give at least 4 s of music"));

    // The full count is taken before the list is cut, as the closing note reports it.
    const std::size_t count = grid->beats.size();
    auto pairs = [](const std::vector<BeatGrid::Pair>& list) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const BeatGrid::Pair& pair : list) out.push_back({pair[0], pair[1]});
        return out;
    };
    std::vector<double> beats = grid->beats;
    if (beats.size() > listedBeats) beats.resize(listedBeats);
    // An ordered_json writes its keys in the order they are set here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json json;
    json["bpm"] = grid->bpm;
    json["interval"] = grid->interval;
    json["firstBeat"] = grid->firstBeat;
    json["firstDownbeat"] = grid->firstDownbeat;
    json["beats"] = beats;
    json["downbeats"] = grid->downbeats;
    json["musicStarts"] = grid->musicStarts;
    json["confidence"] = grid->confidence;
    json["downbeatConfidence"] = grid->downbeatConfidence;
    json["accents"] = pairs(grid->accents);
    json["offGrid"] = pairs(grid->offGrid);
    QString text = clip + QStringLiteral(": ") + QString::fromStdString(json.dump());
    // With 200 beats, 160 are listed and the rest can be worked out: for a first beat at 0.5 s and
    // an interval of 0.5 s, beat 160 (counted from 0) is at 80.5 s. The 160 in the text is written
    // by hand and has to follow listedBeats.
    if (count > listedBeats)
        text +=
            QStringLiteral("\n(first 160 of %1 beats listed; beat n = firstBeat + n × interval)").arg(count);
    co_return QJsonArray{textBlock(text)};
}

}  // namespace kestrune
