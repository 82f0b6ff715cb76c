#pragma once

#include <QJsonObject>

namespace kestrune {

class ProjectStore;

/// The app-wide services that project storage calls but that live in higher folders of the app (render
/// queue, analysis runner, server link). Storage owns these narrow interfaces; the app sets the real objects
/// into `AppServices::shared()` at start-up. A service that is not set is simply not called.
class RenderQueueService {
public:
    virtual ~RenderQueueService() = default;
    /// Renders the store's current edit as its latest version (queued; the caller does not wait).
    virtual void renderLatest(ProjectStore& store) = 0;
    /// Forgets the previous project's render state.
    virtual void reset() = 0;
    /// Loads the store's version list.
    virtual void loadVersions(ProjectStore& store) = 0;
};

class AnalysisService {
public:
    virtual ~AnalysisService() = default;
    /// Points the analysis runner at the store and starts draining its queued clips.
    virtual void start(ProjectStore& store) = 0;
};

class ServerLinkService {
public:
    virtual ~ServerLinkService() = default;
    /// Whether the link's WebSocket is open.
    virtual bool isOpen() const = 0;
    virtual void sendServerMessage(const QJsonObject& message) = 0;
    virtual void sendMeta(ProjectStore& store) = 0;
    virtual void sendBundle() = 0;
    virtual void disconnect() = 0;
    virtual void start(ProjectStore& store) = 0;
};

struct AppServices {
    RenderQueueService* renderQueue = nullptr;
    AnalysisService* analysis = nullptr;
    ServerLinkService* serverLink = nullptr;

    static AppServices& shared() {
        static AppServices services;
        return services;
    }
};

}  // namespace kestrune
