#pragma once

// A generated project for the device tools' tests: a projects root in a temporary folder, media made at
// test time with ffmpeg and espeak-ng, and analysis records written as the analysis would.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune::testing {

class ToolProject {
public:
    static constexpr const char* spoken = "hello world this is a test of the tools";

    ToolProject() {
        root_ = tmp_.filePath("root");
        QDir().mkpath(root_ + "/p1/media");
        setProjectsRootForTesting(root_);
    }
    ~ToolProject() {
        store_.reset();
        setProjectsRootForTesting({});
    }

    /// Copies a file into the project's media as `<id>.<ext>`; the store is made afresh on the next
    /// `store()`.
    void addMedia(const std::string& id, const std::filesystem::path& source, const std::string& ext) {
        const QString target = QString::fromStdString(root_.toStdString() + "/p1/media/" + id + "." + ext);
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(source.string()), target)) << source;
        pending_.push_back({id, {}});
        store_.reset();
    }
    /// The analysis record of a clip, as the analysis would write it.
    void analyse(const std::string& id, std::optional<MediaKind> kind, double duration, int width, int height,
                 int rotation = 0) {
        ClipAnalysis record;
        record.id = id;
        record.kind = kind;
        record.duration = duration;
        record.media.width = width;
        record.media.height = height;
        if (rotation) record.orientation = OrientationCheck{0, {}, rotation};
        records_.push_back(record);
        store_.reset();
    }

    ProjectStore& store() {
        if (!store_) {
            store_ = std::make_unique<ProjectStore>(QStringLiteral("p1"));
            for (const ClipAnalysis& record : records_) store_->addAnalysis(record);
        }
        return *store_;
    }

    MediaFixtures& media() { return media_; }
    QString root() const { return root_; }

    /// espeak-ng's voice saying `text`, as a 16 kHz mono WAV.
    std::filesystem::path speech(const std::string& name, const std::string& text) {
        const auto spoken = media_.folder() / (name + "-raw.wav");
        if (!std::filesystem::exists(spoken) &&
            !runQuietly({"espeak-ng", "-v", "en-us+klatt", "-s", "140", "-w", spoken.string(), text}))
            throw std::runtime_error("espeak-ng could not speak");
        return media_.make(name + ".wav",
                           {"-i", spoken.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"});
    }

    /// A 1 s 160x90 video whose left half is red and right half blue (no sound).
    std::filesystem::path halves() { return media_.halvesClip(0); }

    /// A flat-coloured PNG of that size.
    std::filesystem::path picture(const std::string& name, int width, int height, QColor colour) {
        const auto file = media_.folder() / (name + ".png");
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        image.save(QString::fromStdString(file.string()));
        return file;
    }

private:
    QTemporaryDir tmp_;
    QString root_;
    MediaFixtures media_;
    std::vector<std::pair<std::string, int>> pending_;
    std::vector<ClipAnalysis> records_;
    std::unique_ptr<ProjectStore> store_;
};

/// The decoded picture of an image block.
inline QImage blockImage(const QJsonObject& block) {
    return QImage::fromData(QByteArray::fromBase64(block.value("data").toString().toLatin1()));
}

}  // namespace kestrune::testing
