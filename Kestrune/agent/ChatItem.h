#pragma once

#include "Kestrune/agent/Attachment.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

/// One row of a project's conversation. An item updated in place keeps its id; only what it shows changes.
struct ChatItem {
    enum class Kind {
        user,         ///< text, media, version
        agent,        ///< text
        steps,        ///< title, steps
        plan,         ///< sections
        preview,      ///< preview
        chips,        ///< chips
        frames,       ///< frames, caption
        questions,    ///< questions, answered
        livePreview,  ///< the live render card
        beatPlan,     ///< the beat-plan card
    };

    struct Step {
        QUuid id = QUuid::createUuid();
        QString label;
        bool done = false;
        bool operator==(const Step& other) const = default;
    };

    /// One part of the video on a plan card.
    struct Section {
        QUuid id = QUuid::createUuid();
        QString title;
        QString line;  ///< the words spoken in it
        QString clip;
        double seconds = 0;
        std::optional<QString> thumb;  ///< a thumbnail file in the project folder
        bool operator==(const Section& other) const = default;
    };

    struct Preview {
        std::optional<QString> video;
        QStringList thumbs;
        QString caption;
        bool operator==(const Preview& other) const = default;
    };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::agent;
    QString text;                ///< user, agent
    QList<Attachment> media;     ///< user
    std::optional<int> version;  ///< user
    QString title;               ///< steps
    QList<Step> steps;           ///< steps
    QList<Section> sections;     ///< plan
    Preview preview;             ///< preview
    QStringList chips;           ///< chips
    QList<QImage> frames;        ///< frames
    QString caption;             ///< frames
    QStringList questions;       ///< questions
    bool answered = false;       ///< questions

    static ChatItem agentText(const QString& text) {
        ChatItem item;
        item.kind = Kind::agent;
        item.text = text;
        return item;
    }
    static ChatItem stepsItem(const QString& title, QList<Step> steps) {
        ChatItem item;
        item.kind = Kind::steps;
        item.title = title;
        item.steps = std::move(steps);
        return item;
    }
    static ChatItem of(Kind kind) {
        ChatItem item;
        item.kind = kind;
        return item;
    }
};

}  // namespace kestrune
