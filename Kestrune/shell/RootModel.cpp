/*
 * Reduces the account, the library and the intro state to one route name, worked out again
 * whenever one of them changes and announced only when the name differs. The sheets' state is kept
 * beside it and doesn't affect the route.
 */
#include "Kestrune/shell/RootModel.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/UserDefaults.h"

#include <utility>

namespace kestrune {

RootModel::RootModel(Account& account, ProjectLibrary& library, UserDefaults& defaults, bool introAsked,
                     bool developerLaunch, QObject* parent)
    : QObject(parent),
      account_(&account),
      library_(&library),
      defaults_(defaults),
      developerLaunch_(developerLaunch) {
    // `introAsked` brings the intro back even for someone whose defaults say it was seen.
    introFirst_ = introAsked || !defaults_.boolValue(QStringLiteral("onboarded"));
    connect(&account, &Account::readyChanged, this, &RootModel::update);
    connect(&account, &Account::userChanged, this, &RootModel::update);
    connect(&library, &ProjectLibrary::atHomeChanged, this, &RootModel::update);
    // The signals report only later changes, so the first route is worked out here.
    update();
}

// The order of the tests is the precedence: a signed-in user with the intro still due and a video
// open gets "onboarding", not "project". A destroyed account counts as not ready.
void RootModel::update() {
    QString route;
    if (developerLaunch_)
        route = QStringLiteral("developer");
    else if (!account_ || !account_->ready())
        route = QStringLiteral("blank");
    else if (!account_->signedIn())
        route = QStringLiteral("signIn");
    else if (introFirst_)
        route = QStringLiteral("onboarding");
    else if (library_ && !library_->atHome())
        route = QStringLiteral("project");
    else
        route = QStringLiteral("home");
    if (route == route_) return;
    route_ = route;
    emit routeChanged();
}

void RootModel::setConnectCode(const QString& code) {
    if (code == connectCode_) return;
    connectCode_ = code;
    emit connectCodeChanged();
}

void RootModel::setShowDev(bool shown) {
    if (shown == showDev_) return;
    showDev_ = shown;
    emit showDevChanged();
}

// `setConnectCode` stays silent for an unchanged code, so the separate signal is what makes a
// repeated link open the sheet again. The pending code is stored before that signal, so a handler
// can already take it.
void RootModel::requestConnect(const QString& code) {
    setConnectCode(code);
    pendingConnect_ = code;
    emit connectRequested(code);
}

QVariant RootModel::takePendingConnect() {
    // An empty code still counts as pending, since the optional and not the text is tested.
    if (!pendingConnect_) return {};
    return std::exchange(pendingConnect_, std::nullopt).value();
}

void RootModel::finishIntro(const QString& firstName) {
    const QString name = firstName.trimmed();
    if (!name.isEmpty()) defaults_.setValue(QStringLiteral("firstName"), name);
    defaults_.setValue(QStringLiteral("onboarded"), true);
    // Cleared before `setAtHome`, whose signal can run `update` at once; the call at the end
    // covers the case where the library was already at home.
    introFirst_ = false;
    if (library_) library_->setAtHome(true);
    update();
}

// Changes only this run: the stored `onboarded` value stays as it is.
void RootModel::showIntro() {
    introFirst_ = true;
    update();
}

QString RootModel::suggestedFirstName() const {
    const QString stored = defaults_.string(QStringLiteral("firstName"));
    if (!stored.isEmpty()) return stored;
    if (!account_) return {};
    // Empty sections are skipped, so "  First Last" gives "First" despite the leading spaces.
    return account_->name().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

}  // namespace kestrune
