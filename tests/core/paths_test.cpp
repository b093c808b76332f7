// Where the program finds its images: beside the executable in a build tree, in share/talvo
// of an installation, and a path beside the executable when neither has the file.
#include "core/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/desktop_env.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
}

TEST(AssetFile, FindsTheImageOfEachLayout) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // relative to the installation root
        const char* expected;
    };
    const Case cases[] = {
        {"build tree", {"bin/icon.png"}, "bin/icon.png"},
        {"installed", {"share/talvo/icon.png"}, "share/talvo/icon.png"},
        {"beside wins over installed", {"bin/icon.png", "share/talvo/icon.png"}, "bin/icon.png"},
        {"neither", {}, "bin/icon.png"},
        {"another image only", {"share/talvo/wordmark-transparent.png"}, "bin/icon.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        fs::create_directories(root.path() / "bin");
        for (const char* f : c.files) touch(root.path() / f);
        EXPECT_EQ(asset_file(root.path() / "bin", ICON_FILE), root.path() / c.expected);
    }
}

}  // namespace
}  // namespace talvo
