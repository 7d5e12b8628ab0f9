#include "platform/project_root.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace feltwise {
namespace {

namespace fs = std::filesystem;

// The tests run from build/<preset>/bin, inside a build folder that mirrors the source folders;
// the root must still be the source tree, and the tree is found, not the share folder.
TEST(ProjectRoot, IsTheSourceTreeWhenRunFromTheBuildTree) {
    ASSERT_TRUE(project_tree());
    EXPECT_EQ(fs::weakly_canonical(project_root()), fs::weakly_canonical(FELTWISE_SOURCE_DIR));
    EXPECT_EQ(*project_tree(), project_root());
    EXPECT_TRUE(fs::is_regular_file(project_root() / PROJECT_ROOT_MARKER));
}

// The marker file, and nothing else, makes a folder the root: from the folder itself up to five
// levels above the start; a folder with every component folder but no marker is none, and so is
// a marker that is a folder.
TEST(ProjectRoot, FoundByItsMarkerUpToFiveLevelsUp) {
    testing::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path tree = base / "tree";
    fs::create_directories(tree / "a" / "b" / "c" / "d" / "e" / "f");
    std::ofstream(tree / PROJECT_ROOT_MARKER) << "marker\n";
    const fs::path mirror = base / "mirror";
    for (const char* component : {"Corvale", "Learning", "Image2-Json", "desktop", "platform"}) {
        fs::create_directories(mirror / component);
    }
    const fs::path odd = base / "odd";
    fs::create_directories(odd / PROJECT_ROOT_MARKER);

    const struct {
        fs::path start;
        std::optional<fs::path> root;
    } cases[] = {
        {tree, tree},
        {tree / "a", tree},
        {tree / "a" / "b" / "c" / "d" / "e", tree},
        {tree / "a" / "b" / "c" / "d" / "e" / "f", std::nullopt},
        {mirror / "Corvale", std::nullopt},
        {mirror, std::nullopt},
        {odd, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_project_tree(c.start), c.root) << c.start;
    }
}

} // namespace
} // namespace feltwise
