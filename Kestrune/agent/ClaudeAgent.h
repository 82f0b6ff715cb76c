#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

#include "Kestrune/link/DeviceTools.h"

namespace kestrune {

class RelayClient;
class TurnCancel;

/// The in-app agent of one project's conversation: it keeps the conversation with the model in the model
/// service's message form, sends it through the relay, reports the streamed reply, runs the tools the
/// model asks for through the device tool executor, sends their results back and repeats until the model
/// ends its turn (at most `requestLimit` requests a turn). Main thread.
class ClaudeAgent {
public:
    /// What happens during a turn, in the order it happens.
    struct Event {
        enum class Kind { text, toolStarted, toolFinished, frames };
        Kind kind = Kind::text;
        QString text;              ///< text
        QString id;                ///< toolStarted, toolFinished
        QString name;              ///< toolStarted
        QJsonObject input;         ///< toolStarted
        bool error = false;        ///< toolFinished
        QList<QByteArray> frames;  ///< frames: encoded pictures
        QString caption;           ///< frames
    };
    using EventSink = std::function<void(const Event&)>;
    /// Runs one app tool by name; the device tool executor in the app. `stop` is set when the turn is stopped
    /// or the agent ends its turns, so that a long tool (an export) ends too.
    using ToolRunner =
        std::function<QCoro::Task<DeviceTools::Result>(QString name, QJsonObject input, DeviceTools::StopFlag stop)>;

    /// A failure of a request, with its user-visible text.
    class AgentError : public std::runtime_error {
    public:
        explicit AgentError(const QString& description)
            : std::runtime_error(description.toStdString()), description_(description) {}
        const QString& errorDescription() const { return description_; }

    private:
        QString description_;
    };

    static constexpr int requestLimit = 24;
    static inline const QString stoppedResult = QStringLiteral("Stopped by the user.");
    /// How long a device tool that runs when the user stops may still take to finish.
    static constexpr int toolStopGraceMs = 1000;
    static inline const QString unfinishedResult =
        QStringLiteral("The reply ended before this tool ran; it was not run.");
    static inline const QString limitNote = QStringLiteral(
        "\n\nI stopped here: this took more steps than one message allows. Say \"go on\" to "
        "continue.");

    ClaudeAgent(QString model, RelayClient& relay, ToolRunner tools);
    /// Ends a running turn first (`endTurns`).
    ~ClaudeAgent();
    ClaudeAgent(const ClaudeAgent&) = delete;
    ClaudeAgent& operator=(const ClaudeAgent&) = delete;

    const QString& model() const { return model_; }
    /// The conversation, oldest message first: a JSON array of {role, content}.
    const nlohmann::json& history() const { return *history_; }
    /// The history as the request body would carry it.
    QByteArray historyJSON() const;

    /// Adds the user's message. Tool calls of the last reply that were never answered are answered first
    /// (as not run), and a message that follows a results message joins it, so that the conversation stays
    /// one the model service takes.
    void addUserMessage(const QString& text);

    /// Runs the exchange of one user turn to its end (the caller has added the user message). Throws the
    /// first failure of a request (AgentError) or TurnCancelled when `cancel` fires; the history is left
    /// ready for the next turn either way.
    QCoro::Task<void> runTurn(QString system, QString project, EventSink onEvent,
                              TurnCancel* cancel = nullptr);

    /// One request and its streamed reply: the content blocks and the stop reason.
    struct Reply;
    QCoro::Task<Reply> streamResponse(QString system, EventSink onEvent, TurnCancel* cancel);

    /// Ends the running turn at once and for good, before the agent or what it uses goes: its request is
    /// aborted, a running tool call is let go (its answer, when it comes, is dropped) and it throws
    /// TurnCancelled from within this call; every later turn throws it at once.
    void endTurns();

    /// Answers every unanswered tool call of the last reply with an error result "Stopped by the user.".
    void repairHistory() { answerUnanswered(stoppedResult); }

    /// The request body of the current history.
    QByteArray requestBody(const QString& system) const;

    /// The five tools that run on the device, as the request declares them.
    static const QJsonArray& tools();
    /// The user-facing label of a running tool.
    static QString activityLabel(const QString& name, const QJsonObject& input);
    /// The word for this device in user texts.
    static QString deviceWord();

private:
    void answerUnanswered(const QString& text);
    void append(nlohmann::json message);

    QString model_;
    RelayClient& relay_;
    ToolRunner tools_;
    std::unique_ptr<nlohmann::json> history_;
    std::unique_ptr<TurnCancel> ending_;
};

}  // namespace kestrune
