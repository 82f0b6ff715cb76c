#pragma once

#include "Kestrune/export/RenderSummary.h"

#include <QObject>
#include <QPointer>
#include <optional>

namespace kestrune {

class ChatSession;
class Exporter;

/// The live preview card over the render queue: one of "rendering" (with the progress), "result" (the
/// latest movie and its line), "failure" (the queue's message) and "idle", tested in that order.
class LivePreviewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSessionObject NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString rendering READ renderingText CONSTANT)
    Q_PROPERTY(QString latest READ latest NOTIFY changed)
    Q_PROPERTY(QString resultLine READ resultLine NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
public:
    /// What the card shows of the queue.
    struct Queue {
        std::optional<double> progress;
        std::optional<QString> latest;
        std::optional<RenderSummary> last;
        std::optional<QString> error;
    };

    explicit LivePreviewModel(QObject* parent = nullptr);

    QObject* sessionObject() const;
    void setSessionObject(QObject* session);

    QString state() const;
    double progress() const { return queue().progress.value_or(0); }
    QString renderingText() const;
    QString latest() const;
    QString resultLine() const;
    QString failure() const;

    /// Asks the assistant to export the movie.
    Q_INVOKABLE void exportIt();

    /// Replaces what every card reads of the render queue (none: the app's queue again). For the
    /// pictures of the screens and the cards' tests, where no render runs.
    static void setQueueForTesting(std::optional<Queue> queue);

signals:
    void changed();

private:
    Queue queue() const;

    QPointer<ChatSession> session_;
};

}  // namespace kestrune
