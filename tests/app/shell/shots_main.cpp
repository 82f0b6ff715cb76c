// kestrune-shots: pictures of every screen of the app, light and dark, wide (1280x800) and narrow
// (760x900), as <screen>-<light|dark>-<wide|narrow>.png in the folder given (build/shots by scripts/shots).
// The app runs offscreen with folders of its own, a stand-in identity service and fixture projects.
#include "Kestrune/account/Account.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/home/AccountSheetModel.h"
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/plan/PlanHarness.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/server/CaptionRoutes.h"
#include "tests/support/server/IdentityRoutes.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

using namespace kestrune;

namespace {

struct Shot {
    QString screen;
    bool signedIn;
    bool onboarded;
    std::function<void(KestruneApp&, QQuickWindow&)> prepare;
    bool plan = false;  // the plan tab's harness window over a fixture project
};

void settle() {
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
}

QObject* findObject(QQuickWindow& window, const QString& name);

// A project with footage, a prompt, inserted media and captions on, as the plan tab shows it.
void makePlanProject(ProjectStore& store, const QString& dir) {
    const QList<QPair<QString, QColor>> photos = {{"beach.png", QColor(255, 150, 60)},
                                                  {"mia.png", QColor(80, 160, 230)},
                                                  {"waves.png", QColor(40, 180, 150)}};
    QStringList ids;
    for (const auto& [name, tint] : photos)
        if (auto clip = QCoro::waitFor(store.importFile(PlanHarness::makePhoto(dir + "/" + name, tint))))
            ids.append(clip->id);
    for (const QString name : {"sunset walk.mp4", "voice note.m4a"})
        if (auto clip = QCoro::waitFor(store.importFile(PlanHarness::makeFile(dir + "/" + name)))) {
            ClipAnalysis record;
            record.id = clip->id.toStdString();
            record.duration = 31.6;
            store.addAnalysis(record);
        }
    VideoSettings s = store.settings();
    s.prompt = "A sunny beach day with Mia, upbeat and short";
    s.insertedMedia = {ids.value(1)};
    s.wordCaptions = true;
    s.captionStyle = "word-focus";
    s.kind = "story";
    s.targetSeconds = 30;
    store.setSettings(s);
    store.save();
}

void openSheet(QQuickWindow& w, const char* name) {
    QMetaObject::invokeMethod(findObject(w, name), "open");
}

QObject* findObject(QQuickWindow& window, const QString& name) {
    QQuickItem* root = window.contentItem();
    while (root->parentItem()) root = root->parentItem();
    QList<QObject*> queue{root, &window};
    while (!queue.isEmpty()) {
        QObject* o = queue.takeFirst();
        if (o->objectName() == name) return o;
        queue.append(o->children());
        if (auto* item = qobject_cast<QQuickItem*>(o))
            for (QQuickItem* child : item->childItems()) queue.append(child);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/shots");
    QDir().mkpath(out);

    const QStringList titles = {"Beach day with Mia",   "Launch teaser",  "Birthday surprise",
                                "Cooking: lemon pasta", "Week in Lisbon", "Interview cut 2"};
    const QList<Shot> shots = {
        {"sign-in", false, false, {}},
        {"sign-in-error", false, false,
         [](KestruneApp&, QQuickWindow& w) {
             if (auto* model = findObject(w, "signInView")) (void)model;
         }},
        {"onboarding-name", true, false, {}},
        {"onboarding-tour", true, false,
         [](KestruneApp& app, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
         }},
        {"home", true, true, {}},
        {"home-list", true, true, [](KestruneApp& app, QQuickWindow&) { app.browser().setLayout("list"); }},
        {"home-search", true, true, [](KestruneApp& app, QQuickWindow&) { app.browser().setQuery("bea"); }},
        {"delete-video", true, true,
         [](KestruneApp& app, QQuickWindow&) { app.browser().requestDelete(app.browser().nameAt(0)); }},
        {"account-sheet", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "accountSheet"), "open");
         }},
        {"project", true, true,
         [](KestruneApp& app, QQuickWindow&) { app.openProject(app.browser().nameAt(0)); }},
        {"plan", true, true, {}, true},
        {"plan-caption-picker", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "captionsRow"), "clicked");
         },
         true},
        {"plan-insert-media", true, true,
         [](KestruneApp&, QQuickWindow& w) { openSheet(w, "insertMediaPicker"); }, true},
        {"plan-make-with", true, true, [](KestruneApp&, QQuickWindow& w) { openSheet(w, "makeWithSheet"); },
         true},
        {"export-sheet", true, true, [](KestruneApp&, QQuickWindow& w) { openSheet(w, "exportSheet"); },
         true},
        {"export-sheet-transparent", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             openSheet(w, "exportSheet");
             QObject* model = findObject(w, "exportSheet")->property("model").value<QObject*>();
             model->setProperty("transparent", true);
             model->setProperty("shape", "9:16");
         },
         true},
        {"export-sheet-error", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             openSheet(w, "exportSheet");
             QObject* model = findObject(w, "exportSheet")->property("model").value<QObject*>();
             model->setProperty("format", "gif");
             QMetaObject::invokeMethod(model, "pressMainButton");  // no exporter here: its error shows
         },
         true},
        {"settings-sheet", true, true, [](KestruneApp&, QQuickWindow& w) { openSheet(w, "settingsSheet"); },
         true},
        {"settings-sheet-custom", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             openSheet(w, "settingsSheet");
             QObject* model = findObject(w, "settingsSheet")->property("model").value<QObject*>();
             model->setProperty("ratio", "custom");
             model->setProperty("customWidth", 1600);
             model->setProperty("customHeight", 900);
         },
         true},
    };

    int written = 0;
    // An optional second argument keeps only the screens whose names start with it.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const Shot& shot : shots) {
        if (!shot.screen.startsWith(only)) continue;
        for (const bool dark : {false, true}) {
            for (const bool wide : {true, false}) {
                QTemporaryDir dir;
                FakeServer http;
                IdentityRoutes identity(http);
                CaptionRoutes captions(http);
                http.start();
                qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
                qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
                QDir().mkpath(dir.filePath("projects"));
                setProjectsRootForTesting(dir.filePath("projects"));
                UserDefaults defaults(dir.filePath("kestrune.conf"));
                defaults.setValue("connectorURL", http.baseUrl());
                defaults.setValue("appearance", dark ? "dark" : "light");
                defaults.setValue("onboarded", shot.onboarded);
                ProjectFolders folders(dir.filePath("projects"));
                QHash<QString, QString> secrets;
                const auto makeEnv = [&] {
                    Account::Environment env;
                    env.defaults = &defaults;
                    env.readSecret = [&](const QString& k) -> std::optional<QString> {
                        if (!secrets.contains(k)) return std::nullopt;
                        return secrets.value(k);
                    };
                    env.writeSecret = [&](const QString& k, const QString& v) {
                        secrets.insert(k, v);
                        return true;
                    };
                    env.removeSecret = [&](const QString& k) { secrets.remove(k); };
                    env.openBrowser = [](const QUrl&) { return true; };
                    return env;
                };
                if (shot.signedIn) {
                    Account account(makeEnv());
                    QCoro::waitFor(account.signIn("mia@example.com", "secret1"));
                }
                for (int i = 0; i < titles.size(); ++i) {
                    ProjectStore store(QStringLiteral("p%1").arg(100 + i));
                    store.setTitle(titles[i]);
                    store.save();
                }
                const auto holidays = folders.create("Holidays");
                folders.move("p100", holidays.id);
                folders.move("p104", holidays.id);

                KestruneApp::Environment env;
                env.arguments = {"kestrune"};
                env.defaults = &defaults;
                env.folders = &folders;
                env.services = false;
                env.account = makeEnv();
                KestruneApp app(std::move(env));
                QQmlApplicationEngine engine;
                if (!app.load(engine)) return 1;
                auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
                window->resize(wide ? QSize(1280, 800) : QSize(760, 900));
                window->show();
                std::unique_ptr<ProjectStore> planStore;
                QQmlApplicationEngine planEngine;
                if (shot.plan) {
                    CaptionCatalog::shared().reload({&defaults, dir.filePath("cache/caption-styles.json")});
                    planStore = std::make_unique<ProjectStore>(QStringLiteral("p200"));
                    planStore->setTitle("Beach day with Mia");
                    makePlanProject(*planStore, dir.path());
                    window->hide();
                    window = PlanHarness::load(planEngine, planStore.get(),
                                               wide ? QSize(1280, 800) : QSize(760, 900));
                    if (!window) return 1;
                    window->show();
                    bool fetched = false;
                    CaptionCatalog::shared().refresh([&] { fetched = true; });
                    waitUntil([&] { return fetched; });
                }
                settle();
                if (shot.screen == "sign-in-error") {
                    // A refused sign-in, typed as a person would have.
                    QObject* view = findObject(*window, "signInView");
                    if (auto* model = view ? view->property("model").value<QObject*>() : nullptr) {
                        model->setProperty("email", "mia@example.com");
                        model->setProperty("password", "123");
                        QMetaObject::invokeMethod(model, "submit");
                    }
                    waitUntil([] { return false; }, std::chrono::milliseconds(600));
                }
                if (shot.prepare) shot.prepare(app, *window);
                settle();
                const QString file =
                    QStringLiteral("%1/%2-%3-%4.png")
                        .arg(out, shot.screen, dark ? "dark" : "light", wide ? "wide" : "narrow");
                if (!window->grabWindow().save(file)) {
                    QTextStream(stderr) << "shots: couldn't write " << file << "\n";
                    return 1;
                }
                ++written;
                setProjectsRootForTesting({});
            }
        }
    }
    QTextStream(stdout) << "shots: " << written << " pictures in " << out << "\n";
    return 0;
}
