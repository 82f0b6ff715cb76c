#pragma once

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/storage/ProjectLibrary.h"

#include <memory>

namespace kestrune {

class ProjectStore;

/// The conversation the library keeps for one project: the chat session with the store it edits, which
/// lives as long as the conversation does, so that reopening the project goes on with the same store.
class ProjectChat final : public ProjectLibrary::Chat {
public:
    ProjectChat(std::shared_ptr<ProjectStore> store, ChatSession::Services services);

    qsizetype itemCount() const override { return session_->items().size(); }
    bool working() const override { return session_->working(); }
    std::shared_ptr<ProjectStore> store() const override { return store_; }

    ChatSession& session() const { return *session_; }

private:
    std::shared_ptr<ProjectStore> store_;  // declared first: the session goes before its store
    std::unique_ptr<ChatSession> session_;
};

}  // namespace kestrune
