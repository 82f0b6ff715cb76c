#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrune {

class ImageContext;
class TesseractTextEngine;

/// The keep-alive test: how long, and how well, the program keeps working once the person leaves it. While
/// a test runs it draws a small moving frame 15 times a second (the screen's preview), and about once a
/// second takes a beat: a fixed piece of processor work, a job on the image engine's GPU context, a text
/// reading of the last frame and a request for the relay's `health`, each outcome one line of JSON in the
/// log `keepalive.jsonl`. `summarize` reads the log back into seven lines: the beats and how many came while
/// the program was in the background, what each probe gave there, where beats stopped for longer than 2.5 s,
/// and the events.
///
/// Picture in Picture does not exist on this desktop: the "pip" mode says so in `error` and runs as the
/// control mode does, and `pipActive` and `pipPossible` stay false. Sound is always mixed here, so
/// `mixWithOthers` is only recorded in the start line.
///
/// Main thread; the GPU job and the text reading run on it (they are what the test measures), the request
/// does not hold it.
class KeepAliveSpike : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool mixWithOthers READ mixWithOthers WRITE setMixWithOthers NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool pipActive READ pipActive CONSTANT)
    Q_PROPERTY(bool pipPossible READ pipPossible CONSTANT)
    Q_PROPERTY(qint64 beats READ beats NOTIFY changed)
    Q_PROPERTY(QString last READ last NOTIFY changed)
    Q_PROPERTY(QStringList summary READ summary NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)

public:
    static constexpr int frameWidth = 540;
    static constexpr int frameHeight = 960;
    static constexpr const char* pipMissing = "Picture in Picture is not supported here";

    struct Options {
        QString logPath;                   // the log file
        std::function<QString()> relay;    // the relay's base address as set (asked at each beat)
        std::chrono::milliseconds beatPause{1000};
    };
    explicit KeepAliveSpike(Options options, QObject* parent = nullptr);
    ~KeepAliveSpike() override;

    /// A model set up as the launch arguments say: after "-keepAliveSpike", "pip" or "nopip" is the mode
    /// and a further element turns mixing off when it is "solo" (on otherwise).
    void applyArguments(const QStringList& arguments);

    QString mode() const { return mode_; }
    void setMode(const QString& mode);
    bool mixWithOthers() const { return mix_; }
    void setMixWithOthers(bool mix);
    bool running() const { return running_; }
    bool pipActive() const { return false; }
    bool pipPossible() const { return false; }
    qint64 beats() const { return beats_; }
    QString last() const { return last_; }
    QStringList summary() const { return summary_; }
    QString error() const { return error_; }
    QImage frame() const { return frame_; }
    QString logPath() const { return options_.logPath; }

    /// Starts a test: the log begins again, frames and beats start. Nothing while one runs.
    Q_INVOKABLE void startTest();
    /// Stops the running test; what it showed stays.
    Q_INVOKABLE void stopTest();
    /// Reads the log back into `summary`.
    Q_INVOKABLE void summarize();

    /// The seven summary lines of a log's text.
    static QStringList summaryOf(const QByteArray& log);
    /// The distribution of `key` over `rows`: "value×count" tokens in ascending order, a missing key as "-".
    static QString tally(const QString& key, const QList<QJsonObject>& rows);
    /// The URL of the relay's health check for a base address; empty when none can be made of it.
    static QUrl healthURL(const QString& base);
    /// What a finished health request gives: its HTTP status, else "err:" and the network error's code.
    static QString netResult(int httpStatus, int networkError);

signals:
    void changed();
    void frameChanged();

private:
    void pushFrame();
    void beat();
    void endBeat(QJsonObject line, QString head, QString net);
    QString gpuProbe();
    QString visionProbe();
    void log(QJsonObject line);
    double now() const;

    Options options_;
    QString mode_ = QStringLiteral("pip");
    bool mix_ = true;
    bool running_ = false;
    qint64 beats_ = 0;
    QString last_;
    QStringList summary_;
    QString error_;
    QImage frame_;
    qint64 frameNo_ = 0;
    int generation_ = 0;  // counts the starts and stops: a beat of an ended test is dropped
    QElapsedTimer start_;
    QTimer frameTimer_;
    QTimer beatTimer_;
    QNetworkAccessManager network_;
    std::unique_ptr<ImageContext> gpu_;
    bool gpuTried_ = false;
    std::unique_ptr<TesseractTextEngine> reader_;
    QString readerFailure_;
};

}  // namespace kestrune
