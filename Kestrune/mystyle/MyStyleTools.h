#pragma once

#include "Kestrune/mystyle/MyStyleFolder.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace kestrune {

/// The device tools through which the user's own assistant reads their style: "list_my_style_videos" (the
/// sample ids) and "watch_my_style_video" (one sample as one contact sheet of stills with their times, and
/// a text with its length and words). The video file itself never leaves this computer. Runs on the thread
/// pool and reads the default samples folder directly; any other name, and an `id` that names no sample,
/// fails with `MyStyleFolder::Failure`.
QCoro::Task<QJsonArray> runMyStyleTool(QString name, QJsonObject arguments);
/// The same on a given samples folder.
QCoro::Task<QJsonArray> runMyStyleToolIn(MyStyleFolder folder, QString name, QJsonObject arguments);

namespace MyStyleTools {

/// The tools' work itself, on the calling thread; throws what the tool fails with.
QJsonArray run(const MyStyleFolder& folder, const QString& name, const QJsonObject& arguments);

/// "No videos in My Style yet." or the count, the ids one per line and the advice.
QString listing(const std::vector<MyStyleFolder::Sample>& samples);
/// When the stills of a video `duration` seconds long are taken: from min(d/2, 0.1) every
/// max(0.35, d/16) seconds while below the end, at most 20; none for no length.
std::vector<double> stillTimes(double duration);
/// Where the still labelled `t` is grabbed: no later than 0.05 s before the end (of at least 0.2 s).
double grabTime(double t, double duration);
/// The words of a sample: its transcript cache when there is one, else recognised on this computer and
/// cached. Never fails: "(no words heard)", or a line saying they could not be read.
QString transcript(const MyStyleFolder& folder, const QString& fileName, const QString& path);

}  // namespace MyStyleTools

}  // namespace kestrune
