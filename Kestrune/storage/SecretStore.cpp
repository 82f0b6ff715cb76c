/*
 * Stores, reads and deletes secrets in two places: the desktop's secret service, tried first when
 * it is already running, and one file per account as the fallback. Each public function first
 * checks the account name, then runs a keychain job through a short local event loop so that it
 * can answer synchronously. Because that loop keeps delivering events, other code on the thread
 * can run before a call returns.
 */
#include "Kestrune/storage/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kestrune::SecretStore {

namespace {

const QString serviceName = QStringLiteral("kestrune");
constexpr int jobTimeoutMs = 3000;

// Account names become file names: plain names only.
bool isAccountName(const QString& account) {
    // The first character may not be a dot and a slash is not accepted, so the name cannot climb
    // out of the folder: "relayToken" passes, while "../x", ".x" and an empty name fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return pattern.match(account).hasMatch();
}

// The secret service is asked only when it already runs: asking a bus that would have to start one can
// hang for the bus's own time-out. KESTRUNE_SECRET_STORE=file keeps secrets in files (tests, headless use).
bool secretServiceRuns() {
    if (qEnvironmentVariable("KESTRUNE_SECRET_STORE") == QLatin1String("file")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

QString secretsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kestrune/secrets");
}

QString secretFile(const QString& account) {
    return secretsFolder() + QLatin1Char('/') + account;
}

// Runs a keychain job to its end, for at most a few seconds. False when it did not finish in time.
bool runJob(QKeychain::Job* job) {
    QEventLoop loop;
    bool finished = false;
    // The loop is the connection's context object, so the connection ends with it. A job that
    // finishes after the time-out therefore never reaches these locals, which are gone by then.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(jobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(); quitting a loop that is not yet running has no effect, so
    // entering it then would wait out the whole time-out.
    if (!finished) loop.exec();
    return finished;
}

std::optional<QString> readFile(const QString& account) {
    QFile file(secretFile(account));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

bool writeFile(const QString& account, const QString& secret) {
    const QString folder = secretsFolder();
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(secretFile(account));
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The rights are narrowed before the secret is written, so its text never sits in a file
    // others may read. Until commit() the data is in a temporary file, and a failure leaves the
    // previous secret in place.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    if (file.write(secret.toUtf8()) < 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

std::optional<QString> read(const QString& account) {
    if (!isAccountName(account)) return std::nullopt;
    if (secretServiceRuns()) {
        auto* job = new QKeychain::ReadPasswordJob(serviceName);
        job->setKey(account);
        // Automatic deletion is off so that the error and the text can still be read after the job
        // has finished.
        job->setAutoDelete(false);
        const bool finished = runJob(job);
        std::optional<QString> secret;
        if (finished && job->error() == QKeychain::NoError) secret = job->textData();
        if (finished) {
            job->deleteLater();
        } else {
            job->setAutoDelete(true);  // deletes itself whenever it ends
        }
        if (secret) return secret;
    }
    // Reached without a running service, but also when the job failed, timed out or found no item,
    // so a secret saved to a file earlier is still found.
    return readFile(account);
}

bool write(const QString& account, const QString& secret) {
    if (!isAccountName(account)) return false;
    if (secretServiceRuns()) {
        auto* job = new QKeychain::WritePasswordJob(serviceName);
        job->setKey(account);
        job->setTextData(secret);
        job->setAutoDelete(false);
        const bool finished = runJob(job);
        const bool stored = finished && job->error() == QKeychain::NoError;
        if (finished) {
            job->deleteLater();
        } else {
            job->setAutoDelete(true);
        }
        if (stored) {
            QFile::remove(secretFile(account));  // an older copy from a run without the service
            return true;
        }
    }
    return writeFile(account, secret);
}

void remove(const QString& account) {
    if (!isAccountName(account)) return;
    if (secretServiceRuns()) {
        auto* job = new QKeychain::DeletePasswordJob(serviceName);
        job->setKey(account);
        job->setAutoDelete(false);
        if (runJob(job)) {
            job->deleteLater();
        } else {
            job->setAutoDelete(true);
        }
    }
    // Done whatever the job's outcome, since read() falls back to this file and would otherwise
    // bring the secret back.
    QFile::remove(secretFile(account));
}

}  // namespace kestrune::SecretStore
