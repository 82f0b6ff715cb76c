#pragma once

#include "Kestrune/link/HistoryStep.h"
#include "Kestrune/project/WorkLine.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class CameraInput;
class ChatSession;
class Exporter;
class HowItWasMade;
class MediaTiles;
class PhoneBridge;
class ProjectLibrary;

/// The screen of one video: its header (title and renaming), the Plan, Media and Rendered tabs with their
/// layouts, the media grid with its filter, the status card, the version rows with their history, the
/// chat's side panel or sheet, the media viewer and the ways media comes in (pickers and drops). Every rule
/// of the screen lives here; the QML views only lay it out. It reads the project, its chat, the render
/// queue and the server's history, keeps no copy of them, and lives as long as the screen. Main thread.
class SimpleDesign : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrune::ProjectStore* store READ store CONSTANT)
    Q_PROPERTY(QObject* chat READ chatObject CONSTANT)
    Q_PROPERTY(QObject* link READ linkObject CONSTANT)
    Q_PROPERTY(bool hasBack READ hasBack CONSTANT)
    /// This computer's camera (`available` says whether it has one).
    Q_PROPERTY(QObject* camera READ cameraObject CONSTANT)

    // View state.
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY layoutChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool showChat READ showChat WRITE setShowChat NOTIFY layoutChanged)
    Q_PROPERTY(QString mediaFilter READ mediaFilter WRITE setMediaFilter NOTIFY tilesChanged)
    Q_PROPERTY(bool dropping READ dropping WRITE setDropping NOTIFY droppingChanged)
    Q_PROPERTY(QString playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY renamingChanged)
    Q_PROPERTY(QString newTitle READ newTitle WRITE setNewTitle NOTIFY renamingChanged)

    // Layout.
    Q_PROPERTY(QString titleText READ titleText NOTIFY titleChanged)
    Q_PROPERTY(bool sideChat READ sideChat NOTIFY layoutChanged)
    Q_PROPERTY(double availableWidth READ availableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(double planColumnWidth READ planColumnWidth NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY layoutChanged)
    Q_PROPERTY(bool showGettingStarted READ showGettingStarted NOTIFY tilesChanged)
    Q_PROPERTY(bool chatButtonVisible READ chatButtonVisible NOTIFY tilesChanged)
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY editChanged)
    Q_PROPERTY(bool working READ working NOTIFY statusChanged)

    // Media tab.
    /// The grid's tiles (`MediaTiles`): the clips shown, one placeholder per file being copied in, the add tile.
    Q_PROPERTY(QObject* tileModel READ tileModelObject CONSTANT)
    Q_PROPERTY(int importing READ importing NOTIFY tilesChanged)
    Q_PROPERTY(QString nothingIn READ nothingIn NOTIFY tilesChanged)
    Q_PROPERTY(QStringList filters READ filters CONSTANT)
    /// What could not be added (a file that failed to copy in, a dropped folder without media), one line
    /// each, until dismissed; empty when all went in.
    Q_PROPERTY(QString importProblem READ importProblem NOTIFY importProblemChanged)

    // Status card.
    Q_PROPERTY(bool hasWork READ hasWork NOTIFY statusChanged)
    Q_PROPERTY(QString workTitle READ workTitle NOTIFY statusChanged)
    Q_PROPERTY(QString workDetail READ workDetail NOTIFY statusChanged)
    Q_PROPERTY(double workProgress READ workProgress NOTIFY statusChanged)
    Q_PROPERTY(QString workPercent READ workPercent NOTIFY statusChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY statusChanged)
    Q_PROPERTY(bool showStatusCard READ showStatusCard NOTIFY statusChanged)

    // Rendered tab.
    Q_PROPERTY(QVariantList versions READ versions NOTIFY versionsChanged)
    Q_PROPERTY(QVariantList unversionedSteps READ unversionedSteps NOTIFY versionsChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY statusChanged)
    Q_PROPERTY(int versionCount READ versionCount NOTIFY versionsChanged)
    /// The "How it was made" sheet's model while a history row has it open, else null.
    Q_PROPERTY(QObject* howItWasMade READ howItWasMade NOTIFY howItWasMadeChanged)

