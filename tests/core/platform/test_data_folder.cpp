// The data folder: found beside the running program (the build tree has the installed shape), or named by
// KESTRUNE_DATA_DIR; names inside it never lead out of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

/// Sets (or, with none, removes) KESTRUNE_DATA_DIR for the life of the object, then puts back what was there.
class DataDirVariable {
public:
    explicit DataDirVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv(DataFolder::environmentVariable)) old_ = old;
        if (value)
            ::setenv(DataFolder::environmentVariable, value->c_str(), 1);
        else
            ::unsetenv(DataFolder::environmentVariable);
    }
    ~DataDirVariable() {
        if (old_)
            ::setenv(DataFolder::environmentVariable, old_->c_str(), 1);
        else
            ::unsetenv(DataFolder::environmentVariable);
    }

private:
    std::optional<std::string> old_;
};

TEST(DataFolder, LiesBesideTheProgramAndTheBuildTreeHoldsTheData) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        const DataDirVariable variable(value);
        const fs::path folder = DataFolder::path();
        EXPECT_EQ(folder, (DataFolder::executableFolder() / ".." / "share" / "kestrune").lexically_normal());
        EXPECT_TRUE(folder.is_absolute());
        // The build tree has the installed shape, so a test program finds the shaders and models as an
        // installed program does.
        EXPECT_TRUE(fs::is_regular_file(DataFolder::file("shaders/transitions/prelude.glsl"))) << folder;
        EXPECT_TRUE(fs::is_regular_file(DataFolder::file("models/selfie_segmentation.tflite"))) << folder;
    }
}

TEST(DataFolder, TheVariableNamesTheFolderRelativeToTheWorkingFolder) {
    {
        const DataDirVariable variable("/opt/kestrune//data/./");
        EXPECT_EQ(DataFolder::path(), fs::path("/opt/kestrune/data/"));
        EXPECT_EQ(DataFolder::file("fonts/Inter.ttf"), fs::path("/opt/kestrune/data/fonts/Inter.ttf"));
    }
    const DataDirVariable variable("some/data");
    EXPECT_EQ(DataFolder::path(), (fs::current_path() / "some/data").lexically_normal());
}

TEST(DataFolder, NamesThatWouldLeaveTheFolderAreRefused) {
    for (const char* name : {"", "/etc/passwd", "..", "../share/x", "models/../../x", "a/.."}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(DataFolder::file(name), std::invalid_argument);
    }
    EXPECT_EQ(DataFolder::file("shaders/transitions"), DataFolder::path() / "shaders" / "transitions");
    EXPECT_EQ(DataFolder::file("a..b"), DataFolder::path() / "a..b");
}

}  // namespace
}  // namespace kestrune
