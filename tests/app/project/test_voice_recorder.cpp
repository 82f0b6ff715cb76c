// The voice recorder's model: the time and meter, pause and resume into one take, Add writing an AAC
// file, Cancel leaving none.
#include "Kestrune/project/VoiceRecorder.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/MediaProbe.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/core/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <cmath>
#include <vector>

namespace kestrune {
namespace {

std::vector<float> tone(double seconds, double amplitude) {
    std::vector<float> out(std::size_t(seconds * VoiceRecorder::sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / VoiceRecorder::sampleRate));
    return out;
}

TEST(VoiceRecorder, TimeAndLevelTexts) {
    EXPECT_EQ(VoiceRecorder::timeText(0), "0:00.0");
    EXPECT_EQ(VoiceRecorder::timeText(65.34), "1:05.3");
    EXPECT_EQ(VoiceRecorder::timeText(9.5), "0:09.5");
    EXPECT_EQ(VoiceRecorder::timeText(600), "10:00.0");
    EXPECT_EQ(VoiceRecorder::timeText(59.96), "1:00.0");  // never "0:60.0"
    EXPECT_DOUBLE_EQ(VoiceRecorder::levelOf(-20), 0.6);
    EXPECT_DOUBLE_EQ(VoiceRecorder::levelOf(-60), 0);
    EXPECT_DOUBLE_EQ(VoiceRecorder::levelOf(3), 1);
    EXPECT_EQ(VoiceRecorder().title(), "Record audio");
    EXPECT_EQ(VoiceRecorder(QStringList{"Hello"}).title(), "Read these lines");
}

TEST(VoiceRecorder, PauseKeepsOneTakeAndAddWritesIt) {
    VoiceRecorder recorder;
    QSignalSpy finished(&recorder, &VoiceRecorder::finished);
    EXPECT_FALSE(recorder.canAdd());
    recorder.startWithoutDevice();
    const auto first = tone(0.4, 0.5);
    recorder.feed(first.data(), first.size());
    EXPECT_FALSE(recorder.canAdd());  // under half a second
    EXPECT_NEAR(recorder.level(), VoiceRecorder::levelOf(10 * std::log10(0.125)), 0.01);
    recorder.toggle();  // pause: nothing is kept, the time holds
    EXPECT_EQ(recorder.state(), "paused");
    recorder.feed(first.data(), first.size());
    EXPECT_NEAR(recorder.elapsed(), 0.4, 1e-9);
    recorder.toggle();
    EXPECT_EQ(recorder.state(), "recording");
    recorder.feed(first.data(), first.size());
    EXPECT_NEAR(recorder.elapsed(), 0.8, 1e-9);
    EXPECT_TRUE(recorder.canAdd());
    recorder.add();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, std::chrono::seconds(20)));
    const QString path = finished[0][0].toString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("voice-"));
    EXPECT_TRUE(path.endsWith(".m4a"));
    ASSERT_TRUE(QFileInfo(path).isFile());
    const MediaProbe::Result info = MediaProbe::probe(path.toStdString());
    EXPECT_NEAR(info.duration, 0.8, 0.1);
    QFile::remove(path);
    recorder.cancel();  // finished already: nothing more
    EXPECT_EQ(finished.size(), 1);
}

/// The raw takes in the program's temporary folder.
QStringList takes() {
    return QDir(FileOps::privateTempDir()).entryList({"voice-*.take"}, QDir::Files);
}

// The take goes to its file as it is recorded, not into memory, and Add encodes it on a worker: the sheet
// shows "saving" at once, and Cancel then changes nothing.
TEST(VoiceRecorder, TheTakeIsWrittenAsItIsRecordedAndEncodedOffTheWindow) {
    VoiceRecorder recorder;
    QSignalSpy finished(&recorder, &VoiceRecorder::finished);
    recorder.startWithoutDevice();
    const auto block = tone(0.05, 0.5);
    for (int i = 0; i < 200; ++i) recorder.feed(block.data(), block.size());  // 10 s
    ASSERT_EQ(takes().size(), 1);
    const QString take = QDir(FileOps::privateTempDir()).filePath(takes()[0]);
    EXPECT_EQ(QFileInfo(take).size(), qint64(200 * block.size() * sizeof(float)));
    recorder.add();
    EXPECT_EQ(recorder.state(), "saving");
    EXPECT_FALSE(recorder.canAdd());
    recorder.cancel();
    EXPECT_EQ(finished.size(), 0);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, std::chrono::seconds(30)));
    const QString path = finished[0][0].toString();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_NEAR(MediaProbe::probe(path.toStdString()).duration, 10, 0.1);
    EXPECT_TRUE(takes().isEmpty());
    QFile::remove(path);
}

// A disk that fills up stops the recording where it got to and says so; that much is still added.
TEST(VoiceRecorder, AFullDiskStopsTheTakeWhereItGotAndKeepsIt) {
    VoiceRecorder recorder;
    QSignalSpy finished(&recorder, &VoiceRecorder::finished);
    recorder.startWithoutDevice();
    const auto block = tone(0.05, 0.5);
    {
        testing::FileSizeLimit limit(48000 * sizeof(float));  // one second of samples
        for (int i = 0; i < 40; ++i) recorder.feed(block.data(), block.size());
    }
    EXPECT_EQ(recorder.state(), "paused");
    EXPECT_NEAR(recorder.elapsed(), 1.0, 1e-9);
    EXPECT_EQ(recorder.problem(), "The disk is full: the recording stopped at 0:01.0.");
    recorder.add();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, std::chrono::seconds(20)));
    const QString path = finished[0][0].toString();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_NEAR(MediaProbe::probe(path.toStdString()).duration, 1.0, 0.1);
    QFile::remove(path);
}

TEST(VoiceRecorder, CancelLeavesNoFile) {
    VoiceRecorder recorder;
    QSignalSpy finished(&recorder, &VoiceRecorder::finished);
    recorder.startWithoutDevice();
    const auto take = tone(1, 0.5);
    recorder.feed(take.data(), take.size());
    recorder.cancel();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toString(), "");
    EXPECT_EQ(recorder.state(), "finished");
    EXPECT_TRUE(takes().isEmpty());
}

}  // namespace
}  // namespace kestrune
