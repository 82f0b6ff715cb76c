// The voice recorder's model: the time and meter, pause and resume into one take, Add writing an AAC
// file, Cancel leaving none.
#include "Kestrune/project/VoiceRecorder.h"
#include "KestruneCore/media/MediaProbe.h"

#include <gtest/gtest.h>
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
    ASSERT_EQ(finished.size(), 1);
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
}

}  // namespace
}  // namespace kestrune