public:
    /// What the screen reads and writes besides the project. The render queue and the library are
    /// required; the chat and the server link may be missing (no conversation, no history).
    struct Services {
        ProjectLibrary* library = nullptr;
        Exporter* exporter = nullptr;
        ChatSession* chat = nullptr;
        PhoneBridge* bridge = nullptr;
        std::function<void()> goHome;    ///< empty: no back button
        std::function<QDateTime()> now;  ///< default: the clock
    };

    SimpleDesign(std::shared_ptr<ProjectStore> store, Services services, QObject* parent = nullptr);
    ~SimpleDesign() override;

    ProjectStore* store() const { return store_.get(); }
    QObject* chatObject() const;
    /// The server link (the plan's make-with sheet shows the assistants it reports), or null.
    QObject* linkObject() const;
    QObject* cameraObject() const;
    bool hasBack() const { return bool(services_.goHome); }

    double width() const { return width_; }
    void setWidth(double width);
    QString tab() const { return tab_; }
    void setTab(const QString& tab);
    QString source() const { return source_; }
    void setSource(const QString& source);
    bool showChat() const { return showChat_; }
    void setShowChat(bool show);
    QString mediaFilter() const { return mediaFilter_; }
    void setMediaFilter(const QString& filter);
    bool dropping() const { return dropping_; }
    void setDropping(bool dropping);
    QString playing() const { return playing_; }
    void setPlaying(const QString& url);
    bool renaming() const { return renaming_; }
    QString newTitle() const { return newTitle_; }
    void setNewTitle(const QString& title);

    QString titleText() const;
    bool sideChat() const;
    double availableWidth() const;
    bool wide() const;
    double planColumnWidth() const;
    QVariantList tabs() const;
    QString currentTab() const;
    bool showGettingStarted() const;
    bool chatButtonVisible() const;
    bool hasEdit() const;
    bool working() const;

    /// The clips the grid shows, as rows of `tileModel` (without the placeholders and the add tile).
    QVariantList tiles() const;
    QObject* tileModelObject() const;
    QString importProblem() const;
    Q_INVOKABLE void dismissImportProblem();
    int importing() const;
    QString nothingIn() const;
    QStringList filters() const;
    /// The clips the grid shows: all, or those whose content kind matches the filter.
    QList<QString> filteredClipIDs() const;
    /// Columns of the media grid at a given width: as many 120-point tiles with 10 points between as fit.
    Q_INVOKABLE static int gridColumns(double width);

    std::optional<WorkLine> workStatus() const;
    bool hasWork() const { return workStatus().has_value(); }
    QString workTitle() const;
    QString workDetail() const;
    double workProgress() const;  // -1: the work can't tell
    QString workPercent() const;
    QString failure() const;
    bool showStatusCard() const;

    QVariantList versions() const;
    QVariantList unversionedSteps() const;
    QString emptyMessage() const;
    int versionCount() const;
    QObject* howItWasMade() const;

    // Actions.
    Q_INVOKABLE void selectTab(const QString& tab);
    Q_INVOKABLE void startRename();
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void continueWithoutMedia();
    /// The working line's Stop: "Stopping…" and the turn cancelled; nothing once the turn has ended.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void tryAgain();
    /// The chat button of a version row: the version goes with the next message and the chat opens.
    Q_INVOKABLE void discuss(int number);
    /// Saves a version's movie to the Videos folder; `saveState(file)` follows it.
    Q_INVOKABLE void saveVersion(const QString& file);
    Q_INVOKABLE QString saveState(const QString& file) const;  // "", "saving", "saved" or "failed"
    Q_INVOKABLE QString saveError(const QString& file) const;
    /// What a version's still drags out as: its movie under the name "Version <number>" (a hard link in
    /// the program's private temporary folder), or the movie itself when no link can be made there; empty
    /// when the movie is missing.
    Q_INVOKABLE static QUrl dragUrl(const QString& movie, qint64 number);
    /// A history row tapped: "How it was made" opens on that step of the server's history (a copy of it
    /// as it is now); false when the history no longer holds it.
    Q_INVOKABLE bool showStep(qint64 id);
    /// The sheet dismissed: the focus is cleared, so that the same row opens it again.
    Q_INVOKABLE void closeStep();
    Q_INVOKABLE void goHome();
    /// Acts on the window menu's request ("Add Media" opens the files picker, "Chat" the chat).
    Q_INVOKABLE void handleRequest();

    // Media intake. Every import goes into this screen's project and outlives the screen.
    /// Files the user picked in the file dialog: copied in one after another, in order.
    Q_INVOKABLE void importFiles(const QList<QUrl>& urls);
    /// Pictures and videos picked from the Pictures and Videos folders: copied in, three at a time.
    Q_INVOKABLE void importPicked(const QList<QUrl>& urls);
    /// A drop on the screen: its local files imported as picked files, and the media inside dropped
    /// folders (non-local addresses skipped); a folder with nothing to add is said in `importProblem`.
    Q_INVOKABLE void importDropped(const QList<QUrl>& urls);
    /// A file this program made (a voice recording): renamed "<prefix>-<n>" and moved in.
    Q_INVOKABLE void importMade(const QString& path, const QString& prefix);
    /// A new voice recorder for the recorder sheet (owned by the caller, QML).
    Q_INVOKABLE QObject* makeRecorder();
    /// Whether a drag carries anything the screen takes (local files).
    Q_INVOKABLE static bool acceptsDrop(const QList<QUrl>& urls);
    /// The folders the pickers open in: Pictures ("library") and Videos.
    Q_INVOKABLE static QUrl picturesFolder();
    Q_INVOKABLE static QUrl videosFolder();
    /// A local file path as a URL for players and images.
    Q_INVOKABLE static QUrl fileUrl(const QString& path);

    /// The last import task started (tests wait on it).
    QCoro::Task<> importFilesTask(QStringList paths);
    QCoro::Task<> importPickedTask(QStringList paths);
    QCoro::Task<> importDroppedTask(QList<QUrl> urls);

