// The transcript of an hour of speech: 9,000 words over 40 clips of 90 s, each clip's edit in five pieces
// with a few stretches cut. Prints the time to load it into the model, and the time of a cut or a
// bring-back of one word with the plan, warnings, skips and sections recomputed (median and worst over
// words spread through the hour).
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/transcript/TranscriptModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrune;

namespace {

constexpr int clips = 40;
constexpr int wordsPerClip = 225;
constexpr double clipSeconds = 90;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    setProjectsRootForTesting(dir.filePath("projects"));
    QDir().mkpath(dir.filePath("projects/p1/media"));
    ProjectStore store(QStringLiteral("p1"));

    // Speech: 0.4 s per word, words in chunks of eight with a pause of 0.3 s between chunks.
    QJsonArray pieces;
    for (int c = 0; c < clips; ++c) {
        ClipAnalysis record;
        record.id = QStringLiteral("clip%1").arg(c, 2, 10, QChar('0')).toStdString();
        record.duration = clipSeconds;
        Transcript transcript;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        Envelope envelope;
        envelope.db.assign(std::size_t(clipSeconds * 100), -20.f);
        const double step = clipSeconds / wordsPerClip;
        for (int k = 0; k < wordsPerClip; ++k) {
            const double a = k * step + 0.02;
            const double b = a + step * 0.8;
            transcript.words.push_back(Word{k % 12 == 11 ? "end." : "word", a, b, std::nullopt});
            if (k % 8 == 0) pauses.chunks.push_back(SpeechChunk{a, b, std::nullopt});
            pauses.chunks.back().b = b;
            if (k % 8 != 0) pauses.dips.push_back(Dip{a - 0.01, -35.f});
        }
        record.transcript = transcript;
        record.pauses = pauses;
        record.envelope = envelope;
        store.addAnalysis(record);
        // Five pieces, with 2 s cut between them.
        for (int p = 0; p < 5; ++p)
            pieces.append(QJsonObject{{"clip", QString::fromStdString(record.id)},
                                      {"in", p * 18.0},
                                      {"out", p * 18.0 + 16.0},
                                      {"volume", 1.0}});
    }
    {
        QFile file(store.editFilePath());
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"format", QJsonObject{{"width", 1080}, {"height", 1920}}},
                                             {"pieces", pieces}})
                       .toJson(QJsonDocument::Compact));
    }

    TranscriptModel model(store, {});
    std::vector<double> loads;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        model.load();
        loads.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("transcript: %lld words, %lld lines, %lld sections, %lld pieces\n",
                static_cast<long long>(model.words().size()), static_cast<long long>(model.lines().size()),
                static_cast<long long>(model.sectionList().size()), static_cast<long long>(model.base().size()));
    std::printf("load of the hour: median %.1f ms, worst %.1f ms (target under 300 ms)\n", median(loads),
                *std::max_element(loads.begin(), loads.end()));

    std::vector<double> cuts, backs;
    const int total = int(model.words().size());
    for (int n = 0; n < 60; ++n) {
        const int id = (n * 151 + 7) % total;
        const bool kept = model.words()[id].base;
        QElapsedTimer timer;
        timer.start();
        model.setKept(QList<int>{id}, !kept);
        (kept ? cuts : backs).push_back(timer.nsecsElapsed() / 1e6);
        model.undo();
    }
    std::printf("one word cut, with the plan and warnings recomputed: median %.2f ms, worst %.2f ms (%zu runs)\n",
                median(cuts), *std::max_element(cuts.begin(), cuts.end()), cuts.size());
    if (!backs.empty())
        std::printf("one word brought back: median %.2f ms, worst %.2f ms (%zu runs; target under 8 ms)\n",
                    median(backs), *std::max_element(backs.begin(), backs.end()), backs.size());
    setProjectsRootForTesting({});
    return 0;
}
