// kestrune-shots: pictures of every screen of the app, light and dark, wide (1280x800) and narrow
// (760x900), as <screen>-<light|dark>-<wide|narrow>.png in the folder given (build/shots by scripts/shots).
// The app runs offscreen with folders of its own, a stand-in identity service and fixture projects.
#include "Kestrune/account/Account.h"
#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/catalogs/VideoStyleCatalog.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/handedit/web/HandEditMedia.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/home/AccountSheetModel.h"
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/project/RequestRecorder.h"
#include "Kestrune/shell/DeveloperLaunch.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "Kestrune/transcript/TranscriptScreen.h"
#include "tests/app/plan/PlanHarness.h"
#include "tests/app/shell/ChatShots.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/HistoryFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "tests/support/app/StandInSignIn.h"
#include "server/CaptionRoutes.h"
#include "server/ConnectRoutes.h"
#include "server/GraphicsRoutes.h"
#include "server/IdentityRoutes.h"
#include "server/PhoneRoutes.h"
#include "server/VideoStyleRoutes.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <functional>

using namespace kestrune;

namespace {

// One entry of the list that main works through. Main takes each entry four times (light and dark,
// wide and narrow), building a fresh server, folders, settings and app before each picture. It
// then loads the window, waits, runs prepare on it, waits again and grabs the window. The list
// fills entries by position, so a new field belongs at the end with a default, or the existing
// entries would give their values to the wrong fields.
struct Shot {
    // More than the file's name: main compares it to pick special set-up (the sign-in error, the
    // developer render test, the caption catalogs), and the second program argument filters by its
    // beginning. Renaming a screen means changing those comparisons too.
    QString screen;
    bool signedIn;
    bool onboarded;
    // Runs on the loaded and settled window; for a plan entry that is the harness's window, not
    // the app's. Left empty, the picture shows the screen as it loads.
    std::function<void(KestruneApp&, QQuickWindow&)> prepare;
    bool plan = false;     // the plan tab's harness window over a fixture project
    bool history = false;  // the app's server link runs, and the stand-in sends the video's history
    QStringList arguments = {};  // the app's launch arguments
};

// The code the stand-in issues for each picture of the approval.
QString shotCode;
// The server's side of the device link for the picture being taken.
PhoneRoutes* shotPhone = nullptr;

// A catalog in which every style has a sample video: the built-in looks and thirteen more.
QByteArray wallCatalog() {
    // The JSON is joined as text. Each built-in style ends with a comma, which is valid because
    // the extra styles follow; an extra puts its comma in front, except the first. With no extras
    // the last comma would break the array.
    QByteArray json = "[";
    for (const CaptionStyle& style : CaptionCatalog::builtInStyles())
        json += QStringLiteral(R"({"id":"%1","name":"%1","colors":{"upcoming":"#fff"},"video":"/v/%1.mp4"},)")
                    .arg(style.id)
                    .toUtf8();
    // Seven colours shared by thirteen styles, taken round with i % 7, while the weight
    // alternates. For i = 8 the colour is the second one, #39ff14, and the weight is 700, since 8
    // is even.
    const char* colours[] = {"#ff5a5f", "#39ff14", "#ffc400", "#00d1ff", "#ff7a59", "#b388ff", "#ffffff"};
    for (int i = 0; i < 13; ++i)
        json += QStringLiteral(R"(%1{"id":"extra%2","name":"Extra %2","font":"Inter","weight":%3,)"
                               R"("colors":{"upcoming":"#ffffff","active":"%4"},"video":"/v/extra%2.mp4"})")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(i % 2 ? 900 : 700)
                    .arg(QString::fromLatin1(colours[i % 7]))
                    .toUtf8();
    return json + "]";
}

/// A short generated clip for the styles' samples (a moving test pattern), made once.
QByteArray sampleClip() {
    // The static's initialiser runs at the first call and its result is kept for the whole run,
    // also when it is empty because the clip couldn't be made or opened. The bytes are read before
    // the temporary folder goes at the end of the lambda.
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString file = dir.filePath("sample.mp4");
        if (!kestrune::testing::ProjectFixture::generate("portrait", file, 2)) return QByteArray();
        QFile clip(file);
        return clip.open(QIODevice::ReadOnly) ? clip.readAll() : QByteArray();
    }();
    return bytes;
}

// The condition is never true, so waitUntil uses up its whole time limit. This is a plain pause
// for layout, bindings and animations where there is no single state to wait for; the longer
// pauses in this program are made the same way.
void settle() {
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
}

// Declared ahead because storyAt and openSheet use it before its definition.
QObject* findObject(QQuickWindow& window, const QString& name);

/// Moves the first run's story to that beat (past the last one: the tour) and lets it settle.
void storyAt(QQuickWindow& window, int beat) {
    // The first run's view has to be in the window already. Callers press continueButton before
    // coming here, and they pass 8 to reach the tour.
    auto* model = findObject(window, "onboarding")->property("model").value<QObject*>();
    QMetaObject::invokeMethod(model, "play", Q_ARG(int, beat));
    waitUntil([] { return false; }, std::chrono::milliseconds(700));  // the beat's entrance
}

// A project with footage, a prompt, inserted media and captions on, as the plan tab shows it.
void makePlanProject(ProjectStore& store, const QString& dir) {
    // Imports are waited for one at a time, so the ids follow the order of this list. The tint
    // gives each generated photo a colour of its own.
    const QList<QPair<QString, QColor>> photos = {{"beach.png", QColor(255, 150, 60)},
                                                  {"mia.png", QColor(80, 160, 230)},
                                                  {"waves.png", QColor(40, 180, 150)}};
    // A photo that fails to import adds no id, so the positions here match the list above when all
    // three succeed.
    QStringList ids;
    for (const auto& [name, tint] : photos)
        if (auto clip = QCoro::waitFor(store.importFile(PlanHarness::makePhoto(dir + "/" + name, tint))))
            ids.append(clip->id);
    for (const QString name : {"sunset walk.mp4", "voice note.m4a"})
        if (auto clip = QCoro::waitFor(store.importFile(PlanHarness::makeFile(dir + "/" + name)))) {
            // The two files get an analysis record written by hand, with a length of 31.6 s, so
            // the plan has a duration to show without an analysis being run.
            ClipAnalysis record;
            record.id = clip->id.toStdString();
            record.duration = 31.6;
            store.addAnalysis(record);
        }
    // The settings are copied out, changed and put back whole; changes to the copy have no effect
    // on the store until setSettings.
    VideoSettings s = store.settings();
    s.prompt = "A sunny beach day with Mia, upbeat and short";
    // Index 1 is the second photo imported, mia.png, to go with the prompt. value() gives an empty
    // id instead of failing when fewer than two photos came in.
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

// Searches breadth first from the window's topmost item and returns the first object with that
// objectName, or null. A name used twice gives the one nearest the top. Nothing is cached, so
// callers can repeat the search while waiting for an object that is created late.
QObject* findObject(QQuickWindow& window, const QString& name) {
    // The climb to the topmost parent brings in items that are not under the window's content
    // item, such as the overlay that popups and sheets are shown in.
    QQuickItem* root = window.contentItem();
    while (root->parentItem()) root = root->parentItem();
    QList<QObject*> queue{root, &window};
    while (!queue.isEmpty()) {
        QObject* o = queue.takeFirst();
        if (o->objectName() == name) return o;
        // Both trees are followed because a Qt Quick item's visual parent can differ from its
        // QObject owner: an item may be reachable by one and not by the other. Objects found by
        // both ways are queued twice, which costs time but doesn't change the first match.
        queue.append(o->children());
        if (auto* item = qobject_cast<QQuickItem*>(o))
            for (QQuickItem* child : item->childItems()) queue.append(child);
    }
    return nullptr;
}

/// Copies the folder's tree into `to` (the fixture projects, made once).
void copyTree(const QString& from, const QString& to) {
    // Only files are walked and their folders are made as needed, so an empty folder is not
    // carried over.
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path below `from` is kept: from/p200/a.mp4 becomes to/p200/a.mp4.
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).path());
        // QFile::copy doesn't overwrite, so a file already at the target stays as it is.
        QFile::copy(file, target);
    }
}

