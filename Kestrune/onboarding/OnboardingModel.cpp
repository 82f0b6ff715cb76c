#include "Kestrune/onboarding/OnboardingModel.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QVariantMap>

namespace kestrune {

OnboardingModel::OnboardingModel(UserDefaults& defaults, QString accountName, QObject* parent)
    : QObject(parent), defaults_(defaults), accountName_(std::move(accountName)) {}

void OnboardingModel::setPage(int page) {
    page = std::clamp(page, 0, 2);
    if (page == page_) return;
    page_ = page;
    emit changed();
}

void OnboardingModel::setNameDraft(const QString& draft) {
    if (draft == nameDraft_) return;
    nameDraft_ = draft;
    emit changed();
}

QVariantList OnboardingModel::pages() const {
    const auto page = [](const char* title, const char* body) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("body"), QString::fromUtf8(body)}};
    };
    return {
        page(
            "From raw to reel in seconds",
            "Drop in your clips. Kestro cuts the ums and pauses, finds the good parts and puts it together."),
        page("Captions that pop",
             "Word-by-word captions in the looks you see everywhere. Nothing to type or time."),
        page("Bring your own AI",
             "Edit right here, or ask your own Claude or ChatGPT. Your footage stays on your computer.")};
}

void OnboardingModel::prefillName() {
    const QString stored = defaults_.string(QStringLiteral("firstName"));
    setNameDraft(!stored.isEmpty() ? stored : accountName_.section(QLatin1Char(' '), 0, 0));
}

void OnboardingModel::submitName() {
    defaults_.setValue(QStringLiteral("firstName"), nameDraft_.trimmed());
    stage_ = QStringLiteral("tour");
    emit changed();
}

void OnboardingModel::advanceTour() {
    if (isLast())
        finish(true);
    else
        setPage(page_ + 1);
}

void OnboardingModel::finish(bool started) {
    if (finished_) return;  // one finishing action per story
    finished_ = true;
    emit done(started);
}

}  // namespace kestrune
