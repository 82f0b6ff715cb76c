/*
 * Checks two decisions made from a file name alone: which MediaKind a file has, and which display
 * name its clip gets. The paths are plain text and no such files are created. The raw strings of
 * the kinds are tested as well, in both directions.
 */
#include <gtest/gtest.h>

#include "KestruneCore/document/ClipName.h"
#include "KestruneCore/document/MediaKind.h"

using kestrune::MediaKind;

TEST(MediaKind, RawStringsRoundTripAndOnlyExactOnesRead) {
    for (MediaKind kind : {MediaKind::video, MediaKind::photo, MediaKind::audio})
        EXPECT_EQ(kestrune::mediaKindFromRaw(kestrune::rawValue(kind)), kind);
    EXPECT_EQ(kestrune::rawValue(MediaKind::video), "video");
    EXPECT_EQ(kestrune::rawValue(MediaKind::photo), "photo");
    EXPECT_EQ(kestrune::rawValue(MediaKind::audio), "audio");
    // Raw strings are matched without trimming or case folding, unlike file extensions, where case
    // is ignored.
    for (const char* other : {"Video", "PHOTO", " audio", "audio ", "", "movie", "image"})
        EXPECT_FALSE(kestrune::mediaKindFromRaw(other).has_value()) << '"' << other << '"';
}

TEST(MediaKind, DecidedByTheLowerCasedExtensionAlone) {
    struct Case {
        const char* file;
        MediaKind kind;
    };
    // Only the extension after the last dot of the last path part counts: "photo.jpg.mov" is
    // video, and the dot in "pictures.jpg/clip" belongs to a folder. Anything unknown or without
    // an extension is video.
    const Case cases[] = {
        {"/p/media/IMG_0042.jpg", MediaKind::photo}, {"a.JPEG", MediaKind::photo},
        {"a.png", MediaKind::photo},                 {"a.HeIc", MediaKind::photo},
        {"a.heif", MediaKind::photo},                {"a.gif", MediaKind::photo},
        {"a.tif", MediaKind::photo},                 {"a.TIFF", MediaKind::photo},
        {"a.webp", MediaKind::photo},                {"a.DNG", MediaKind::photo},
        {"a.m4a", MediaKind::audio},                 {"a.MP3", MediaKind::audio},
        {"a.wav", MediaKind::audio},                 {"a.aac", MediaKind::audio},
        {"a.caf", MediaKind::audio},                 {"a.aif", MediaKind::audio},
        {"a.AIFF", MediaKind::audio},                {"a.flac", MediaKind::audio},
        {"clip.MOV", MediaKind::video},              {"clip.mp4", MediaKind::video},
        {"noextension", MediaKind::video},           {"photo.jpg.mov", MediaKind::video},
        {"song.mp3.bak", MediaKind::video},          {"pictures.jpg/clip", MediaKind::video},
        {"a.jpgx", MediaKind::video},                {"", MediaKind::video},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::mediaKind(c.file), c.kind) << c.file;
}

TEST(ClipName, DropsTheExtensionAndOneLeadingIMGPrefix) {
    struct Case {
        const char* file;
        const char* name;
    };
    // The folder and the last extension go first, then the prefix: "IMG_.jpg" becomes "IMG_" and
    // ends up empty, so callers must expect an empty name. A trailing slash is skipped, which
    // leaves "trip".
    const Case cases[] = {
        {"/p/media/IMG_0042.MOV", "0042"},
        {"IMG_0042", "0042"},
        {"clip.mp4", "clip"},
        {"noextension", "noextension"},
        {"trip.2024.mov", "trip.2024"},
        {"img_0042.mov", "img_0042"},   // the prefix is matched exactly
        {"IMG_IMG_7.mov", "IMG_7"},     // only once
        {"MY_IMG_7.mov", "MY_IMG_7"},   // only at the start
        {"IMG_.jpg", ""},
        {"/p/media/trip/", "trip"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::ClipAnalyzer::clipName(c.file), c.name) << c.file;
}
