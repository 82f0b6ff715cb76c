#pragma once

#include "Kestrune/shell/LaunchArgs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

/// The launch arguments that put the app into a known state once someone is signed in and past the first
/// run: "-dev" opens the developer sheet; "-project", "-attachDir" and "-demoPrompt" show the video's
/// screen; "-newVideo" makes a new video; "-attachDir <folder>" attaches the folder's first four files to
/// the open video's chat, with "-draft <text>" as the message and "-send" to send it once the chat can;
/// "-demoPrompt <text>" sends that text a second later. The steps run in that order.
class LaunchAutomation {
public:
    /// What the steps act on. The chat's functions act on the chat of the video that is open when they
    /// are called, so a new video made by "-newVideo" gets the files.
    struct Actions {
        std::function<void()> showDeveloper;
        std::function<void()> showVideo;
        std::function<void()> newVideo;
        std::function<void(const QStringList& paths)> attach;
        std::function<void(const QString& text)> setDraft;
        std::function<bool()> canSend;
        /// The draft with its attachments when no text is given.
        std::function<void(std::optional<QString> text)> send;
    };

    /// How long the steps wait; tests shorten it.
    struct Timing {
        int sendChecks = 100;                           ///< checks before "-send" sends anyway
        std::chrono::milliseconds sendCheckPause{200};  ///< after each check that finds it cannot send
        std::chrono::milliseconds demoPromptDelay{1000};
    };

    /// At most this many files of the "-attachDir" folder are attached.
    static constexpr int mostAttached = 4;

    /// The files "-attachDir" attaches from that folder (a path or a file URL): its plain files, one
    /// level, without the hidden ones (names beginning with "."), in file name order, the first four.
    /// Empty when the folder cannot be read.
    static QStringList folderFiles(const QString& folder);

    /// Runs the steps. They stop when `owner` goes (the app is closing); a wait that ends that way counts
    /// as the end of the run.
    static QCoro::Task<void> run(LaunchArgs args, Actions actions, Timing timing, QPointer<QObject> owner);
};

}  // namespace kestrune
