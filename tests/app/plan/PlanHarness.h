#pragma once

// A window showing the plan tab (with the settings sheet and a graphic's export sheet beside it) over one
// project, for the plan's screen tests and the pictures of scripts/shots. The app's QML singletons must be
// registered first (KestruneApp::load).
#include "Kestrune/storage/ProjectStore.h"

#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace kestrune::PlanHarness {

inline QQuickWindow* load(QQmlApplicationEngine& engine, ProjectStore* store, QSize size) {
    engine.rootContext()->setContextProperty(QStringLiteral("harnessProject"), store);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Kestrune
import "../export"
ApplicationWindow {
    objectName: "planHarness"
    visible: true
    color: Theme.background
    PlanTab {
        id: planTab
        objectName: "planTab"
        anchors.fill: parent
        project: harnessProject
    }
    SettingsSheet {
        objectName: "settingsSheet"
        project: harnessProject
    }
    ExportSheet {
        objectName: "exportSheet"
        graphicTemplate: ({ id: "lower-third", name: "Lower third", seconds: 3 })
    }
}
)",
                    QUrl(QStringLiteral("qrc:/qml/plan/Harness.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constLast());
    if (window) window->resize(size);
    return window;
}

/// A small picture file (a warm gradient with a disc), for photo clips.
inline QString makePhoto(const QString& path, QColor tint = QColor(255, 150, 60)) {
    QImage image(240, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 240);
    g.setColorAt(0, tint);
    g.setColorAt(1, tint.darker(220));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 240, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(150, 90), 40, 40);
    p.end();
    image.save(path);
    return path;
}

/// A file of any bytes with that name (clips of a kind are told by their extension).
inline QString makeFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("not a real movie");
    return path;
}

}  // namespace kestrune::PlanHarness