signals:
    void layoutChanged();
    /// The tab bar's entries changed (not every layout change rebuilds the bar).
    void tabsChanged();
    void sourceChanged();
    void tilesChanged();
    void droppingChanged();
    void playingChanged();
    void renamingChanged();
    void titleChanged();
    void editChanged();
    void statusChanged();
    void versionsChanged();
    void howItWasMadeChanged();
    void importProblemChanged();
    /// The name field should take the focus (after renaming starts).
    void focusTitle();

private:
    void versionsUpdated();
    void refreshTiles();
    void noteImportProblem(const QString& line);
    /// Tells the layout's observers, and the tab bar's when its entries differ.
    void layoutUpdated();
    QList<HistoryStep> history() const;

    std::shared_ptr<ProjectStore> store_;
    Services services_;
    QPointer<ChatSession> chat_;
    double width_ = 0;
    QString tab_;
    QString source_;
    bool showChat_ = false;
    QString mediaFilter_ = QStringLiteral("All");
    bool dropping_ = false;
    QString playing_;
    bool renaming_ = false;
    QString newTitle_;
    QString topFile_;
    QVariantList shownTabs_;         // the first version's file, for the switch to Rendered on a new version
    std::unique_ptr<HowItWasMade> howItWasMade_;
    CameraInput* camera_ = nullptr;
    MediaTiles* tileModel_ = nullptr;
    QStringList importProblems_;
    QHash<QString, QString> saves_;  // file to save state
    QHash<QString, QString> saveErrors_;                           // file to the failed save's message
    mutable QHash<QString, std::pair<QDateTime, QString>> kinds_;  // path to (modified, content kind)
};

}  // namespace kestrune
