// The transcript of an hour of speech: 9,000 words over 40 clips of 90 s, each clip's edit in five pieces
// with a few stretches cut. Prints the time to load it into the model, and the time of a cut or a
// bring-back of one word with the plan, warnings, skips and sections recomputed (median and worst over
// words spread through the hour).
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/transcript/TranscriptModel.h"
#include "bench/PrivateWorld.h"
#include "bench/transcript/HourOfSpeech.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace kestrune;

namespace {

/// The processor time this thread has used, in ms: the work without the waits for a loaded machine.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    setProjectsRootForTesting(dir.filePath("projects"));
    QDir().mkpath(dir.filePath("projects/p1/media"));
    ProjectStore store(QStringLiteral("p1"));
    if (!bench::writeHourOfSpeech(store)) return 1;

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

    std::vector<double> cuts, backs, work;
    const int total = int(model.words().size());
    for (int n = 0; n < 60; ++n) {
        const int id = (n * 151 + 7) % total;
        const bool kept = model.words()[id].base;
        QElapsedTimer timer;
        const double cpu = threadMs();
        timer.start();
        model.setKept(QList<int>{id}, !kept);
        (kept ? cuts : backs).push_back(timer.nsecsElapsed() / 1e6);
        work.push_back(threadMs() - cpu);
        model.undo();
    }
    std::printf("one word cut, with the plan and warnings recomputed: median %.2f ms, worst %.2f ms (%zu runs)\n",
                median(cuts), *std::max_element(cuts.begin(), cuts.end()), cuts.size());
    if (!backs.empty())
        std::printf("one word brought back: median %.2f ms, worst %.2f ms (%zu runs; target under 8 ms)\n",
                    median(backs), *std::max_element(backs.begin(), backs.end()), backs.size());
    std::printf("the processor time of a cut or bring-back: median %.2f ms, worst %.2f ms\n", median(work),
                *std::max_element(work.begin(), work.end()));
    setProjectsRootForTesting({});
    return 0;
}
