#pragma once

namespace kestrune {

/// Registers the chat's view models with the `Kestrune` QML module (ChatPanelModel, QuestionsCardModel,
/// BeatPlanCardModel, VideoAnswersModel, LivePreviewModel, CopyPromptModel). Once per process.
void registerChatTypes();

}  // namespace kestrune
