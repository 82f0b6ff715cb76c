#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

#include "Kestrune/storage/ProjectSummary.h"

namespace kestrune {

class PersonMask;
class ProjectLibrary;

/// The background removal skill's tile: the first of the user's own video thumbnails with a person in it,
/// shown untouched and with the person cut out over blue. The thumbnails are tried one after the other on a
/// worker thread; until one shows a person (or when none does) the tile draws its placeholder art.
class RemoveBackgroundTile : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList thumbs READ thumbs NOTIFY thumbsChanged)
    Q_PROPERTY(QImage before READ before NOTIFY sampleChanged)
    Q_PROPERTY(QImage after READ after NOTIFY sampleChanged)
    Q_PROPERTY(bool hasSample READ hasSample NOTIFY sampleChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)

public:
    static constexpr int mostThumbs = 6;

    /// `people` finds the person (none: the program's networks).
    explicit RemoveBackgroundTile(ProjectLibrary& library, std::shared_ptr<const PersonMask> people = nullptr,
                                  QObject* parent = nullptr);
    ~RemoveBackgroundTile() override;

    /// The candidate pictures: the thumbnails of the user's own videos (untouched new ones left out), in the
    /// library's order, at most six.
    static QStringList sampleThumbs(const std::vector<ProjectSummary>& summaries);

    QStringList thumbs() const;
    const QImage& before() const { return before_; }
    const QImage& after() const { return after_; }
    bool hasSample() const { return !before_.isNull() && !after_.isNull(); }
    bool searching() const { return watcher_.isRunning(); }

    /// Looks for a sample again from the first thumbnail (the tile calls it when it shows).
    Q_INVOKABLE void loadSample();

signals:
    void thumbsChanged();
    void sampleChanged();
    void searchingChanged();

private:
    struct Sample {
        QImage before;
        QImage after;
    };

    QPointer<ProjectLibrary> library_;
    std::shared_ptr<const PersonMask> people_;
    QImage before_;
    QImage after_;
    QFutureWatcher<Sample> watcher_;
    bool again_ = false;
};

}  // namespace kestrune
