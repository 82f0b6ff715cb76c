#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QCoroTask>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Kestrune/link/ServerRequests.h"

namespace kestrune {

class ProjectLibrary;
class ProjectStore;
struct Bitmap;
class BeforeAfterRender;
class DecodedFrames;
struct RemoveBackgroundChoice;
struct RemoveBackgroundRange;

/// The background removal sheet: one of the user's videos, what goes behind them, the part of the video,
/// a before-and-after preview of one frame rendered on this computer, and applying or undoing the removal
/// through the server, which writes it into the video's edit. All state is the sheet's own, on the main
/// thread; only the preview's two frames are rendered on a worker thread, and a preview that a newer change
/// superseded is dropped.
class RemoveBackgroundSheet : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList videos READ videos NOTIFY videosChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString targetTitle READ targetTitle NOTIFY targetChanged)
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY loaded)
    Q_PROPERTY(bool noFootage READ noFootage NOTIFY loaded)
    Q_PROPERTY(double duration READ duration NOTIFY loaded)
    Q_PROPERTY(double frameWidth READ frameWidth NOTIFY loaded)
    Q_PROPERTY(double frameHeight READ frameHeight NOTIFY loaded)
    Q_PROPERTY(bool hasRemovals READ hasRemovals NOTIFY loaded)
    Q_PROPERTY(QString removedText READ removedText NOTIFY loaded)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY loaded)
    Q_PROPERTY(QString unavailable READ unavailable CONSTANT)

    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY choiceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY choiceChanged)
    Q_PROPERTY(QColor top READ top WRITE setTop NOTIFY choiceChanged)
    Q_PROPERTY(QColor bottom READ bottom WRITE setBottom NOTIFY choiceChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY choiceChanged)
    Q_PROPERTY(QColor patternGround READ patternGround WRITE setPatternGround NOTIFY choiceChanged)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY choiceChanged)
    Q_PROPERTY(QUrl photoFile READ photoFileUrl NOTIFY choiceChanged)

    Q_PROPERTY(bool whole READ whole WRITE setWhole NOTIFY rangeChanged)
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY rangeChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY rangeChanged)
    Q_PROPERTY(double at READ shownAt WRITE setAt NOTIFY rangeChanged)
    Q_PROPERTY(double sliderUpper READ sliderUpper NOTIFY rangeChanged)
    Q_PROPERTY(double timeLower READ timeLower NOTIFY rangeChanged)
    Q_PROPERTY(double timeUpper READ timeUpper NOTIFY rangeChanged)

    Q_PROPERTY(QImage before READ before NOTIFY previewChanged)
    Q_PROPERTY(QImage after READ after NOTIFY previewChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(bool rendering READ rendering NOTIFY previewChanged)
    Q_PROPERTY(QString noPersonText READ noPersonText NOTIFY previewChanged)
    Q_PROPERTY(double split READ split WRITE setSplit NOTIFY splitChanged)
    Q_PROPERTY(QString previewKey READ previewKey NOTIFY previewKeyChanged)

    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY applyingChanged)
    Q_PROPERTY(bool applyDimmed READ applyDimmed NOTIFY applyingChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    /// What the sheet asks of the rest of the program.
    struct Services {
        /// Sends the removal (or its undoing) over the server link and waits for the answer.
        std::function<QCoro::Task<ServerReply>(QString project, std::optional<QJsonObject> background,
                                               std::optional<double> from, std::optional<double> to, bool off)>
            removeBackground;
        /// Why the person segmentation can't run on this computer; empty when it can.
        std::function<QString()> segmentationProblem;
        /// How long a change waits while a preview is shown (0.25 s).
        int debounceMs = 250;
    };

    /// The sentence shown when the person network is missing.
    static QString unavailableText();
    /// The segmentation problem of the program's own networks (loaded once; empty when they load).
    static QString programSegmentationProblem();

    RemoveBackgroundSheet(ProjectLibrary& library, Services services, QObject* parent = nullptr);
    ~RemoveBackgroundSheet() override;

    QVariantList videos() const;
    const QString& target() const { return target_; }
    void setTarget(const QString& target);
    QString targetTitle() const;
    bool hasEdit() const { return hasEdit_; }
    bool noFootage() const { return noFootage_; }
    double duration() const;
    double frameWidth() const;
    double frameHeight() const;
    bool hasRemovals() const { return !removedText_.isEmpty(); }
    const QString& removedText() const { return removedText_; }
    QString emptyMessage() const;
    const QString& unavailable() const { return unavailable_; }

    QString kind() const;
    void setKind(const QString& kind);
    QColor color() const;
    void setColor(const QColor& colour);
    QColor top() const;
    void setTop(const QColor& colour);
    QColor bottom() const;
    void setBottom(const QColor& colour);
    QString pattern() const;
    void setPattern(const QString& pattern);
    QColor patternGround() const;
    void setPatternGround(const QColor& colour);
    bool hasPhoto() const { return !photo_.isEmpty(); }
    QUrl photoFileUrl() const;
    const QString& photoFile() const { return photoFile_; }

    bool whole() const;
    void setWhole(bool whole);
    double from() const;
    void setFrom(double v);
    double to() const;
    void setTo(double v);
    double shownAt() const;
    void setAt(double at);
    double sliderUpper() const;
    double timeLower() const;
    double timeUpper() const;

    const QImage& before() const { return before_; }
    const QImage& after() const { return after_; }
    bool hasPreview() const { return !before_.isNull() && !after_.isNull(); }
    bool rendering() const { return rendering_; }
    /// Said under the preview when no one was found to cut out of its frame; empty otherwise.
    QString noPersonText() const;
    double split() const { return split_; }
    void setSplit(double split);
    QString previewKey() const;

    bool applying() const { return applying_; }
    bool canApply() const;
    bool applyDimmed() const;
    const QString& problem() const { return problem_; }

    /// The request's background object and the preview's layer item for the current choices.
    QJsonObject backgroundDescription() const;
    QJsonObject frameItem() const;
    /// The id of the clip the picked photo became on applying; empty before.
    const QString& adopted() const { return adopted_; }

    /// A colour as "#rrggbb" (components cut to whole levels), as the sheet shows and sends it.
    Q_INVOKABLE QString hex(const QColor& colour) const;
    /// Picks the start video when none is chosen (the open project when it has an edit, else the first video
    /// with one, else the first video), then loads it.
    Q_INVOKABLE void chooseTarget();
    /// Loads the chosen video's edit, its earlier removals and its range.
    Q_INVOKABLE void load();
    /// Takes a picked photo: at most 2400 pixels on its longer side, as JPEG, in a temporary file. A file that
    /// is no picture changes nothing and says so.
    Q_INVOKABLE void loadPhoto(const QUrl& file);
    /// Applies the chosen background (`off` false) or takes the removals out (`off` true).
    Q_INVOKABLE void apply(bool off);
    /// The sheet went away: previews under way are dropped and the picked photo's temporary copy goes.
    Q_INVOKABLE void closed();

signals:
    void videosChanged();
    void targetChanged();
    void loaded();
    void choiceChanged();
    void rangeChanged();
    void previewChanged();
    void splitChanged();
    void previewKeyChanged();
    void applyingChanged();
    void problemChanged();
    /// The removal went through: the sheet closes and the video shows.
    void finished();

private:
    struct PreviewResult;
    struct PreviewInputs;

    QCoro::Task<> applyTask(bool off);
    void setProblem(const QString& problem);
    void setApplying(bool applying);
    void keyMaybeChanged();
    void schedulePreview();
    /// What the preview of the current state renders; none when there is nothing to render.
    std::unique_ptr<PreviewInputs> previewInputs();
    /// While the preview waits for the last change, the footage picture of a new moment is read already.
    void readAhead();
    void makePreview();
    void takePreview(quint64 run, const PreviewResult& result);
    QString folderOf(const QString& name) const;

    QPointer<ProjectLibrary> library_;
    Services services_;
    QString unavailable_;
    QString target_;
    std::shared_ptr<ProjectStore> store_;
    bool hasEdit_ = false;
    bool noFootage_ = false;
    QString removedText_;
    std::unique_ptr<RemoveBackgroundChoice> choice_;
    std::unique_ptr<RemoveBackgroundRange> range_;
    QByteArray photo_;
    QString photoFile_;
    QString adopted_;
    QImage before_;
    QImage after_;
    bool rendering_ = false;
    bool noPerson_ = false;
    double split_ = 0.5;
    bool applying_ = false;
    QString problem_;

    QString lastKey_;
    std::shared_ptr<const Bitmap> beforeFrame_;  // the last unchanged frame shown, and what it was made of
    QString beforeKey_;
    std::shared_ptr<DecodedFrames> decoded_;  // the chosen video's pictures already read, for the next previews
    QString readAheadKey_;                    // the unchanged frame whose pictures were last read ahead
    // The read ahead that counts; older ones not begun are dropped.
    std::shared_ptr<std::atomic<quint64>> reads_;
    quint64 run_ = 0;  // the preview run that counts; older runs' results are dropped
    std::shared_ptr<std::atomic<quint64>> current_;
    std::shared_ptr<BeforeAfterRender> pairs_;
    QTimer debounce_;
    QThreadPool readPool_;
    QThreadPool pool_;
};

}  // namespace kestrune
