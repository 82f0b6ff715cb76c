/*
 * Makes the chat's C++ classes usable from QML under version 1.0 of the module, so a QML file that
 * creates one of them can load only after this has run.
 */
#include "Kestrune/chat/ChatTypes.h"

#include "Kestrune/chat/BeatPlanCardModel.h"
#include "Kestrune/chat/ChatPanelModel.h"
#include "Kestrune/chat/CopyPromptModel.h"
#include "Kestrune/chat/FramePicture.h"
#include "Kestrune/chat/LivePreviewModel.h"
#include "Kestrune/chat/QuestionsCardModel.h"
#include "Kestrune/chat/VideoAnswersModel.h"

#include <QQmlEngine>

namespace kestrune {

void registerChatTypes() {
    // The lambda is the static's initializer: the registrations run on the first call, and later
    // calls find the value already set.
    static const bool registered = [] {
        qmlRegisterType<ChatPanelModel>("Kestrune", 1, 0, "ChatPanelModel");
        qmlRegisterType<QuestionsCardModel>("Kestrune", 1, 0, "QuestionsCardModel");
        qmlRegisterType<BeatPlanCardModel>("Kestrune", 1, 0, "BeatPlanCardModel");
        qmlRegisterType<VideoAnswersModel>("Kestrune", 1, 0, "VideoAnswersModel");
        qmlRegisterType<LivePreviewModel>("Kestrune", 1, 0, "LivePreviewModel");
        qmlRegisterType<CopyPromptModel>("Kestrune", 1, 0, "CopyPromptModel");
        qmlRegisterType<FramePicture>("Kestrune", 1, 0, "FramePicture");
        // Registered without a name, so QML can use an instance it gets from another object but
        // can't create one itself.
        qmlRegisterAnonymousType<ChatTranscriptModel>("Kestrune", 1);
        return true;
    }();
    (void)registered;
}

}  // namespace kestrune
