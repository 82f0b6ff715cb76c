#pragma once

// Projects with real content for the screens' tests and pictures: generated clips (FFmpeg's lavfi
// sources), a photo, their analysis records, and rendered versions in the project's renders folder.
// Everything is made under the projects root in use (setProjectsRootForTesting) at test time.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune::testing {

struct ProjectFixture {
    /// What the project holds.
    struct Content {
        QString title = QStringLiteral("Beach day with Mia");
        int clips = 2;                 // portrait test-pattern movies with a tone, 2 s each
        bool photo = true;             // a 640x480 test picture
        bool sound = false;            // a 2 s tone as .m4a
        bool analysed = true;          // analysis records for every clip (they show as done)
        int versions = 1;              // rendered versions, newest first
        std::optional<QString> label;  // the newest version's label
    };

    /// Makes the project `name` with that content; returns false (and prints why) when a file could not
    /// be made.
    static bool make(const QString& name, const Content& content);
    static bool make(const QString& name) { return make(name, Content{}); }

    /// Generates a media file with the ffmpeg command: `kind` is "portrait" (180x320 test pattern with a
    /// 440 Hz tone, `seconds` long), "landscape" (320x180), "hdr" (320x180 10-bit HEVC, PQ and BT.2020, with
    /// the tone), "photo" (640x480 JPEG) or "tone" (.m4a).
    static bool generate(const QString& kind, const QString& path, double seconds = 2);
};

}  // namespace kestrune::testing
