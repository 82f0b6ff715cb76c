#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <functional>

namespace kestrune {

class ProjectLibrary;

/// The user's videos as the Explore galleries get them: the library's list in its order without the
/// untouched new videos, each as a video card reads it (name, title, detail, folder, thumb, updated); the
/// video picker's order (newest first, ties as listed); the first thumbnail, for previews over the user's
/// own footage. Main thread.
class ExploreVideos : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList videos READ videos NOTIFY changed)
    Q_PROPERTY(QVariantList pickerVideos READ pickerVideos NOTIFY changed)
    Q_PROPERTY(QUrl frame READ frame NOTIFY changed)

public:
    explicit ExploreVideos(ProjectLibrary& library, QObject* parent = nullptr);

    QVariantList videos() const;
    QVariantList pickerVideos() const;
    QUrl frame() const;

    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

signals:
    void changed();

private:
    QPointer<ProjectLibrary> library_;
    std::function<QDateTime()> now_;
};

}  // namespace kestrune
