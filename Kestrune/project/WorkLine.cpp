/*
 * Condenses the state of import, clip analysis, AI turn and render into at most one title, detail
 * and progress. The rules in `of` are tried from top to bottom and the first that fits returns, so
 * their order is the priority: a render shows only once no clip is unfinished and no AI turn runs.
 * The functions keep no state, so equal input gives an equal line.
 */
#include "Kestrune/project/WorkLine.h"

#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/analysis/ClipAnalyzer.h"

#include <QFileInfo>
#include <cmath>

namespace kestrune {

QString deviceWord() {
    return QStringLiteral("computer");
}

QString minutesSecondsText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounds before splitting, so that the carry reaches the minutes: 119.6 becomes 120 and reads
    // "2:00". There is no hour part; 3600 gives "60:00".
    const auto whole = static_cast<long long>(std::round(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString WorkLine::stageLabel(const QString& stage) {
    static const QHash<QString, QString> labels = {
        {"probe", "Opening the file"},
        {"starting", "Opening the file"},
        {"audio", "Reading the sound"},
        {"pauses", "Finding pauses"},
        {"orientation", "Checking which way is up"},
        {"thumbnails", "Making previews"},
        {"faces", "Finding faces"},
        {"labels", "Reading labels and text"},
        {"moments", "Finding the key moments"},
        {"transcript", "Transcribing what's said"},
        {"proxy", "Making an editing copy"},
    };
    return labels.value(stage, QStringLiteral("Working"));
}

QString WorkLine::percentText(double progress) {
    // std::clamp would pass NaN through, so it is replaced first. Infinity counts as 0 here too,
    // not as 1.
    if (!std::isfinite(progress)) progress = 0;
    progress = std::clamp(progress, 0.0, 1.0);
    return QStringLiteral("%1%").arg(static_cast<int>(progress * 100));
}

std::optional<WorkLine> WorkLine::of(const Input& in) {
    static const QString dot = QStringLiteral(" \u00B7 ");
    if (in.importing > 0)
        return WorkLine{"Adding your clips",
                          QStringLiteral("Copying %1 from your Videos folder").arg(in.importing),
                          std::nullopt};
    const int total = int(in.clips.size());
    // Failed clips count as finished, or one bad file would keep the card on preparing for good.
    int finished = 0;
    for (const ImportedClip& clip : in.clips)
        if (clip.status.state == ClipStatus::State::done || clip.status.state == ClipStatus::State::failed)
            ++finished;
    for (const ImportedClip& clip : in.clips) {
        if (clip.status.state != ClipStatus::State::analyzing) continue;
        const std::string key = clip.status.stage.toStdString();
        int position = 0;
        // A key the analyzer doesn't know leaves the position at 0, as if the clip were in its
        // first stage.
        if (const auto stage = ClipAnalyzer::stageFromRaw(key)) position = int(*stage);
        const double stages = double(ClipAnalyzer::allStages().size());
        // Each stage weighs the same. Were there 10 stages, a clip halfway through position 3
        // would have own = 3.5 / 10 = 0.35, and with 1 of 4 clips finished the card would show
        // 1.35 / 4 = 0.3375.
        const double own = (position + std::clamp(clip.status.progress, 0.0, 1.0)) / stages;
        const double progress = (finished + own) / std::max(total, 1);
        QString detail = QFileInfo(clip.file).fileName() + dot + stageLabel(clip.status.stage);
        // The number is the count of finished clips plus one, not this clip's place in the list.
        if (total >= 2) detail += dot + QStringLiteral("%1 of %2").arg(finished + 1).arg(total);
        return WorkLine{"Preparing your clips", detail, progress};
    }
    // From here on no clip is being analyzed, though some may be unfinished. An empty project
    // compares 0 < 0 and falls through.
    if (finished < total && !in.working)
        return WorkLine{"Preparing your clips",
                          QStringLiteral("Starting%1%2 of %3 ready").arg(dot).arg(finished).arg(total),
                          std::nullopt};
    if (finished < total)
        return WorkLine{"Getting your clips ready",
                          QStringLiteral("Watching your footage on this %1%2%3 of %4")
                              .arg(deviceWord(), dot)
                              .arg(finished)
                              .arg(total),
                          std::nullopt};
    if (in.working)
        return WorkLine{"Claude is editing your video",
                          in.status.value_or(QStringLiteral("Planning the cuts")), std::nullopt};
    if (in.renderProgress)
        return WorkLine{"Rendering your video", QStringLiteral("On this %1").arg(deviceWord()),
                          *in.renderProgress};
    return std::nullopt;
}

}  // namespace kestrune
