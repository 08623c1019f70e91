/*
 * Exercises file identity and full-path resolution against real files. Each test gets a fresh
 * folder under the temp directory, which is deleted afterwards.
 */
#include "win/path_resolution.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "win/text.h"

namespace korvale::win {
namespace {

namespace fs = std::filesystem;

class PathResolution : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Random numbers keep runs apart, and the space in the inner folder's name puts one into
        // every tested path.
        folder_ = fs::temp_directory_path() /
                  ("korvale-path-test-" + std::to_string(random()) + std::to_string(random())) /
                  L"Sub Folder";
        fs::create_directories(folder_);
        std::ofstream(folder_ / L"Launcher.exe") << "MZ";
        std::ofstream(folder_ / L"Other.exe") << "MZ";
    }
    void TearDown() override {
        std::error_code ignored;
        // The parent is the random folder, so both levels go. With the error code, a failed
        // removal does not throw.
        fs::remove_all(folder_.parent_path(), ignored);
    }
    fs::path folder_;
};

TEST_F(PathResolution, TwoPathsToOneFileAreTheSameFile) {
    const fs::path file = folder_ / L"Launcher.exe";
    std::wstring upper = file.native();
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    EXPECT_TRUE(is_same_file(file, file));
    EXPECT_TRUE(is_same_file(file, folder_ / L".." / L"Sub Folder" / L"." / L"Launcher.exe"));
    EXPECT_TRUE(is_same_file(file, fs::path(upper)));
}

TEST_F(PathResolution, OtherFilesAndMissingPathsAreNot) {
    const fs::path file = folder_ / L"Launcher.exe";
    EXPECT_FALSE(is_same_file(file, folder_ / L"Other.exe"));
    EXPECT_FALSE(is_same_file(file, folder_));
    // A missing file does not even match itself, so equal text alone is not enough.
    EXPECT_FALSE(is_same_file(folder_ / L"Missing.exe", folder_ / L"Missing.exe"));
    EXPECT_FALSE(is_same_file(file, folder_ / L"Missing.exe"));
}

TEST_F(PathResolution, FullPathIsAgainstTheWorkingFolder) {
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before TearDown deletes this folder.
    fs::current_path(folder_);
    // No castle.korvalevtm is ever created, so resolving must work for a file that does not exist.
    const std::string absolute = full_path_text("castle.korvalevtm");
    const std::string parent = full_path_text("..\\castle.korvalevtm");
    fs::current_path(before);
    EXPECT_EQ(absolute, narrow((folder_ / L"castle.korvalevtm").native()));
    EXPECT_EQ(parent, narrow((folder_.parent_path() / L"castle.korvalevtm").native()));
}

}  // namespace
}  // namespace korvale::win
