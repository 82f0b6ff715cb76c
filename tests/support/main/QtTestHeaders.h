// The headers nearly every Qt test program reads, compiled once for all of them (a precompiled header). Only
// headers that look at no QT_*_LIB macro belong here: the test programs link different Qt modules, and a
// precompiled header is used only where the macros it was made with are the same.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QtCore/QtCore>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtNetwork/QtNetwork>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <QCoroFuture>
#include <QCoroNetwork>
#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
