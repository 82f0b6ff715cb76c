#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <filesystem>
#include <vector>

class QSocketNotifier;
class QWebEngineProfile;

namespace kestrune {

class FrameCache;
class WorkerThread;
class ZFOverlay;

/// The capture program's side of a capture worker process (see CaptureProcess): its own page views of one
/// graphics page, in a web engine of its own, so that the pictures of one pump are drawn by several main
/// threads at once. It reads lines from standard input and answers on standard output, each a JSON object
/// after the prefix "kv:". The first line sets it up (the page, the clips' media files, the capture size
/// and zoom, the frame size, the frame cache's root, the views); it answers {"ready":true} or {"error"}.
/// Each later line asks for a capture ({"item","t","key"}): the picture is captured, proven by its stamp,
/// made ready as the renderer takes it and written to the frame cache (FrameCache::storeBitmap under
/// `key`) before the answer {"item"} (or {"item","error"}) goes out. Fonts the page asks for and the
/// program lacks are asked of the parent ({"font","ask"}, answered {"font","path"}). It quits when its
/// input ends.
class CaptureWorker : public QObject {
    Q_OBJECT
public:
    explicit CaptureWorker(QObject* parent = nullptr);
    ~CaptureWorker() override;

    /// Runs the worker in the program's application: reads standard input until it ends.
    static int run();

private:
    void readInput();
    void handle(const QByteArray& line);
    void setUp(const QVariantMap& job);
    void next();
    void send(const QVariantMap& message);

    struct Ask {
        std::int64_t item = 0;
        double t = 0;
        std::string key;
    };

    QSocketNotifier* input_ = nullptr;
    QByteArray buffer_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::vector<std::unique_ptr<ZFOverlay>> views_;
    std::vector<bool> busy_;
    bool ready_ = false;
    std::vector<Ask> asks_;
    std::shared_ptr<FrameCache> cache_;
    int width_ = 0, height_ = 0, frameWidth_ = 0, frameHeight_ = 0;
    std::vector<std::unique_ptr<WorkerThread>> writers_;  // make pictures ready and write them
    std::size_t nextWriter_ = 0;
    std::int64_t fontAsks_ = 0;
    std::map<std::int64_t, std::function<void(std::optional<std::filesystem::path>)>> fonts_;
};

}  // namespace kestrune
