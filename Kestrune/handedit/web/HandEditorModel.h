#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ServerToolCall.h"

namespace kestrune {

class EditSync;
class HandEditLookPreview;
class UserDefaults;

/// One visit of the timeline editor on a project: reads the project's edit, has the page loaded, opens the
/// editor document in it when it says it is ready, follows its changes, and on save flushes the page, merges
/// the edited document back and saves it through the server's `set_edit` (or, offline, on this device with the
/// edit marked for sending later). The page's messages come through `handlePageMessage`; what the program
/// says to the page goes out as scripts through `runScript`. Main thread.
class HandEditorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool opened READ opened NOTIFY openedChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool exited READ exited NOTIFY exitedChanged)
    Q_PROPERTY(QString failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(QString problem READ problem WRITE setProblem NOTIFY problemChanged)
    Q_PROPERTY(bool edited READ edited NOTIFY editedChanged)
    Q_PROPERTY(QUrl editorURL READ editorURL CONSTANT)
    /// The look preview of the visit (a HandEditLookPreview).
    Q_PROPERTY(QObject* look READ lookObject CONSTANT)
public:
    static constexpr const char* noBuildText =
        "The editor downloads the first time you're online. Connect and try again.";
    static constexpr const char* didNotLoadText = "The editor didn't load. It needs an internet connection.";
    static constexpr const char* somethingWrongText = "Something went wrong.";

    enum class Outcome { done, savedOffline, failed, notKept };
    struct SaveOutcome {
        Outcome kind = Outcome::done;
        QStringList notKept;
    };
    /// What the visit uses of the program; a test gives its own.
    struct Services {
        UserDefaults* defaults = nullptr;
        EditSync* sync = nullptr;
        std::function<QCoro::Task<ServerToolResult>(QString tool, QJsonObject arguments, bool byYou)> callTool;
        /// The editor build's update (awaited when no copy has the entry page, and after every load).
        std::function<QCoro::Task<>()> updateBuild;
        /// Whether a copy of the build has the entry page.
        std::function<bool()> hasBuild;
        std::chrono::milliseconds pageTimeout{60'000};
        std::chrono::milliseconds flushTimeout{3'000};
    };
    /// The program's own services with its settings (the shared edit sync and tool call, the editor build).
    static Services programServices(UserDefaults& defaults);

    HandEditorModel(ProjectStore& store, Services services, QObject* parent = nullptr);
    ~HandEditorModel() override;

    bool opened() const { return opened_; }
    bool saving() const { return saving_; }
    bool exited() const { return exited_; }
    QString failed() const { return failed_; }
    QString problem() const { return problem_; }
    void setProblem(const QString& problem);
    /// The page has reported a change since it opened.
    bool edited() const { return edited_; }
    ProjectStore* store() const { return store_; }
    UserDefaults* defaults() const { return services_.defaults; }
    QObject* lookObject() const;

    /// The page's address: the user default `handEditorURL` when it is an address, else the editor build's.
    QUrl editorURL() const;

    /// (Re)starts the visit: clears its state, rereads the edit and loads the page.
    Q_INVOKABLE void start();
    /// One message of the page, posted from a frame of the given origin.
    void handlePageMessage(const QJsonValue& body, const QString& originScheme, const QString& originHost,
                           bool isMainFrame);
    /// The page failed to load.
    Q_INVOKABLE void navigationFailed(const QString& description);
    /// The page's process ended: the page is loaded again and reopens the document the user had reached.
    Q_INVOKABLE void pageProcessEnded();
    /// The editor document to the page.
    void sendOpen();
    /// Flushes the page and answers its latest document (empty when it never reported one).
    QCoro::Task<QJsonObject> current();
    QCoro::Task<SaveOutcome> saveHandEdit(bool force);
    /// Runs `saveHandEdit` and reports its outcome with `saved` ("done", "savedOffline", "failed", "notKept").
    Q_INVOKABLE void save(bool force);
    /// The sheet has closed: the model goes, once a save under way has ended.
    Q_INVOKABLE void release();

signals:
    void openedChanged();
    void savingChanged();
    void exitedChanged();
    void failedChanged();
    void problemChanged();
    void editedChanged();
    /// A script for the page (its result is not used).
    void runScript(const QString& script);
    /// The page to load.
    void loadPage(const QUrl& url);
    void saved(const QString& outcome, const QStringList& notKept);
    /// The page answered a flush.
    void flushed();

private:
    QCoro::Task<> load(bool checkBuild);
    void setOpened(bool value);
    void setSaving(bool value);
    void setFailed(const QString& value);
    void setEdited(bool value);

    struct State;
    QPointer<ProjectStore> store_;
    Services services_;
    std::unique_ptr<State> state_;
    HandEditLookPreview* look_;
    bool opened_ = false;
    bool saving_ = false;
    bool exited_ = false;
    bool edited_ = false;
    QString failed_;
    QString problem_;
    QTimer pageTimer_;
    int visit_ = 0;
    bool released_ = false;
};

}  // namespace kestrune
