// calibrate_client: makes a client profile's templates from screenshots with known cards, checks
// a profile against other screenshots, draws a profile's places, or suggests card slots.
//
//   calibrate_client --profile DIR [--fresh] [--overlay OUT.png] TRUTH...
//   calibrate_client --profile DIR --measure [--goal-cards P] [--goal-players P] TRUTH...
//   calibrate_client --profile DIR --overlay OUT.png IMAGE.png
//   calibrate_client --suggest IMAGE.png [IMAGE_AT_ANOTHER_SIZE.png]
// TRUTH is a truth file (.json) or a folder of them.
#include "Image2-Json/client_calibration.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/profile_json.hpp"
#include "Image2-Json/profile_overlay.hpp"

#include "platform/arguments.hpp"
#include "platform/command_line.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace readers = feltwise::readers;

namespace {

// Expands each argument into truth files. A folder contributes its own .json entries except
// profile.json, without recursing, and any other argument is taken as a file path as given. The
// combined list is sorted by path, so the order of truths does not depend on folder iteration or
// argument order. That order also fixes which image the calibration overlay uses.
std::vector<readers::ShotTruth> truths_of(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    for (const auto& arg : args) {
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::directory_iterator(arg)) {
                if (entry.path().extension() == ".json" &&
                    entry.path().filename() != "profile.json") {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<readers::ShotTruth> truths;
    for (const auto& file : files) {
        truths.push_back(readers::read_shot_truth(file));
    }
    return truths;
}

} // namespace

// Picks one mode from the options, checked in this order: --suggest, then a single .png input
// (overlay only), then --measure, then calibration. Exit status 2 marks a usage error found here,
// 1 an unmet --measure goal and 0 success. Anything thrown inside the lambda is reported by
// run_reporting_failure.
int main(int argc, char** argv) {
    CLI::App app{"Client profiles of the local reader: templates from screenshots with known "
                 "cards, checks, overlays."};
    std::string profile_dir;
    std::string overlay;
    std::string suggest;
    bool fresh = false;
    bool measure = false;
    double goal_cards = 0.0;
    double goal_players = 0.0;
    std::vector<std::string> inputs;
    app.add_option("--profile", profile_dir, "Profile folder (holds profile.json).");
    app.add_flag("--fresh", fresh, "Remove the profile's rank and suit pictures first.");
    app.add_option("--overlay", overlay, "Write the profile's places over the first image.");
    app.add_flag("--measure", measure, "Read the screenshots and compare with their truth.");
    app.add_option("--goal-cards", goal_cards,
                   "With --measure: exit 1 below this card accuracy (%).");
    app.add_option("--goal-players", goal_players,
                   "With --measure: exit 1 below this player-count accuracy (%).");
    app.add_option("--suggest", suggest,
                   "Print the card-shaped light areas of an image; with a second image of the "
                   "client at another window size, each as a place anchored as it moved.");
    app.add_option("inputs", inputs,
                   "Truth files or folders of them (or one image for --overlay).");
    // When parse_command_line returns a status, the run ends with it before any mode starts.
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "calibrate_client")) {
        return *status;
    }
    return feltwise::run_reporting_failure(
        [&] {
            // --suggest is handled before the --profile check, so it needs no profile; a second
            // input is the same client at another window size.
            if (!suggest.empty()) {
                if (inputs.size() > 1) {
                    std::cerr
                        << "calibrate_client: error: --suggest takes one image, or two at two "
                           "window sizes\n";
                    return 2;
                }
                std::cout << (inputs.empty() ? readers::suggest_slots(suggest)
                                             : readers::suggest_slots(suggest, inputs.front()));
                return 0;
            }
            if (profile_dir.empty()) {
                std::cerr << "calibrate_client: error: --profile DIR is required\n";
                return 2;
            }
            // Read afresh, never from the process's store: this run may be cutting its templates.
            const auto profile = readers::read_profile_file(profile_dir);
            // Only a single .png input is taken as an image to draw over; several inputs, or one
            // that is not .png, are all read as truth files below.
            if (inputs.size() == 1 && fs::path(inputs[0]).extension() == ".png") {
                if (overlay.empty()) {
                    std::cerr << "calibrate_client: error: an image alone needs --overlay OUT\n";
                    return 2;
                }
                const cv::Mat image = readers::read_bgr_image(inputs[0]);
                if (image.empty()) {
                    throw feltwise::NotFoundError("Cannot read image: " + inputs[0]);
                }
                cv::imwrite(overlay, readers::draw_profile_overlay(image, *profile));
                std::cout << "Calibration image saved to: " << overlay << "\n";
                return 0;
            }
            const auto truths = truths_of(inputs);
            if (truths.empty()) {
                std::cerr << "calibrate_client: error: no truth files given\n";
                return 2;
            }
            if (measure) {
                // The screenshots show the client's window alone: measure_profile reads them so.
                const auto report = readers::measure_profile(*profile, truths);
                std::cout << readers::format_measure_report(report);
                // Accuracies are in percent, and with no true cards or no known players they count
                // as 0, so any positive goal then fails. For example, 45 right out of 50 true
                // cards gives 90.0, which meets --goal-cards 90.
                const double cards =
                    report.cards_true > 0 ? 100.0 * report.cards_right / report.cards_true : 0.0;
                const double players = report.players_known > 0
                                           ? 100.0 * report.players_right / report.players_known
                                           : 0.0;
                // A card goal above 0 also demands that no card was invented; with both goals left
                // at 0 the run exits 0 whatever the report says.
                const bool met = cards >= goal_cards && players >= goal_players &&
                                 (goal_cards <= 0.0 || report.cards_invented == 0);
                return met ? 0 : 1;
            }
            const auto report = readers::calibrate_client(*profile, truths, fresh);
            std::cout << readers::format_calibration_report(report, *profile);
            if (!overlay.empty()) {
                // The overlay is drawn over the first truth's image in sorted order; an unreadable
                // image skips the overlay instead of failing the run.
                const cv::Mat image = readers::read_bgr_image(truths.front().image.string());
                if (!image.empty()) {
                    cv::imwrite(overlay, readers::draw_profile_overlay(image, *profile));
                    std::cout << "Calibration image saved to: " << overlay << "\n";
                }
            }
            return 0;
        },
        std::cerr);
}
