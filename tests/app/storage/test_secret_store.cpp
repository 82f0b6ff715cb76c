/*
 * Checks that SecretStore writes, replaces, reads and removes one secret per account name, and
 * that odd account names are refused. The fixture points the data folder at a temporary directory
 * and selects file storage, so the tests can look at the files themselves; the last test drops
 * that selection.
 */
#include "Kestrune/storage/SecretStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kestrune {
namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        qputenv("XDG_DATA_HOME", temp.path().toUtf8());
        // Set before every test, because the last test removes the variable from the process
        // environment.
        qputenv("KESTRUNE_SECRET_STORE", "file");
    }
    QString secretPath(const QString& account) const { return temp.filePath("kestrune/secrets/" + account); }
    QTemporaryDir temp;
};

TEST_F(SecretStoreTest, ASecretIsKeptInAFileOnlyTheUserCanRead) {
    EXPECT_EQ(SecretStore::read("relayToken"), std::nullopt);
    ASSERT_TRUE(SecretStore::write("relayToken", "secret-1"));
    ASSERT_TRUE(SecretStore::write("relayToken", "secret-2 ü"));
    EXPECT_EQ(SecretStore::read("relayToken"), QString("secret-2 ü"));

    const QFile::Permissions file = QFileInfo(secretPath("relayToken")).permissions();
    // Masking out the group and other bits must leave nothing. The folder is checked for its
    // execute bits as well, since those allow entering it.
    EXPECT_EQ(file & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_TRUE(file & QFile::ReadOwner);
    const QFile::Permissions folder = QFileInfo(temp.filePath("kestrune/secrets")).permissions();
    EXPECT_EQ(folder & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther), 0);

    SecretStore::remove("relayToken");
    SecretStore::remove("relayToken");  // missing: no error
    EXPECT_EQ(SecretStore::read("relayToken"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(secretPath("relayToken")));
}

TEST_F(SecretStoreTest, AnAccountNameCannotReachOutsideTheFolder) {
    // From kestrune/secrets, "../escape" leads to kestrune/escape. Making the parent first means
    // that a refused write cannot be put down to a missing folder.
    QDir().mkpath(temp.filePath("kestrune"));
    for (const char* account : {"", "../escape", "a/b", ".hidden", ".."}) {
        SCOPED_TRACE(account);
        EXPECT_FALSE(SecretStore::write(account, "x"));
        EXPECT_EQ(SecretStore::read(account), std::nullopt);
    }
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("kestrune/escape")));
}

TEST_F(SecretStoreTest, WorksPromptlyWhereverItRuns) {
    // Without the file choice: the desktop's secret service when one runs, else the file; never a hang.
    qunsetenv("KESTRUNE_SECRET_STORE");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(SecretStore::write("kestruneSelfTest", "x1"));
    EXPECT_EQ(SecretStore::read("kestruneSelfTest"), QString("x1"));
    SecretStore::remove("kestruneSelfTest");
    EXPECT_EQ(SecretStore::read("kestruneSelfTest"), std::nullopt);
    // The ten seconds cover all four calls together: write, read, remove and the second read.
    EXPECT_LT(clock.elapsed(), 10'000);
}

}  // namespace
}  // namespace kestrune
