#pragma once

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace kestrune {

/// Keeps a capture view's page on the machine: every request whose scheme is not kv:, data: or blob: is
/// blocked before it leaves (pages come from the AI, from outside tools and from the catalog, and can read
/// every clip of the project through kv://frame). Installed on the off-the-record profile of a pump.
class CaptureRequestGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    /// Requests blocked so far.
    int blocked() const { return blocked_.load(); }

private:
    std::atomic<int> blocked_{0};
};

}  // namespace kestrune
