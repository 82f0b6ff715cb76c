/*
 * Lets a test ask for a file, or a byte range of it, from inside a real web page and see what the
 * page received. A test installs its own scheme handler on the profile, calls load() once to get a
 * page that can run scripts, then calls get() for each request. The script stores its answer in
 * the page under a key, and get() asks for that key until the answer is there. Waiting runs
 * through waitUntil, because the engine answers by callbacks.
 */
#pragma once

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/support/WaitUntil.h"

namespace kestrune::test {

// Makes the parent folders as needed and replaces an existing file, so tests can call it again to
// change content.
inline void writeFile(const std::filesystem::path& file, const QByteArray& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
}

/// Bytes whose value at i is i mod 251, so that a range's first byte tells where it starts.
inline QByteArray countingBytes(int size) {
    QByteArray bytes(size, 0);
    // 251 fits in one byte and does not divide block sizes such as 256: byte 256 holds 5, not 0,
    // so a start that is off by a block shows.
    for (int i = 0; i < size; ++i) bytes[i] = char(i % 251);
    return bytes;
}

/// A blank page of the kv scheme on an off-the-record profile of its own, to make requests from.
struct PageOnScheme {
    struct Blank : QWebEngineUrlSchemeHandler {
        void requestStarted(QWebEngineUrlRequestJob* job) override {
            // The job owns the buffer, which has to stay alive until the engine has read it.
            auto* body = new QBuffer(job);
            body->setData("<html><body></body></html>");
            body->open(QIODevice::ReadOnly);
            job->reply("text/html", body);
        }
    };
    struct Reply {
        int status = 0;  // 0: the request failed
        QString contentRange, type;
        int length = 0;
        // Stays -1 for an empty body, because 0 is a real first byte.
        int firstByte = -1;
        QByteArray text;
    };

    QWebEngineProfile profile;
    Blank blank;
    std::unique_ptr<QWebEnginePage> page;

    PageOnScheme() {
        profile.installUrlSchemeHandler("kv", &blank);
        page = std::make_unique<QWebEnginePage>(&profile);
    }
    // A page has to be deleted before the profile it uses.
    ~PageOnScheme() { page.reset(); }

    bool load() {
        // Shared with the callback, which may still run after the wait has given up and this
        // function has returned.
        auto loaded = std::make_shared<bool>(false);
        QObject::connect(page.get(), &QWebEnginePage::loadFinished, [loaded](bool) { *loaded = true; });
        page->load(QUrl("kv://page/blank.html"));
        return waitUntil([loaded] { return *loaded; });
    }

    /// GET of `url` with a Range header when `range` is not empty.
    Reply get(const QString& url, const QString& range = {}) {
        // A new key for each call keeps a late answer to an earlier request from being taken for
        // this one.
        const QString key = QString::number(++calls_);
        // A JSON array is also valid script, so the address and the range arrive correctly quoted.
        const QString args = QString::fromUtf8(QJsonDocument(QJsonArray{url, range, key}).toJson(QJsonDocument::Compact));
        page->runJavaScript("(([u, r, k]) => { window.__got = window.__got || {};"
                            "const x = new XMLHttpRequest(); x.open('GET', u); x.responseType = 'arraybuffer';"
                            "if (r) x.setRequestHeader('Range', r);"
                            "x.onload = () => { const b = new Uint8Array(x.response); window.__got[k] = {status: x.status,"
                            " range: x.getResponseHeader('content-range') || '', type: x.getResponseHeader('content-type') || '',"
                            " length: b.length, first: b.length ? b[0] : -1,"
                            " text: b.length < 4096 ? String.fromCharCode.apply(null, b) : ''}; };"
                            "x.onerror = () => { window.__got[k] = {status: 0}; }; x.send(); })(" +
                            args + ")");
        auto got = std::make_shared<QVariantMap>();
        auto asking = std::make_shared<bool>(false);  // one question to the page at a time
        waitUntil([&] {
            if (!*asking) {
                *asking = true;
                page->runJavaScript("JSON.stringify((window.__got || {})['" + key + "'] || null)",
                                    [got, asking](const QVariant& v) {
                                        *asking = false;
                                        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
                                        // An answer not yet there comes back as null, which is no
                                        // object, so the map stays empty and the asking goes on. A
                                        // failed request stores status 0 and so ends the wait.
                                        if (doc.isObject()) *got = doc.object().toVariantMap();
                                    });
            }
            return !got->isEmpty();
        }, std::chrono::seconds(60));
        Reply r;
        r.status = got->value("status").toInt();
        r.contentRange = got->value("range").toString();
        r.type = got->value("type").toString();
        r.length = got->value("length").toInt();
        r.firstByte = got->value("first", -1).toInt();
        r.text = got->value("text").toString().toLatin1();
        return r;
    }

private:
    int calls_ = 0;
};

}  // namespace kestrune::test