/// The model of the open project's screen.
QObject* projectScreen(QQuickWindow& window) {
    // Null until the project's view exists and has its model, which is what openProject waits for.
    QObject* view = findObject(window, "projectView");
    return view ? view->property("screen").value<QObject*>() : nullptr;
}

/// Opens a fixture project and sets properties of its screen's model.
std::function<void(KestruneApp&, QQuickWindow&)> openProject(
    const QString& name, QVariantMap state = {}, std::function<void(KestruneApp&, QObject&)> more = {}) {
    // The arguments are captured by value because the function is stored in the list of shots and
    // runs long after this call has returned. The order inside matters: the screen's model exists
    // only once the project has opened, and `more` runs on a screen that already has its state. If
    // the screen doesn't come within two seconds, nothing more is done and the picture shows what
    // is there.
    return [name, state, more](KestruneApp& app, QQuickWindow& window) {
        app.openProject(name);
        waitUntil([&] { return projectScreen(window) != nullptr; }, std::chrono::milliseconds(2000));
        QObject* screen = projectScreen(window);
        if (!screen) return;
        // QVariantMap goes through its keys in sorted order, not in the order written: for the
        // photos picture "mediaFilter" is set before "tab". A state that needs another order has
        // to be set in `more`.
        for (auto it = state.cbegin(); it != state.cend(); ++it)
            screen->setProperty(it.key().toUtf8(), it.value());
        if (more) more(app, *screen);
    };
}

/// Opens the fixture video "p200" with its history as the server sends it (with or without kept chats),
/// then sets its screen up.
std::function<void(KestruneApp&, QQuickWindow&)> withHistory(bool notes,
                                                             std::function<void(QQuickWindow&, QObject&)> more) {
    // Works only for shots with `history` set, since that is what starts the app's server link;
    // shotPhone is the server's end of it for the current picture.
    return [notes, more](KestruneApp& app, QQuickWindow& window) {
        openProject("p200")(app, window);
        QObject* screen = projectScreen(window);
        if (!screen || !shotPhone) return;
        // A fixed start instead of the current time gives the history the same input at every run.
        const QDateTime start(QDate(2026, 12, 14), QTime(15, 0));
        const QJsonObject message = kestrune::testing::HistoryFixture::message("p200", start, notes);
        // The steps shown outside any version serve as the sign that the message was received.
        const auto arrived = [screen] { return !screen->property("unversionedSteps").toList().isEmpty(); };
        // The link reconnects as the video opens: the history goes again until the screen has it.
        for (int i = 0; i < 10 && !arrived(); ++i) {
            // Each round waits for the link to be up, sends the history and gives the screen half
            // a second to take it. After ten rounds the set-up goes on without it instead of
            // hanging.
            waitUntil([] { return shotPhone->online(); });
            shotPhone->send(message);
            waitUntil(arrived, std::chrono::milliseconds(500));
        }
        settle();
        if (more) more(window, *screen);
    };
}


