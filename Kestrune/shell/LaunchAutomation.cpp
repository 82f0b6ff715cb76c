#include "Kestrune/shell/LaunchAutomation.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace kestrune {

QStringList LaunchAutomation::folderFiles(const QString& folder) {
    const QUrl url(folder);
    const QString path = url.isLocalFile() ? url.toLocalFile() : folder;
    if (path.isEmpty()) return {};
    // Folders inside are left out: they cannot be attached, and would only take a file's place.
    QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QFileInfo& entry) { return entry.fileName().startsWith('.'); }),
                  entries.end());
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName() < b.fileName();  // plain string order, the same in every locale
    });
    QStringList files;
    for (const QFileInfo& entry : entries) {
        if (files.size() == mostAttached) break;
        files.append(entry.absoluteFilePath());
    }
    return files;
}

QCoro::Task<void> LaunchAutomation::run(LaunchArgs args, Actions actions, Timing timing,
                                        QPointer<QObject> owner) {
    if (args.has(QStringLiteral("-dev"))) actions.showDeveloper();
    for (const char* flag : {"-project", "-attachDir", "-demoPrompt"})
        if (args.has(QString::fromLatin1(flag))) {
            actions.showVideo();
            break;
        }
    if (args.has(QStringLiteral("-newVideo"))) {
        actions.newVideo();
        actions.showVideo();
    }

    if (const auto folder = args.value(QStringLiteral("-attachDir"))) {
        const QStringList files = folderFiles(*folder);
        if (!files.isEmpty()) actions.attach(files);
        if (const auto draft = args.value(QStringLiteral("-draft"))) actions.setDraft(*draft);
        if (args.has(QStringLiteral("-send"))) {
            // Attachments import for a while: wait until the chat can send, and send at the end of the
            // checks in any case (the chat itself drops a message it cannot send yet).
            for (int check = 0; check < timing.sendChecks; ++check) {
                if (actions.canSend()) continue;
                co_await QCoro::sleepFor(timing.sendCheckPause);
                if (!owner) co_return;
            }
            actions.send(std::nullopt);
        }
    }

    if (const auto prompt = args.value(QStringLiteral("-demoPrompt"))) {
        co_await QCoro::sleepFor(timing.demoPromptDelay);
        if (!owner) co_return;
        actions.send(*prompt);
    }
}

}  // namespace kestrune
