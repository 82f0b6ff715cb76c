#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class ProjectStore;
struct EditDocument;

/// A small movie of the cut as it would be saved, with the look the program's renderer gives it (grade,
/// filters, camera moves, crops), for the timeline page, which cannot draw the look itself. Off when the editor
/// opens; the toolbar's toggle switches it on. While on, a render of the latest document starts 0.9 s after
/// the last change, through the chunked render on a worker thread (short side 360 px, 1.2 Mbit/s, two lanes,
/// no graphics), into the project's "renders/look" folder; the chunks stay there between renders.
///
/// Main thread only. The state goes to the page as the script of `script` (the editor's web view runs it);
/// the page loads the movie as "kestrune-look://<project>/media/look-<key>.mp4".
class HandEditLookPreview : public QObject {
    Q_OBJECT
    /// "off", "rendering", "failed" or "ready".
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    /// The render's progress 0...1, or -1 when it is not shown.
    Q_PROPERTY(double progress READ progressValue NOTIFY stateChanged)
    /// The failure's text in "failed".
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(bool on READ isOn NOTIFY stateChanged)

public:
    struct State {
        enum class Kind { rendering, failed, off, ready };
        Kind kind = Kind::off;
        std::optional<double> progress;  // rendering: none when not shown
        QString text;                    // failed
        bool operator==(const State&) const = default;
    };

    explicit HandEditLookPreview(ProjectStore& store, QObject* parent = nullptr);
    ~HandEditLookPreview() override;

    const State& state() const { return state_; }
    QString stateName() const;
    double progressValue() const { return state_.progress.value_or(-1); }
    QString text() const { return state_.text; }
    bool isOn() const { return state_.kind != State::Kind::off; }
    double aspect() const { return aspect_; }
    /// The movie's file name the page is told about.
    const std::optional<QString>& rendered() const { return rendered_; }
    /// Whether a render is running now.
    bool isRendering() const { return running_; }
    /// Where the movies are: the folder the "kestrune-look" scheme serves.
    QString mediaFolder() const;

    /// The edit as it was when the editor opened the document (a JSON object).
    void setOriginal(const nlohmann::json& edit);
    /// Forgets the page's document (it opened the original again).
    void clearDesign();
    /// Switches the preview on or off (a render that runs finishes without effect).
    Q_INVOKABLE void toggle();
    /// Switches off when the editor leaves the screen.
    Q_INVOKABLE void switchOff();
    /// The page's latest document: rendered 0.9 s after the last one while on.
    void update(const nlohmann::json& design);
    /// Sends the state to the page.
    void sendState();
    /// The state message of the page, as JSON text.
    QString stateMessage() const;

    /// The preview key of a document: 64-bit FNV-1a of its sorted-key text, in base 36.
    static std::string previewKey(const EditDocument& doc);
    static std::string previewKey(std::string_view bytes);
    /// The look changes of an editor document that saving cannot keep (one phrase, or none).
    static std::vector<std::string> unkeptLookChanges(const nlohmann::json& document);
    /// How long the preview waits after a change before it renders (0.9 s; tests shorten it).
    void setQuietTime(int ms) { waiting_.setInterval(ms); }

signals:
    void stateChanged();
    /// A script for the editor's page to run.
    void script(const QString& script);

private:
    void setState(State state);
    void start();
    void renderNext();
    void finished(const QString& file, const std::string& key, const QString& error);
    void reportProgress(double value);
    QString lookFolder() const;

    ProjectStore& store_;
    State state_;
    std::shared_ptr<nlohmann::json> original_;
    std::shared_ptr<nlohmann::json> design_;
    std::optional<QString> rendered_;
    std::optional<std::string> renderedKey_;
    double aspect_ = 0.5625;
    bool dirty_ = false;
    bool running_ = false;
    QTimer waiting_;
    QElapsedTimer lastProgressSent_;
};

}  // namespace kestrune
