#pragma once

// The transcript of an hour of speech that the transcript benchmarks share: 9,000 words over 40 clips of 90 s,
// 0.4 s a word with a speech chunk every eight words, and an edit of each clip in five pieces with 2 s cut
// between them, written into a project's analysis and edit.
#include "Kestrune/storage/ProjectStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune::bench {

inline bool writeHourOfSpeech(ProjectStore& store) {
    constexpr int clips = 40;
    constexpr int wordsPerClip = 225;
    constexpr double clipSeconds = 90;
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
        for (int p = 0; p < 5; ++p)
            pieces.append(QJsonObject{{"clip", QString::fromStdString(record.id)},
                                      {"in", p * 18.0},
                                      {"out", p * 18.0 + 16.0},
                                      {"volume", 1.0}});
    }
    QFile file(store.editFilePath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray text = QJsonDocument(QJsonObject{{"format", QJsonObject{{"width", 1080}, {"height", 1920}}},
                                                      {"pieces", pieces}})
                                .toJson(QJsonDocument::Compact);
    return file.write(text) == text.size();
}

}  // namespace kestrune::bench
