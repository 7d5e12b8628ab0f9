#pragma once
// Shared pieces of the pipeline tests: small screenshots, settings files, the fake vendors'
// environment, and a private copy of the corvale program beside its own settings file.

#include "platform/project_root.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace feltwise::pipeline::test {

namespace fs = std::filesystem;

// A program built beside the test program.
inline std::string built_program(const std::string& name) {
    return std::string(FELTWISE_BIN_DIR) + "/" + name;
}

// A small PNG file (a plain felt-green rectangle) for the vision readers, which upload any image.
inline std::string write_png(const std::string& dir, const std::string& name = "shot.png",
                             int width = 64, int height = 48) {
    const std::string path = dir + "/" + name;
    const cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 110, 30));
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

// Removes both key variables and points both vendor clients at the fake server.
class VendorEnvironment {
  public:
    explicit VendorEnvironment(const feltwise::testing::FakeVendorServer& server)
        : anthropic_key_("ANTHROPIC_API_KEY", std::nullopt),
          openai_key_("OPENAI_API_KEY", std::nullopt),
          anthropic_base_("ANTHROPIC_BASE_URL", server.anthropic_base_url()),
          openai_base_("OPENAI_BASE_URL", server.openai_base_url()) {}

  private:
    feltwise::testing::ScopedEnv anthropic_key_;
    feltwise::testing::ScopedEnv openai_key_;
    feltwise::testing::ScopedEnv anthropic_base_;
    feltwise::testing::ScopedEnv openai_base_;
};

// A copy of the built corvale program in a folder of its own, beside a Corvale/settings.json
// that the test writes and a link to the real Image2-Json (templates), so that the program
// finds exactly these files as its project's.
class CorvaleInstall {
  public:
    explicit CorvaleInstall(const nlohmann::ordered_json& settings) {
        const fs::path root = dir_.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "Corvale");
        dir_.write(feltwise::PROJECT_ROOT_MARKER, "");
        fs::copy_file(built_program("corvale"), root / "bin" / "corvale");
        fs::create_directory_symlink(fs::path(FELTWISE_SOURCE_DIR) / "Image2-Json",
                                     root / "Image2-Json");
        write_settings(settings.dump(2));
    }
    void write_settings(const std::string& text) const {
        dir_.write("Corvale/settings.json", text);
    }
    void remove_settings() const {
        fs::remove(fs::path(dir_.path()) / "Corvale" / "settings.json");
    }
    std::string settings_path() const { return dir_.path() + "/Corvale/settings.json"; }
    std::string program() const { return dir_.path() + "/bin/corvale"; }
    feltwise::testing::ProcessResult run(const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {}) const {
        return feltwise::testing::run_process(program(), args, std::nullopt,
                                              std::chrono::seconds(120), env);
    }
    const feltwise::testing::TempDir& dir() const { return dir_; }

  private:
    feltwise::testing::TempDir dir_;
};

} // namespace feltwise::pipeline::test
