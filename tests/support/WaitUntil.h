#pragma once

// Waiting in GoogleTest tests of the app: runs the event loop until a condition holds or the time is up.
// (QTest's QTRY_* macros report to QTest, not to GoogleTest, so a timeout there would pass unseen.)
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <chrono>

namespace kestrune {

// The default time is generous: the sanitizer build on a loaded machine takes seconds over work (an export,
// a page loading) that a user sees end at once. A condition that holds returns at once all the same.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace kestrune

#define ASSERT_EVENTUALLY(condition) \
    ASSERT_TRUE(::kestrune::waitUntil([&] { return bool(condition); })) << #condition
#define EXPECT_EVENTUALLY(condition) \
    EXPECT_TRUE(::kestrune::waitUntil([&] { return bool(condition); })) << #condition