// What the video "p200" says, clip by clip, one sentence to a line; "p200"'s clips are made as long as
// their words.
const QList<QStringList> spoken = {
    {"Hey everyone, welcome back to the channel.", "Today we're taking the boards out to the north beach.",
     "Um, so, let me just check the camera.", "The swell is perfect this morning.",
     "Look at those waves rolling in."},
    {"Okay, Mia is paddling out first.", "She's been practising all week.", "Wow, did you see that turn?"},
    {"That's it for today.", "Thanks for watching, and see you next time."},
};

/// Gives the clips of the video their words (0.38 s each, 0.07 s apart, a pause after each sentence, a long
/// one before the second clip's last), and an edit that keeps them all but the first clip's third sentence,
/// which version 1 shows.
void makeSpokenProject(const QString& name) {
    // Writes straight to the project's folder, so it has to run before the app opens the project.
    // The folder is the current picture's own copy, which leaves the shared fixture as it was.
    ProjectStore store(name);
    // Only video clips are given words; the fixture's photo and sound are passed over, so
    // videos[0] pairs with the first group of sentences.
    QStringList videos;
    for (const ImportedClip& clip : store.clips())
        if (clip.kind() == MediaKind::video) videos.append(clip.id);
    QJsonArray pieces;
    for (int c = 0; c < videos.size() && c < spoken.size(); ++c) {
        // An existing analysis is kept and only its id, duration, transcript and pauses are
        // replaced; a clip without one starts from an empty record.
        ClipAnalysis record = store.clipAnalysis(videos[c]).value_or(ClipAnalysis{});
        record.id = videos[c].toStdString();
        Transcript transcript;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        // The running time in seconds. The first word starts after 0.3 s of silence, and every
        // word and pause moves it forward.
        double t = 0.3;
        // Negative means this clip has no cut; the test further down relies on it.
        double cutFrom = -1, cutTo = -1;
        for (int k = 0; k < spoken[c].size(); ++k) {
            // Added to the usual pause, so the silence before "Wow," is 0.07 + 0.5 + 0.9 = 1.47 s,
            // against 0.57 s between other sentences.
            if (c == 1 && k == 2) t += 0.9;
            const double start = t;
            for (const QString& word : spoken[c][k].split(' ')) {
                transcript.words.push_back(Word{word.toStdString(), t, t + 0.38, 0.9f});
                t += 0.45;
            }
            // Taking off 0.07 removes the gap after the last word, so the chunk ends where that
            // word does. The first sentence has seven words from 0.3: t reaches 3.45 and the chunk
            // ends at 3.38.
            pauses.chunks.push_back(SpeechChunk{start, t - 0.07, spoken[c][k].toStdString()});
            // The cut reaches a little into the silence on both sides without touching a
            // neighbouring word. The third sentence runs from 8.95 to 12.48, so the cut is 8.75 to
            // 12.65; the word before ends at 8.38 and the next begins at 13.05.
            if (c == 0 && k == 2) cutFrom = start - 0.2, cutTo = t + 0.1;
            t += 0.5;
        }
        record.duration = t;
        record.transcript = transcript;
        record.pauses = pauses;
        store.addAnalysis(record);
        // The video is generated again at the clip's own path with the length just worked out
        // (19.45 s for the first clip), so no word lies past the end of its picture.
        kestrune::testing::ProjectFixture::generate("portrait", store.clipFiles().value(videos[c]), t);
        // Rounding to hundredths drops the tail that repeated floating-point additions leave in
        // the times.
        const auto piece = [&](double in, double out) {
            return QJsonObject{{"clip", videos[c]}, {"in", std::round(in * 100) / 100}, {"out", std::round(out * 100) / 100}};
        };
        // A clip without a cut goes in as one piece. The first clip gives two, 0 to 8.75 and 12.65
        // to 19.45, and the gap between them is the removed sentence.
        if (cutFrom < 0) {
            pieces.append(piece(0, t));
        } else {
            pieces.append(piece(0, cutFrom));
            pieces.append(piece(cutTo, t));
        }
    }
    const QByteArray edit =
        QJsonDocument(QJsonObject{{"format", QJsonObject{{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                                  {"pieces", pieces}})
            .toJson(QJsonDocument::Compact);
    // The same bytes go to the current edit and to version 1's file, so the two agree when the
    // project opens.
    for (const QString& file : {store.editFilePath(), QDir(VersionFiles::rendersDir(store.dir())).filePath("v1.edit.json")}) {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(edit);
    }
}

/// The cut-by-words screen of the open video, once its sheet has opened.
TranscriptScreen* transcriptScreen(QQuickWindow& window) {
    // The sheet is looked up again at each check because it may not exist until the loader has
    // opened it. The result is null if it never appears or its `screen` is of another type, and
    // callers have to test for that.
    QMetaObject::invokeMethod(findObject(window, "transcriptLoader"), "open");
    waitUntil([&] {
        QObject* sheet = findObject(window, "transcriptSheet");
        return sheet && sheet->property("opened").toBool();
    });
    QObject* sheet = findObject(window, "transcriptSheet");
    return sheet ? qobject_cast<TranscriptScreen*>(sheet->property("screen").value<QObject*>()) : nullptr;
}

/// The word of the transcript with that text, the n-th from the start (0 the first), or -1.
int wordId(TranscriptModel& model, const QString& text, int n = 0) {
    // n goes down only on a match, because && stops at the first false test: with n = 0 the first
    // match is returned, with n = 1 the second. The text must match exactly, punctuation included,
    // hence "Wow," with its comma. The id is the word's position in the model.
    for (int id = 0; id < model.words().size(); ++id)
        if (model.words()[id].text == text && n-- == 0) return id;
    return -1;
}

/// The video "p200" in its cut-by-words screen, as a person leaves it mid-work: two words cut and not sent,
/// a note for the AI on a line, three words selected and a target length; `closing`: Done pressed.
std::function<void(KestruneApp&, QQuickWindow&)> cutByWords(bool closing) {
    // The words and the edit are written before the project is opened, so the app loads them from
    // disk.
    return [closing](KestruneApp& app, QQuickWindow& window) {
        makeSpokenProject("p200");
        openProject("p200")(app, window);
        settle();
        TranscriptScreen* screen = transcriptScreen(window);
        if (!screen) return;
        TranscriptModel& model = screen->model();
        model.setTarget(30.0);
        // A selection is made as a person would: one word, then extended to another. "Wow," to
        // "did" takes in two words, and cutting them leaves a change that has not been sent.
        model.select(wordId(model, "Wow,"));
        model.extendSelection(wordId(model, "did"));
        model.cutSelection();
        // Notes belong to lines, so the line is found through a word in it.
        const QString line = model.lineIdOfWord(wordId(model, "swell"));
        model.addNote(line);
        model.setNote(line, "Slow this one down a little");
        // This selection comes last and is not cut, so "Look at those" is still selected in the
        // picture.
        model.select(wordId(model, "Look"));
        model.extendSelection(wordId(model, "those"));
        settle();
        if (closing) screen->done();
    };
}
}  // namespace

/// The Explore page with one section's chip tapped.
std::function<void(KestruneApp&, QQuickWindow&)> exploreSection(const QString& section) {
    // The section's text is part of the chip's object name and has to match it exactly. If the
    // chip isn't found, the page stays on the section it opened with.
    return [section](KestruneApp& app, QQuickWindow& w) {
        app.sidebar().go("explore");  // the wide window's sidebar entry
        // The page bar's entry can exist while hidden, so it is clicked only when it is visible;
        // in a wide window the sidebar call has already done the work.
        if (QObject* tab = findObject(w, "homePage.explore"))  // the narrow window's page bar
            if (tab->property("visible").toBool()) QMetaObject::invokeMethod(tab, "clicked");
        settle();
        if (QObject* chip = findObject(w, "exploreSectionChip." + section))
            QMetaObject::invokeMethod(chip, "clicked");
        settle();
        waitUntil([] { return false; }, std::chrono::milliseconds(800));  // the gallery's first tiles
    };
}

int main(int argc, char** argv) {
    // The platform is chosen when the application object is made, so this has to be set before it.
    // No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Screens with web views of their own (a caption style's live preview) need the engine set up as the
    // program does it, before a widgets application, on software drawing and without its sandbox.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Flags already in the environment are left alone, so a caller can give its own.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    // Qt WebEngine needs custom URL schemes registered before the application object is made. The
    // shared OpenGL contexts attribute and QtWebEngineQuick::initialize below have the same need,
    // so these lines must stay ahead of qapp.
    KVScheme::registerScheme();
    HandEditMedia::registerSchemes();
    HandEditorSite::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngineQuick::initialize();
    QApplication qapp(argc, argv);
    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/shots");
    QDir().mkpath(out);

    // Written anew for each picture as the projects p100 to p105, in this order.
    const QStringList titles = {"Beach day with Mia",   "Launch teaser",  "Birthday surprise",
                                "Cooking: lemon pasta", "Week in Lisbon", "Interview cut 2"};
    // The fixture projects, made once: a video with clips, a photo, a sound, their analysis and two versions;
    // an empty one; one whose clips are still being prepared.
    QTemporaryDir fixtures;
    // The fixtures are made with the projects root pointing at their own folder. It is cleared
    // again afterwards, and each picture sets a root of its own.
    setProjectsRootForTesting(fixtures.path());
    (void)Exporter::shared();  // the render queue loads an opened project's versions
    // The chain stops at the first project that can't be made, and the program then ends with 1
    // before any picture is taken.
    const bool made =
        kestrune::testing::ProjectFixture::make("p200", {.title = "Surf trip",
                                                         .clips = 3,
                                                         .photo = true,
                                                         .sound = true,
                                                         .versions = 2,
                                                         .label = QStringLiteral("Shorter cut")}) &&
        kestrune::testing::ProjectFixture::make(
            "p201",
            {.title = "Garden tour", .clips = 0, .photo = false, .versions = 0, .label = std::nullopt}) &&
        kestrune::testing::ProjectFixture::make("p202", {.title = "Cooking: lemon pasta",
                                                         .clips = 3,
                                                         .photo = false,
                                                         .analysed = false,
                                                         .versions = 0,
                                                         .label = std::nullopt});
    setProjectsRootForTesting({});
    if (!made) return 1;
    // Gives a clip's file as the URL text that the screen's `playing` property is set to, or an
    // empty string if the open project has no clip with that id.
    const auto clipFile = [](KestruneApp& app, const QString& id) {
        for (const ImportedClip& clip : app.library().current().clips())
            if (clip.id == id) return QUrl::fromLocalFile(clip.file).toString();
        return QString();
    };

    // The entries are built before any server or app exists, so their functions must look things
    // up when they run. shotCode is one such case: it is filled in for each picture later and read
    // inside the functions.
    const QList<Shot> shots = {
        {"sign-in", false, false, {}},
        {"sign-in-error", false, false,
         [](KestruneApp&, QQuickWindow& w) {
             if (auto* model = findObject(w, "signInView")) (void)model;
         }},
        {"onboarding-name", true, false, {}},
        {"onboarding-welcome", true, false,
         [](KestruneApp&, QQuickWindow& w) {
             findObject(w, "firstNameField")->setProperty("text", "Ann");
             // Setting `text` from code doesn't emit textEdited, which a text field sends for
             // typing alone. It is emitted by hand so that the view takes the name as typed.
             QMetaObject::invokeMethod(findObject(w, "firstNameField"), "textEdited");
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 2);
         }},
        {"onboarding-typing", true, false,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 7);
             waitUntil([] { return false; }, std::chrono::milliseconds(1000));  // part of the prompt
         }},
        {"onboarding-tour", true, false,
         [](KestruneApp& app, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 8);
         }},
        {"onboarding-editing", true, false,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 8);
             // Added to storyAt's 700 ms and the 400 ms main waits before the grab, this puts the
             // picture about 4 s into the tour. Changing any of the three changes the moment
             // shown.
             waitUntil([] { return false; }, std::chrono::milliseconds(2900));  // the editor, part way
         }},
        {"onboarding-ai", true, false,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 8);
             settle();
             // The page is turned after the tour has settled, and the pause below gives the new
             // page's own animation time to run.
             findObject(w, "tourPages")->setProperty("currentIndex", 2);
             waitUntil([] { return false; }, std::chrono::milliseconds(900));
         }},
        {"onboarding-captions", true, false,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(findObject(w, "continueButton"), "clicked");
             storyAt(w, 8);
             settle();
             findObject(w, "tourPages")->setProperty("currentIndex", 1);
             waitUntil([] { return false; }, std::chrono::milliseconds(2200));  // the count, settled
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
        {"connect-sheet", true, true,
         [](KestruneApp&, QQuickWindow& w) { QMetaObject::invokeMethod(&w, "showConnect"); }},
        {"connect-code", true, true,
         [](KestruneApp&, QQuickWindow& w) {
             QMetaObject::invokeMethod(&w, "showConnect");
             QMetaObject::invokeMethod(findObject(w, "connectSheet"), "enterCode");
         }},
        {"connect-approve", true, true,
         [](KestruneApp& app, QQuickWindow&) { app.handleUrl("kestrune://connect?code=" + shotCode); }},
        {"connect-declined", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             app.handleUrl("kestrune://connect?code=" + shotCode);
             // The approval comes up some time after the address is handled. The button is looked
             // up at each check and has to be visible before it is clicked.
             waitUntil([&] {
                 return findObject(w, "linkApproveSheetDecline") &&
                        findObject(w, "linkApproveSheetDecline")->property("visible").toBool();
             });
             QMetaObject::invokeMethod(findObject(w, "linkApproveSheetDecline"), "clicked");
         }},
        {"developer-sheet", true, true,
         [](KestruneApp& app, QQuickWindow&) {
             app.openProject(app.browser().nameAt(0));
             app.root().setShowDev(true);
         }},
        // The edit row's player over the first video, whose latest version is the render queue's latest.
        {"developer-player", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             app.openProject(app.browser().nameAt(0));
             Exporter::shared().loadVersions(app.library().current());
             app.root().setShowDev(true);
             // The edit row isn't there at once after the developer sheet is asked for, so its
             // appearance is waited for before the click.
             waitUntil([&] { return findObject(w, "editRow") != nullptr; });
             QMetaObject::invokeMethod(findObject(w, "editRow"), "clicked");
         }},
        // A developer launch with the keep-alive test, in its control mode, after its first beats.
        {"developer-keep-alive", false, true,
         [](KestruneApp& app, QQuickWindow&) {
             // The tests for null come first because the developer launch and its keep-alive test
             // may not exist at the first checks. After a minute the picture is taken whatever the
             // count.
             waitUntil([&] { return app.developer() && app.developer()->keepAlive() &&
                                    app.developer()->keepAlive()->beats() >= 2; }, std::chrono::minutes(1));
         },
         false, false, {"-project", "p200", "-keepAliveSpike", "nopip", "-motionBench"}},
        // A developer launch: the render test of a one-second edit of the fixture video, finished.
        {"developer-mode", false, true,
         [](KestruneApp& app, QQuickWindow&) {
             // The launch arguments start the test, and main writes the one-second edit it renders
             // because of this entry's name.
             waitUntil([&] { return app.developer() && app.developer()->finished(); }, std::chrono::minutes(2));
         },
         false, false, {"-project", "p200", "-renderTest"}},
        {"ai-consent", true, true, [](KestruneApp& app, QQuickWindow&) { app.consent().ask([] {}); }},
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
        {"project-rendered", true, true, openProject("p200")},
        {"project-media", true, true, openProject("p200", {{"tab", "media"}})},
        {"project-media-photos", true, true,
         openProject("p200", {{"tab", "media"}, {"mediaFilter", "Photos"}})},
        {"project-plan", true, true, openProject("p200", {{"tab", "plan"}})},
        {"project-getting-started", true, true, openProject("p201")},
        {"project-preparing", true, true,
         openProject("p202", {{"tab", "media"}},
                     [](KestruneApp& app, QObject&) {
                         // p202 was made without analysis. Setting the statuses by hand shows the
                         // stages side by side: the first clip done, the second halfway through
                         // its transcript, the third as it was loaded.
                         ProjectStore& store = app.library().current();
                         store.setClipStatus("clip-1", ClipStatus::done());
                         store.setClipStatus("clip-2", ClipStatus::analyzing("transcript", 0.5));
                     })},
        {"project-chat", true, true, openProject("p200", {{"showChat", true}})},
        {"project-rename", true, true,
         openProject(
             "p200", {},
             [](KestruneApp&, QObject& screen) { QMetaObject::invokeMethod(&screen, "startRename"); })},
        {"project-drop", true, true, openProject("p200", {{"dropping", true}})},
        {"media-viewer-photo", true, true,
         openProject("p200", {},
                     [clipFile](KestruneApp& app, QObject& screen) {
                         screen.setProperty("playing", clipFile(app, "photo-1"));
                     })},
        {"media-viewer-video", true, true,
         openProject("p200", {},
                     [clipFile](KestruneApp& app, QObject& screen) {
                         screen.setProperty("playing", clipFile(app, "clip-1"));
                     })},
        {"media-viewer-sound", true, true,
         openProject("p200", {},
                     [clipFile](KestruneApp& app, QObject& screen) {
                         screen.setProperty("playing", clipFile(app, "voice-1"));
                     })},
        {"project-history", true, true,
         withHistory(true,
                     [](QQuickWindow& w, QObject&) {
                         QMetaObject::invokeMethod(findObject(w, "historyCardHeader"), "clicked");
                         QMetaObject::invokeMethod(findObject(w, "versionHistory.2"), "clicked");
                     }),
         false, true},
        {"how-it-was-made", true, true,
         withHistory(true,
                     [](QQuickWindow&, QObject& screen) {
                         // The argument's type has to be the method's own, qint64, because a call
                         // by name matches on the types given.
                         QMetaObject::invokeMethod(&screen, "showStep",
                                                   Q_ARG(qint64, kestrune::testing::HistoryFixture::stepWithNote));
                     }),
         false, true},
        {"how-it-was-made-no-chats", true, true,
         withHistory(false,
                     [](QQuickWindow&, QObject& screen) {
                         QMetaObject::invokeMethod(
                             &screen, "showStep", Q_ARG(qint64, kestrune::testing::HistoryFixture::stepWithoutNote));
                     }),
         false, true},
        {"recorder-sheet", true, true, openProject("p200", {{"tab", "media"}, {"source", "recorder"}})},
        // The AI's request for voice lines, over the home screen.
        {"recorder-request", true, true,
         [](KestruneApp& app, QQuickWindow&) {
             // Static because the app is handed a bare pointer and uses it after this function
             // returns. Each new picture replaces the link, by which time the app of the picture
             // before is gone.
             static std::unique_ptr<PhoneBridge> link;
             PhoneBridge::Options options;
             options.defaults = &UserDefaults::shared();
             link = std::make_unique<PhoneBridge>(options);
             app.recordings().setLink(link.get());
             link->setRecordingRequest(PhoneBridge::RecordingRequest{
                 QUuid::createUuid(),
                 "p200",
                 {"Welcome back to the workshop.", "Today we're fixing a bike that's older than I am."},
                 "Read it like you're talking to a friend"});
         }},
        {"explore-captions", true, true, exploreSection("Caption styles")},
        {"explore-video-styles", true, true, exploreSection("Video styles")},
        {"explore-sounds", true, true, exploreSection("Sounds")},
        {"explore-graphics", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             // exploreSection returns a function; it is called here at once with this picture's
             // app and window, and the extra steps follow it.
             exploreSection("Graphics")(app, w);
             waitUntil([] { return false; }, std::chrono::milliseconds(2000));  // the cards' pages
         }},
        {"graphic-editor", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             exploreSection("Graphics")(app, w);
             // The card is there only after the gallery has its catalog, so it is waited for
             // before the click.
             waitUntil([&w] { return findObject(w, "graphicCard.name-bar") != nullptr; });
             QMetaObject::invokeMethod(findObject(w, "graphicCard.name-bar"), "clicked");
             settle();
             waitUntil([] { return false; }, std::chrono::milliseconds(2000));  // the preview's page
         }},
        {"explore-skills", true, true, exploreSection("Skills")},
        {"explore-my-style", true, true, exploreSection("My Style")},
        // The caption styles searched for a word, then for nothing that is there.
        {"explore-captions-search", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             exploreSection("Caption styles")(app, w);
             if (QObject* field = findObject(w, "captionStylesSearchField")) field->setProperty("text", "bold");
         }},
        {"explore-captions-none", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             exploreSection("Caption styles")(app, w);
             if (QObject* field = findObject(w, "captionStylesSearchField")) field->setProperty("text", "zzz");
         }},
        // A caption style's detail, then the videos it can go onto.
        {"explore-caption-detail", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             exploreSection("Caption styles")(app, w);
             // neon-pop is one of the two styles main gives a sample video, for each screen whose
             // name starts with "explore-caption".
             if (QObject* tile = findObject(w, "captionStyleTile.neon-pop")) QMetaObject::invokeMethod(tile, "clicked");
             settle();
             waitUntil([] { return false; }, std::chrono::milliseconds(800));  // the live preview's page
         }},
        {"explore-caption-videos", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             exploreSection("Caption styles")(app, w);
             if (QObject* tile = findObject(w, "captionStyleTile.neon-pop")) QMetaObject::invokeMethod(tile, "clicked");
             settle();
             // The button belongs to the style's detail, so the detail has to be open and settled
             // first.
             if (QObject* add = findObject(w, "captionAddToVideo")) QMetaObject::invokeMethod(add, "clicked");
         }},
        {"transcript", true, true, cutByWords(false)},
        {"transcript-close", true, true, cutByWords(true)},
        // A video with an edit whose clips are still being analysed.
        {"transcript-preparing", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             {
                 // The inner block closes the file and lets go of the store before the app opens
                 // the same project, so the edit is fully on disk by then.
                 ProjectStore store("p202");
                 QFile edit(store.editFilePath());
                 if (edit.open(QIODevice::WriteOnly))
                     edit.write(QJsonDocument(QJsonObject{{"pieces", QJsonArray{QJsonObject{
                                                                         {"clip", "clip-1"}, {"in", 0}, {"out", 2}}}}})
                                    .toJson(QJsonDocument::Compact));
             }
             openProject("p202")(app, w);
             settle();
             transcriptScreen(w);
         }},
        {"add-media-menu", true, true,
         [](KestruneApp& app, QQuickWindow& w) {
             openProject("p200", {{"tab", "media"}})(app, w);
             settle();
             QMetaObject::invokeMethod(findObject(w, "addMediaTile"), "clicked");
         }},
    };

    // The chat of a project, over the window; kept until its picture is taken.
    std::unique_ptr<shots::ChatScene> chatScene;
    // Builds an entry whose name also tells the scene which state to show. The scene is kept
    // outside the function because it has to last until the window is grabbed, after prepare has
    // returned.
    const auto chat = [&chatScene](const QString& which) {
        return Shot{which, true, true, [&chatScene, which](KestruneApp&, QQuickWindow& w) {
                        chatScene = std::make_unique<shots::ChatScene>();
                        if (which == "chat-cards") {
                            chatScene->showCards(w);
                            return;
                        }
                        chatScene->show(w, which);
                        if (which == "chat-editor") {
                            settle();
                            // A function written in QML takes its parameters as QVariant, so the
                            // beat's id is wrapped in one for the call by name.
                            if (QObject* card = findObject(w, "beatPlanCard"))
                                QMetaObject::invokeMethod(card, "openEditor",
                                                          Q_ARG(QVariant, QVariant("r2")));
                        }
                    }};
    };
    QList<Shot> all = shots;
    for (const char* which :
         {"chat", "chat-composer", "chat-questions", "chat-plan", "chat-plan-approved", "chat-editor",
          "chat-rendering", "chat-render-failed", "chat-frames", "chat-cards"})
        all.append(chat(QString::fromLatin1(which)));

    int written = 0;
    // An optional second argument keeps only the screens whose name starts with it.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // With no second argument every name passes the test. Given "home", it keeps home, home-list
    // and home-search, which makes 3 x 4 = 12 pictures.
    for (const Shot& shot : all) {
        if (!shot.screen.startsWith(only)) continue;
        for (const bool dark : {false, true}) {
            for (const bool wide : {true, false}) {
                // The objects below are destroyed in the reverse of this order at the end of each
                // picture: the QML engines before the app, the app before the settings, folders
                // and server it points to, and the temporary folder last. Keep that in mind when
                // moving a declaration.
                QTemporaryDir dir;
                FakeServer http;
                IdentityRoutes identity(http);
                CaptionRoutes captions(http);
                VideoStyleRoutes videoStyles(http);
                GraphicsRoutes graphics(http, identity);
                PhoneRoutes phone(http);
                // Lets withHistory, whose function has no access to main's locals, send through
                // this picture's server.
                shotPhone = &phone;
                ConnectRoutes connectRoutes(http, identity, phone);
                if (shot.screen == "onboarding-captions") {
                    captions.answer(200, wallCatalog());
                    // Some styles' samples play (the others show their stills).
                    for (const int i : {0, 1, 4, 5})
                        captions.serveSample(QStringLiteral("/v/%1.mp4").arg(CaptionCatalog::builtInStyles()[i].id),
                                             sampleClip());
                }
                if (shot.screen == "plan-caption-picker" || shot.screen.startsWith("explore-caption")) {
                    // Two of the server's styles have samples.
                    QByteArray catalog = CaptionRoutes::defaultCatalog();
                    // A plain text replacement: it finds the style only if the default catalog
                    // writes its id just so, comma included. Without a match the catalog stays as
                    // it was and the style has no sample.
                    catalog.replace(R"("id":"neon-pop",)", R"("id":"neon-pop","video":"/v/neon-pop.mp4",)");
                    catalog.replace(R"("id":"boxed",)", R"("id":"boxed","video":"/v/boxed.mp4",)");
                    captions.answer(200, catalog);
                    captions.serveSample("/v/neon-pop.mp4", sampleClip());
                    captions.serveSample("/v/boxed.mp4", sampleClip());
                }
                // Started after the routes have been set up and before baseUrl is read for the
                // settings below.
                http.start();
                shotCode = connectRoutes.issue("Claude", "claude.ai");
                // The data and cache folders are moved into the temporary one before the app is
                // made, so it starts without anything left by an earlier picture or a person's own
                // use.
                qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
                qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
                QDir().mkpath(dir.filePath("projects"));
                // A ProjectStore is opened by name alone and finds its folder through this root,
                // so it has to be set before the first store below.
                setProjectsRootForTesting(dir.filePath("projects"));
                UserDefaults defaults(dir.filePath("kestrune.conf"));
                defaults.setValue("connectorURL", http.baseUrl());
                defaults.setValue("appearance", dark ? "dark" : "light");
                defaults.setValue("onboarded", shot.onboarded);
                ProjectFolders folders(dir.filePath("projects"));
                kestrune::testing::StandInSignIn signIns;
                const auto makeEnv = [&] { return signIns.environment(&defaults); };
                if (shot.signedIn) {
                    // This account lives only within the block; it is gone before the app makes
                    // its own.
                    Account account(makeEnv());
                    kestrune::testing::StandInSignIn::signIn(account, "mia@example.com");
                }
                for (int i = 0; i < titles.size(); ++i) {
                    // The index gives the name: titles[0] is p100 and titles[4] is p104, the two
                    // that are moved into the Holidays folder below.
                    ProjectStore store(QStringLiteral("p%1").arg(100 + i));
                    store.setTitle(titles[i]);
                    store.save();
                }
                // Each picture works on a copy, since some of them change the project (its edit,
                // its analysis, its clips) and the next must start from the untouched fixture.
                copyTree(fixtures.path(), dir.filePath("projects"));
                const auto holidays = folders.create("Holidays");
                folders.move("p100", holidays.id);
                folders.move("p104", holidays.id);

                // The app's caption catalog asks this picture's server.
                CaptionCatalog::shared().reload({&defaults, dir.filePath("cache/caption-styles.json")});
                VideoStyleCatalog::shared().reload({&defaults, dir.filePath("cache/video-styles.json")});
                GraphicsCatalog::shared().reset({&defaults, nullptr});
                // A small, short edit (180 x 320, 25 frames a second, one second) keeps the render
                // within the two minutes this shot waits.
                if (shot.screen == "developer-mode") {
                    ProjectStore store(QStringLiteral("p200"));
                    if (!store.clips().empty())
                        store.writeEdit(QJsonObject{
                            {"format", QJsonObject{{"fps", 25}, {"width", 180}, {"height", 320}}},
                            {"pieces", QJsonArray{QJsonObject{
                                           {"clip", store.clips().front().id}, {"in", 0}, {"out", 1}}}}});
                }
                KestruneApp::Environment env;
                // The first entry stands for the program's name, as in argv, and the shot's own
                // arguments follow it.
                env.arguments = QStringList{"kestrune"} + shot.arguments;
                env.defaults = &defaults;
                env.folders = &folders;
                env.services = false;
                env.serverLink = shot.history;
                env.account = makeEnv();
                KestruneApp app(std::move(env));
                QQmlApplicationEngine engine;
                if (!app.load(engine)) return 1;
                auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
                window->resize(wide ? QSize(1280, 800) : QSize(760, 900));
                window->show();
                // Declared before planEngine so that it is destroyed after it: the harness's QML
                // holds a pointer to this store.
                std::unique_ptr<ProjectStore> planStore;
                QQmlApplicationEngine planEngine;
                // The app still runs behind, but its window is hidden and `window` now means the
                // harness's one, so the waiting, prepare and the grab below work on it without
                // knowing the difference.
                if (shot.plan) {
                    planStore = std::make_unique<ProjectStore>(QStringLiteral("p200"));
                    planStore->setTitle("Beach day with Mia");
                    makePlanProject(*planStore, dir.path());
                    window->hide();
                    window = PlanHarness::load(planEngine, planStore.get(),
                                               wide ? QSize(1280, 800) : QSize(760, 900));
                    if (!window) return 1;
                    window->show();
                    bool fetched = false;
                    // The catalog is fetched here and waited for, so the server's styles are in
                    // before a picker or a caption row is pictured.
                    CaptionCatalog::shared().refresh([&] { fetched = true; });
                    waitUntil([&] { return fetched; });
                }
                settle();
                if (shot.screen == "sign-in-error") {
                    // A refused sign-in, typed as a person would have.
                    QObject* view = findObject(*window, "signInView");
                    // The refused sign-in is made here rather than in the shot's own function: the
                    // fields are set on the view's model, then submitted, and the pause below
                    // leaves time for the answer.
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
                // The file's ending decides the format. A picture that can't be written ends the
                // whole run with 1, so a finished run has every picture it counted.
                if (!window->grabWindow().save(file)) {
                    QTextStream(stderr) << "shots: couldn't write " << file << "\n";
                    return 1;
                }
                ++written;
                // The chat lies over this picture's window, so it is removed while that window
                // still exists.
                chatScene.reset();
                // The server's side is destroyed with this picture, so the pointer is cleared
                // before it can be used for the next.
                shotPhone = nullptr;
                setProjectsRootForTesting({});
            }
        }
    }
    QTextStream(stdout) << "shots: " << written << " pictures in " << out << "\n";
    return 0;
}
