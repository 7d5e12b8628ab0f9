#include "platform/project_root.hpp"

#include <gtest/gtest.h>

namespace feltwise {
namespace {

// The tests run from build/<preset>/bin, inside a build folder that mirrors Corvale/; the root
// must still be the source tree.
TEST(ProjectRoot, IsTheSourceTreeWhenRunFromTheBuildTree) {
    EXPECT_EQ(std::filesystem::weakly_canonical(project_root()),
              std::filesystem::weakly_canonical(FELTWISE_SOURCE_DIR));
    EXPECT_TRUE(std::filesystem::exists(project_root() / "Corvale" / "CMakeLists.txt"));
}

} // namespace
} // namespace feltwise
