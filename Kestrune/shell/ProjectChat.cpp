/*
 * Ties a chat session to the store it works on, holding both for the same lifetime.
 */
#include "Kestrune/shell/ProjectChat.h"

#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

// The session is built from `store_`, as the parameter is already moved from; it must not be null.
ProjectChat::ProjectChat(std::shared_ptr<ProjectStore> store, ChatSession::Services services)
    : store_(std::move(store)), session_(std::make_unique<ChatSession>(*store_, std::move(services))) {}

}  // namespace kestrune
