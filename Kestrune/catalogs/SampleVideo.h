#pragma once

#include <QImage>
#include <QQuickItem>
#include <QUrl>
#include <memory>

namespace kestrune {

/// A short local clip played without sound, over and over, filling the item (cut to its shape, with
/// rounded corners of `radius`). The pictures are decoded on a thread of the item's own at the item's
/// size, in standard range, and there given their corners and the pixel layout of the window's renderer,
/// so the window only takes each one as a texture: Qt 6.4's FFmpeg player opens and
/// restarts its files on the window's thread (about a tenth of a second each time, for every player) and
/// ignores its loop count, which holds up a screen of looping samples. Nothing shows until the first
/// picture is there, nor for a file that cannot be read.
class SampleVideo : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)
    Q_PROPERTY(int rounds READ rounds NOTIFY roundsChanged)

public:
    explicit SampleVideo(QQuickItem* parent = nullptr);
    ~SampleVideo() override;

    QUrl source() const { return source_; }
    void setSource(const QUrl& source);
    double radius() const { return radius_; }
    void setRadius(double radius);
    /// Whether a picture of the clip shows.
    bool showing() const { return !image_.isNull(); }
    /// How many times the clip has started from its beginning.
    int rounds() const { return rounds_; }

signals:
    void sourceChanged();
    void radiusChanged();
    void showingChanged();
    void roundsChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    struct Worker;
    void restart();
    void stop();
    void take(quint64 generation, const QImage& image, bool newRound);

    QUrl source_;
    double radius_ = 0;
    QImage image_;
    bool imageChanged_ = false;
    int rounds_ = 0;
    quint64 generation_ = 0;
    QSize decodedSize_;
    bool restartQueued_ = false;
    std::shared_ptr<Worker> worker_;
};

}  // namespace kestrune
