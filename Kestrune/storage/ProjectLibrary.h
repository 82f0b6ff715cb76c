#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectSummary.h"

namespace kestrune {

class ProjectFolders;
class UserDefaults;

/// A request of the window's menu commands to the open project's screen.
enum class MacRequest { addMedia, chat };

/// The app's list of projects and its one open project. One instance per process, made on first use by
/// the app object; main thread only. It chooses the open project at start-up, creates, opens, renames and
/// deletes projects, removes untouched ones, keeps one chat per project, builds the rows of the projects
/// lists and erases the program's data on request. No operation reports a failure: file-system failures
/// are ignored.
///
/// Only folders of the projects root named "p" followed by digits are projects. A folder is removed as
/// untouched only when it holds nothing but `project.json` and an empty `media` folder.
class ProjectLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrune::ProjectStore* current READ currentStore NOTIFY currentChanged)
    Q_PROPERTY(bool atHome READ atHome WRITE setAtHome NOTIFY atHomeChanged)

public:
    using Summary = ProjectSummary;

    /// What the library reads of a project's conversation (the chat session of the agent).
    class Chat {
    public:
        virtual ~Chat() = default;
        /// The number of items of the conversation.
        virtual qsizetype itemCount() const = 0;
        /// True while a turn runs.
        virtual bool working() const = 0;
        /// The store the conversation edits, which reopening the project goes on with; none: a new one.
        virtual std::shared_ptr<ProjectStore> store() const { return nullptr; }
    };
    /// Makes the chat of a project; set by the app once the chat session exists. Without one, `chat(for:)`
    /// gives nothing.
    using ChatFactory = std::function<std::shared_ptr<Chat>(ProjectStore&)>;

    /// What the library takes from its surroundings; every field left empty takes the process's own.
    struct Environment {
        /// The launch arguments (default: the application's arguments).
        std::optional<QStringList> arguments;
        /// The user defaults (default: `UserDefaults::shared()`).
        UserDefaults* defaults = nullptr;
        /// The folders of the projects list (default: `ProjectFolders::shared()`).
        ProjectFolders* folders = nullptr;
        /// Unix time in whole seconds (default: the system clock).
        std::function<qint64()> clock;
        /// Deletes a secret by account name (default: the secret store).
        std::function<void(const QString&)> removeSecret;
        /// The folders that erasing empties besides the projects root (default: `eraseFolders()`).
        std::optional<QStringList> eraseFolders;
        ChatFactory chatFactory;
    };

    /// Chooses the open project, deletes untouched projects and refreshes.
    explicit ProjectLibrary(QObject* parent = nullptr);
    explicit ProjectLibrary(Environment environment, QObject* parent = nullptr);
    ~ProjectLibrary() override;

    /// The open project; always set.
    ProjectStore& current() const { return *current_; }
    ProjectStore* currentStore() const { return current_.get(); }
    std::shared_ptr<ProjectStore> currentShared() const { return current_; }

    bool atHome() const { return atHome_; }
    void setAtHome(bool atHome);
    const std::optional<MacRequest>& request() const { return request_; }
    void setRequest(const std::optional<MacRequest>& request);
    /// One row per project, newest first.
    const std::vector<Summary>& summaries() const { return summaries_; }

    void setChatFactory(ChatFactory factory) { chatFactory_ = std::move(factory); }
    /// Ends every kept conversation (before the services they use go away).
    void forgetChats() { chats_.clear(); }

    /// Creates a project under a fresh name, saves it and opens it.
    void newProject();
    /// Makes the store the open project and points the app-wide services at it.
    void open(std::shared_ptr<ProjectStore> store);
    /// Opens the project of that name; false when no project has it.
    bool open(const QString& name);
    /// Rebuilds `summaries` and publishes the list for the share program.
    void refresh();
    /// The row of one project.
    Summary summary(const QString& name) const;
    /// Gives a project a new title and saves it. False (nothing changed) for an unknown project or a
    /// title that is empty after trimming.
    bool rename(const QString& name, const QString& title);
    /// Forgets and deletes the project; opens another when it was open.
    void deleteProject(const QString& name);
    /// Deletes every project and the program's caches, documents and temporary files and starts over
    /// with a new project; with `includingSettings` also the server settings and tokens.
    void eraseEverything(bool includingSettings);
    /// The project's chat, made on first use; nothing while no chat factory is set.
    std::shared_ptr<Chat> chat(ProjectStore& store);
    /// Whether the project's chat is running a turn.
    bool isWorking(const QString& name) const;
    /// Publishes the touched projects and their pictures for the share program.
    void publishForShare();

    /// The names of the projects: the folders of the projects root named "p" followed by digits, in
    /// listing order.
    static QStringList projectNames();
    /// Whether a name has the form of the program's project folders ("p" and digits).
    static bool isProjectName(const QString& name);
    /// The program's own folders that erasing empties besides the projects root: its caches folder
    /// ($XDG_CACHE_HOME/kestrune), its documents folder ($XDG_DATA_HOME/kestrune/Documents) and its private
    /// temporary folder.
    static QStringList eraseFolders();

signals:
    void currentChanged();
    void atHomeChanged();
    void requestChanged();
    void summariesChanged();

private:
    QString newName() const;
    void setCurrent(std::shared_ptr<ProjectStore> store);
    /// Deletes the folder of a pristine project when it holds nothing of value.
    void deleteIfUntouched(const ProjectStore& store);
    void removeProjectFolder(const QString& name);

    Environment env_;
    UserDefaults* defaults_ = nullptr;
    ProjectFolders* folders_ = nullptr;
    ChatFactory chatFactory_;
    std::shared_ptr<ProjectStore> current_;
    bool atHome_ = true;
    std::optional<MacRequest> request_;
    std::vector<Summary> summaries_;
    QHash<QString, std::shared_ptr<Chat>> chats_;
};

}  // namespace kestrune
