#include "Kestrune/catalogs/SampleClip.h"

#include "Kestrune/catalogs/SampleClips.h"

namespace kestrune {

SampleClip::SampleClip(QObject* parent) : QObject(parent) {
    setClips(&SampleClips::shared());
}

void SampleClip::setClips(SampleClips* clips) {
    if (clips_) disconnect(clips_, nullptr, this, nullptr);
    clips_ = clips;
    connect(clips_, &SampleClips::fetched, this, [this](const QUrl& url, const QString& file) {
        // An answer for an address asked before the current one is dropped.
        if (url == url_) setFile(file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file));
    });
}

void SampleClip::setUrl(const QUrl& url) {
    if (url == url_) return;
    url_ = url;
    emit urlChanged();
    // The old clip keeps showing until the new one is here.
    if (url.isEmpty()) {
        setFile(QUrl());
        return;
    }
    if (const QString file = clips_->cached(url); !file.isEmpty()) {
        setFile(QUrl::fromLocalFile(file));
        return;
    }
    clips_->fetch(url);
}

void SampleClip::setFile(const QUrl& file) {
    if (file == file_) return;
    file_ = file;
    emit fileChanged();
}

}  // namespace kestrune
