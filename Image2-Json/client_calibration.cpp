/*
 * Cuts rank and suit template pictures from screenshots whose cards are known, checks how well a
 * profile reads such screenshots, turns both results into text, and proposes card slot places from
 * one or two screenshots. read_shot_truth produces the ShotTruth values that both calibrate_client
 * and measure_profile take. calibrate_client cuts slots and index pieces with the same helpers the
 * reader uses, then writes them through add_picture, which skips near-duplicates and adds each new
 * picture to the in-memory list so later shots are compared with it too. measure_profile runs
 * analyze_local on each shot and lines up the read cards with the true ones in order.
 * suggest_slots finds light card-shaped areas with card_boxes and, given two window sizes, picks
 * each area's anchor from how it moved.
 */
#include "Image2-Json/client_calibration.hpp"

#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/profile_json.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/real_format.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace feltwise::readers {

namespace fs = std::filesystem;
using feltwise::json::ordered_json;

namespace {

// A TM_CCOEFF_NORMED score, at most 1.0; a piece scoring at or above this against a stored picture
// of the same label and layout is not written.
constexpr double SAME_PICTURE = 0.97; // a piece this close to a known picture adds nothing

// Splits on whitespace, so an empty or all-blank text gives an empty list, which for the board
// means no card dealt.
std::vector<std::string> split_cards(const std::string& text) {
    std::vector<std::string> cards;
    std::istringstream in(text);
    for (std::string card; in >> card;) {
        cards.push_back(card);
    }
    return cards;
}

// An absent or null member gives no value (not known), while an empty string gives an empty list;
// any other non-string type, or any token that fails is_valid_card, throws InputError naming the
// file.
std::optional<std::vector<std::string>> card_list(const ordered_json& root, const char* key,
                                                  const fs::path& file) {
    if (!root.contains(key) || root[key].is_null()) {
        return std::nullopt;
    }
    if (!root[key].is_string()) {
        throw InputError("Bad truth file " + file.string() + ": \"" + key +
                         "\" must be a text of cards or null");
    }
    auto cards = split_cards(root[key].get<std::string>());
    for (const auto& card : cards) {
        if (!is_valid_card(card)) {
            throw InputError("Bad truth file " + file.string() + ": \"" + card +
                             "\" is not a card");
        }
    }
    return cards;
}

// A template the same size as the image makes matchTemplate produce a 1x1 result, so its one value
// is the correlation of the two pictures. Different sizes, an empty input or a non-finite score
// give -1, so such pieces never count as duplicates.
double same_size_score(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.empty()) {
        return -1.0;
    }
    cv::Mat result;
    cv::matchTemplate(a, b, result, cv::TM_CCOEFF_NORMED);
    const float v = result.at<float>(0, 0);
    return std::isfinite(v) ? v : -1.0;
}

// Writes `piece` as <label>_<layout>_<n>.png in `dir` unless a picture of the same label and
// layout there matches it closely; true when written.
bool add_picture(const fs::path& dir, const std::string& label, const std::string& layout,
                 const cv::Mat& piece, std::vector<IndexTemplate>& known) {
    // Only pictures with the same label and layout are compared; one of another size scores -1 and
    // so never blocks the write.
    for (const auto& t : known) {
        if (t.label == label && t.layout == layout &&
            same_size_score(piece, t.image) >= SAME_PICTURE) {
            return false;
        }
    }
    fs::create_directories(dir);
    // Takes the first free number from 1, so with A_default_1.png and A_default_3.png present the
    // next rank A picture becomes A_default_2.png.
    int n = 1;
    fs::path file;
    do {
        file = dir / (label + "_" + layout + "_" + std::to_string(n++) + ".png");
    } while (fs::exists(file));
    // clone gives the stored picture its own pixels instead of sharing the buffer of the piece it
    // was cut from.
    const cv::Mat copy = piece.clone();
    if (!cv::imwrite(file.string(), copy)) {
        throw RuntimeError("Cannot write image: " + file.string());
    }
    // Appended so that pieces later in the same run, from this shot or from others, are compared
    // with this picture as well.
    known.push_back({label, layout, copy});
    return true;
}

// Joins with single spaces; an empty list prints as "-" so the problem text still shows that the
// truth has no cards.
std::string joined(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& c : cards) {
        text += (text.empty() ? "" : " ") + c;
    }
    return text.empty() ? "-" : text;
}

} // namespace

// Reads the whole file and parses it, turning parse errors into InputError. "image" is resolved
// against the truth file's folder. players and players_in_hand are taken only when they are
// integers, and pot and hero_stack when they are any number; members of other types are left unset
// without an error.
ShotTruth read_shot_truth(const fs::path& truth_file) {
    std::ifstream in(truth_file);
    if (!in) {
        throw NotFoundError("Cannot read truth file: " + truth_file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    ordered_json root;
    try {
        root = feltwise::json::parse(text.str());
    } catch (const JsonParseError& e) {
        throw InputError("Bad truth file " + truth_file.string() + ": " + e.what());
    }
    // The root must be an object with a string "image"; every other member is optional.
    if (!root.is_object() || !root.contains("image") || !root["image"].is_string()) {
        throw InputError("Bad truth file " + truth_file.string() + ": \"image\" is missing");
    }
    ShotTruth truth;
    truth.truth_file = truth_file;
    truth.image = truth_file.parent_path() / root["image"].get<std::string>();
    truth.hero = card_list(root, "hero", truth_file);
    truth.board = card_list(root, "board", truth_file);
    if (root.contains("players") && root["players"].is_number_integer()) {
        truth.players = root["players"].get<int>();
    }
    // An absent layout stays empty, and calibrate_client then uses the profile's first layout.
    truth.layout = root.value("layout", std::string());
    if (root.contains("players_in_hand") && root["players_in_hand"].is_number_integer()) {
        truth.players_in_hand = root["players_in_hand"].get<int>();
    }
    // Fills the two optional amounts the same way, through pointers to their members.
    for (const auto& [key, member] :
         {std::pair{"pot", &truth.pot}, {"hero_stack", &truth.hero_stack}}) {
        if (root.contains(key) && root[key].is_number()) {
            *member = root[key].get<double>();
        }
    }
    return truth;
}

CalibrationReport calibrate_client(const ClientProfile& profile,
                                   const std::vector<ShotTruth>& shots, bool fresh) {
    // The built-in profile has no folder of its own to write pictures into.
    if (profile.builtin || profile.dir.empty()) {
        throw InputError("The built-in profile is calibrated by tools/template_generator");
    }
    const fs::path ranks_dir = profile.dir / "templates" / "ranks";
    const fs::path suits_dir = profile.dir / "templates" / "suits";
    // With fresh, both folders are deleted before the reload below, so the run starts with no
    // known pictures and every first cut is written.
    if (fresh) {
        fs::remove_all(ranks_dir);
        fs::remove_all(suits_dir);
    }
    // Pictures already in the folders (read afresh: the profile's own stores may be older).
    const auto reload = parse_profile("{\"regions\": []}", profile.dir);
    // Copied into local lists because add_picture appends to them as it writes.
    std::vector<IndexTemplate> ranks = *reload->rank_templates();
    std::vector<IndexTemplate> suits = *reload->suit_templates();

    CalibrationReport report;
    for (const auto& shot : shots) {
        cv::Mat image;
        // An InputError while reading, or an empty image, is recorded as a problem and the shot
        // skipped before it is counted in shots.
        try {
            image = read_bgr_image(shot.image.string());
        } catch (const InputError& too_large) {
            report.problems.push_back(too_large.what());
            continue;
        }
        if (image.empty()) {
            report.problems.push_back(shot.image.string() + ": cannot read the image");
            continue;
        }
        ++report.shots;
        // Seats whose share could not be measured are dropped, and the shares are sorted from
        // highest to lowest. With shares 0.9, 0.8, 0.1, 0.05 and players_in_hand 2, 0.8 is this
        // shot's lowest holding box and 0.1 its highest empty one. A negative count is treated as
        // 0, and a count above the number of measured seats keeps the shot out of the seat
        // figures.
        if (shot.players_in_hand) {
            std::vector<double> shares;
            for (const auto& share : seat_card_shares(image, profile)) {
                if (share) {
                    shares.push_back(*share);
                }
            }
            const auto held = static_cast<std::size_t>(std::max(0, *shot.players_in_hand));
            if (!shares.empty() && held <= shares.size()) {
                std::sort(shares.rbegin(), shares.rend());
                ++report.seat_shots;
                const std::string name = shot.image.filename().string();
                // held 0 gives no holding box and held equal to the seat count gives no empty box,
                // so only the side that exists is compared.
                if (held > 0 && shares[held - 1] < report.held_lowest) {
                    report.held_lowest = shares[held - 1];
                    report.held_lowest_shot = name;
                }
                if (held < shares.size() && shares[held] > report.empty_highest) {
                    report.empty_highest = shares[held];
                    report.empty_highest_shot = name;
                }
            }
        }
        // An empty layout name takes the first layout. An unknown name skips the card cutting for
        // this shot, but its seat figures above are already counted.
        const IndexLayout* layout =
            shot.layout.empty() ? &profile.layouts.front() : profile.layout(shot.layout);
        if (layout == nullptr) {
            report.problems.push_back(shot.image.string() + ": unknown layout '" + shot.layout +
                                      "'");
            continue;
        }
        for (const char* region_name : {"hero_cards", "board_cards"}) {
            const ProfileRegion* region = profile.region(region_name);
            const auto& truth = std::string(region_name) == "hero_cards" ? shot.hero : shot.board;
            // A region is skipped when the profile lacks it or the truth has no value for it. An
            // empty truth list is still checked, so any face found there is a disagreement.
            if (region == nullptr || !truth) {
                continue;
            }
            // Slots stay in region order, and those at or above face_share count as card faces.
            const auto slots = cut_slots(image, *region);
            std::vector<cv::Mat> faces;
            std::vector<double> shares;
            for (const auto& slot : slots) {
                shares.push_back(face_share(slot, profile));
                if (shares.back() >= profile.thresholds.face_share) {
                    faces.push_back(slot);
                }
            }
            // For a truth "7s 2c 6c" with shares 0.9, 0.4, 0.8, 0.1, 0.1 and face_share 0.5, two
            // faces are found. Slot 2 (true 2c) is named as under the threshold, and the region is
            // skipped without writing any picture.
            if (faces.size() != truth->size()) {
                // The truth's cards fill the first slots: name each slot on the wrong side of
                // the threshold.
                const auto share_text = [](double value) {
                    std::ostringstream text;
                    text.setf(std::ios::fixed);
                    text.precision(2);
                    text << value;
                    return text.str();
                };
                const std::string limit = share_text(profile.thresholds.face_share);
                std::string slots_at_fault;
                for (std::size_t i = 0; i < shares.size(); ++i) {
                    const bool face = shares[i] >= profile.thresholds.face_share;
                    if (i < truth->size() && !face) {
                        slots_at_fault += "; slot " + std::to_string(i + 1) + " (true " +
                                          (*truth)[i] + ") has a face share of " +
                                          share_text(shares[i]) + ", under face_share " + limit;
                    } else if (i >= truth->size() && face) {
                        slots_at_fault += "; slot " + std::to_string(i + 1) +
                                          " has a face share of " + share_text(shares[i]) +
                                          ", at least face_share " + limit +
                                          ", where the truth has no card";
                    }
                }
                report.problems.push_back(
                    shot.image.filename().string() + " " + region_name + ": " +
                    std::to_string(faces.size()) + " card faces, the truth has " +
                    std::to_string(truth->size()) + " (" + joined(*truth) + ")" + slots_at_fault);
                continue;
            }
            // Only the counts have to agree: the i-th face slot is paired with the i-th true card
            // even when the face slots are not the first ones.
            for (std::size_t i = 0; i < faces.size(); ++i) {
                const std::string& card = (*truth)[i];
                // index_gray and cut_index_pieces with the shot's layout give the same pieces the
                // reader compares. The first character of the card is the rank label and the
                // second the suit label.
                const cv::Mat gray = index_gray(faces[i]);
                const IndexPieces pieces = cut_index_pieces(gray, *layout);
                ++report.cards_cut;
                // Coverage records every matched card, whether or not a new picture was written
                // for it.
                auto& cover = report.coverage[layout->name];
                cover.cards.insert(card);
                cover.ranks.insert(card.substr(0, 1));
                cover.suits.insert(card.substr(1, 1));
                if (add_picture(ranks_dir, card.substr(0, 1), layout->name, pieces.rank, ranks)) {
                    ++report.rank_written;
                }
                if (add_picture(suits_dir, card.substr(1, 1), layout->name, pieces.suit, suits)) {
                    ++report.suit_written;
                }
            }
        }
    }
    return report;
}

std::string format_calibration_report(const CalibrationReport& report,
                                      const ClientProfile& profile) {
    std::ostringstream out;
    out << "Screenshots: " << report.shots
        << ", card faces matched with their truth: " << report.cards_cut << "\n";
    out << "New pictures: " << report.rank_written << " rank, " << report.suit_written << " suit\n";
    for (const auto& layout : profile.layouts) {
        const auto found = report.coverage.find(layout.name);
        // A layout that no shot used gets an empty coverage, so it reports every card, rank and
        // suit as missing.
        const LayoutCoverage empty;
        const LayoutCoverage& cover = found == report.coverage.end() ? empty : found->second;
        std::string missing_ranks;
        for (char r : std::string("AKQJT98765432")) {
            if (cover.ranks.count(std::string(1, r)) == 0) {
                missing_ranks += missing_ranks.empty() ? "" : " ";
                missing_ranks += r;
            }
        }
        std::string missing_suits;
        for (char s : std::string("shdc")) {
            if (cover.suits.count(std::string(1, s)) == 0) {
                missing_suits += missing_suits.empty() ? "" : " ";
                missing_suits += s;
            }
        }
        std::string missing_cards;
        int unseen = 0;
        // The seen count is 52 minus the cards of ALL_CARDS not in the coverage.
        for (const auto& card : ALL_CARDS()) {
            if (cover.cards.count(card) == 0) {
                missing_cards += (missing_cards.empty() ? "" : " ") + card;
                ++unseen;
            }
        }
        out << "Layout " << layout.name << ": " << (52 - unseen) << " of 52 cards seen; ranks "
            << (missing_ranks.empty() ? "all seen" : "missing: " + missing_ranks) << "; suits "
            << (missing_suits.empty() ? "all seen" : "missing: " + missing_suits) << "\n";
        if (unseen > 0) {
            out << "  cards not seen (read from their rank and suit): " << missing_cards << "\n";
        }
    }
    // Printed only when at least one shot had players_in_hand and enough measured seats.
    if (report.seat_shots > 0) {
        const auto share = [](double value) {
            std::ostringstream text;
            text.setf(std::ios::fixed);
            text.precision(2);
            text << value;
            return text.str();
        };
        const double held = profile.thresholds.held_share;
        // held_lowest starts at 1.0 and empty_highest at 0.0, so when no shot had a holding box
        // (or no empty box) the start value prints with no shot name.
        out << "Seat cards on " << report.seat_shots << " screenshots: holding boxes "
            << share(report.held_lowest) << " or more"
            << (report.held_lowest_shot.empty() ? "" : " (" + report.held_lowest_shot + ")")
            << ", empty ones " << share(report.empty_highest) << " or less"
            << (report.empty_highest_shot.empty() ? "" : " (" + report.empty_highest_shot + ")");
        // The two groups are separable when every holding box scored above every empty one. With
        // 0.62 and 0.30, 0.46 is suggested, and the profile's value agrees when it is above 0.30
        // and at most 0.62.
        if (report.held_lowest > report.empty_highest) {
            out << "; held_share " << share((report.held_lowest + report.empty_highest) / 2)
                << " separates them"
                << (held > report.empty_highest && held <= report.held_lowest
                        ? ", as does the profile's " + share(held)
                        : ", the profile's " + share(held) + " does not")
                << "\n";
        } else {
            out << "; no held_share separates them (move the cards boxes)\n";
        }
    }
    for (const auto& problem : report.problems) {
        out << "Skipped: " << problem << "\n";
    }
    return out.str();
}

MeasureReport measure_profile(const ClientProfile& profile, const std::vector<ShotTruth>& shots) {
    // skip_crop makes analyze_local take the screenshot as the client window without looking for
    // the table in it.
    LocalReadOptions window_only; // the screenshots show the client's window alone
    window_only.skip_crop = true;
    MeasureReport report;
    for (const auto& shot : shots) {
        ShotCheck check;
        check.image = shot.image;
        ++report.shots;
        ordered_json reading;
        // Any exception from reading becomes one failure for the shot; the shot stays counted and
        // its check is kept.
        try {
            reading =
                analyze_local(shot.image.string(), window_only, default_tesseract_probe(), profile);
        } catch (const std::exception& e) {
            check.failures.push_back(std::string("reading failed: ") + e.what());
            report.checks.push_back(check);
            continue;
        }
        // A member that is not a string reads as no cards, so every true card of that kind counts
        // as missed.
        const auto read_list = [&](const char* key) {
            const auto& v = reading[key];
            return v.is_string() ? split_cards(v.get<std::string>()) : std::vector<std::string>{};
        };
        // The reading keeps the order of the cards and leaves out those it could not read, so
        // the read cards are lined up with the true ones in order: a read card equal to a
        // later true card means the true cards before it were not read.
        const auto compare = [&](const char* what, const std::vector<std::string>& truth,
                                 const std::vector<std::string>& read) {
            // Truth "As Kd Qh" read as "Kd Qh": Kd differs from As but appears later in the truth,
            // so As is missed and the next two are right. Truth "As Kd" read as "Ah Kd": Ah is
            // nowhere later, so it is wrong in place of As, and Kd is right. True cards left over
            // are missed, and read cards left over are invented.
            std::size_t i = 0;
            std::size_t j = 0;
            const auto miss = [&](std::size_t k) {
                ++report.cards_missed;
                check.failures.push_back(std::string(what) + " card " + std::to_string(k + 1) +
                                         ": not read, true " + truth[k]);
            };
            report.cards_true += static_cast<int>(truth.size());
            while (i < truth.size() && j < read.size()) {
                if (read[j] == truth[i]) {
                    ++report.cards_right;
                    ++i;
                    ++j;
                } else if (std::find(truth.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     truth.end(), read[j]) != truth.end()) {
                    miss(i++);
                } else {
                    ++report.cards_wrong;
                    check.failures.push_back(std::string(what) + " card " + std::to_string(i + 1) +
                                             ": read " + read[j] + ", true " + truth[i]);
                    ++i;
                    ++j;
                }
            }
            for (; i < truth.size(); ++i) {
                miss(i);
            }
            for (; j < read.size(); ++j) {
                ++report.cards_invented;
                check.failures.push_back(std::string(what) + ": read " + read[j] +
                                         " where there is none");
            }
        };
        if (shot.hero) {
            compare("hero", *shot.hero, read_list("hero"));
        }
        if (shot.board) {
            compare("board", *shot.board, read_list("board"));
        }
        // The player count must match exactly.
        if (shot.players) {
            ++report.players_known;
            const int players = reading["players"].get<int>();
            if (players == *shot.players) {
                ++report.players_right;
            } else {
                check.failures.push_back("players: read " + std::to_string(players) + ", true " +
                                         std::to_string(*shot.players));
            }
        }
        if (shot.players_in_hand) {
            ++report.in_hand_known;
            const auto& read = reading["players_in_hand"];
            // A read value that is not an integer, for example null, counts as wrong and is
            // printed with dump.
            if (read.is_number_integer() && read.get<int>() == *shot.players_in_hand) {
                ++report.in_hand_right;
            } else {
                check.failures.push_back("players in the hand: read " + read.dump() + ", true " +
                                         std::to_string(*shot.players_in_hand));
            }
        }
        const auto amount = [&](const char* key, const std::optional<double>& truth, int& known,
                                int& right) {
            if (!truth) {
                return;
            }
            ++known;
            const auto& read = reading[key];
            // Counts as right within half a cent, so 360.004 against 360 is right and 360.01 is
            // not; a read value that is not a number prints with dump.
            if (read.is_number() && std::abs(read.get<double>() - *truth) < 0.005) {
                ++right;
            } else {
                check.failures.push_back(
                    std::string(key) + ": read " +
                    (read.is_number() ? format_real(read.get<double>()) : read.dump()) + ", true " +
                    format_real(*truth));
            }
        };
        amount("pot", shot.pot, report.pot_known, report.pot_right);
        amount("hero_stack", shot.hero_stack, report.stack_known, report.stack_right);
        report.checks.push_back(std::move(check));
    }
    return report;
}

std::string format_measure_report(const MeasureReport& report) {
    std::ostringstream out;
    // A whole of zero prints 0.00 % instead of dividing by zero.
    const auto percent = [](int part, int whole) {
        std::ostringstream p;
        p.setf(std::ios::fixed);
        p.precision(2);
        p << (whole > 0 ? 100.0 * part / whole : 0.0) << " %";
        return p.str();
    };
    // Each failure is printed first, prefixed with the screenshot's file name, before the totals.
    for (const auto& check : report.checks) {
        for (const auto& failure : check.failures) {
            out << check.image.filename().string() << ": " << failure << "\n";
        }
    }
    out << "Screenshots: " << report.shots << "\n";
    out << "Hero and board cards: " << report.cards_right << " of " << report.cards_true
        << " right (" << percent(report.cards_right, report.cards_true) << "), "
        << report.cards_wrong << " wrong, " << report.cards_missed << " not read, "
        << report.cards_invented << " invented\n";
    // The player count line is printed even when no truth had players, while the three lines below
    // appear only when something was known.
    out << "Player count: " << report.players_right << " of " << report.players_known << " right ("
        << percent(report.players_right, report.players_known) << ")\n";
    const auto line = [&](const char* what, int right, int known) {
        if (known > 0) {
            out << what << ": " << right << " of " << known << " right (" << percent(right, known)
                << ")\n";
        }
    };
    line("Players in the hand", report.in_hand_right, report.in_hand_known);
    line("Pot", report.pot_right, report.pot_known);
    line("Hero stack", report.stack_right, report.stack_known);
    return out.str();
}

namespace {

// Light card-shaped areas of an image, top to bottom, left to right. An area much wider than
// the single cards is a fan of overlapping cards (a hero's two hole cards): it becomes a card at
// each end, so that every card gets a slot of its own.
std::vector<cv::Rect> card_boxes(const cv::Mat& image, int face_level) {
    // A pixel is light when each of its three channels lies between face_level + 1 and 255; with
    // the default 200, that means 201 or more.
    cv::Mat mask;
    cv::inRange(image, cv::Scalar(face_level + 1, face_level + 1, face_level + 1),
                cv::Scalar(255, 255, 255), mask);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> boxes;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        const double aspect = static_cast<double>(box.width) / box.height;
        // A box is kept when it is at least 24 pixels high, its width is 0.3 to 1.6 times its
        // height, and the contour fills at least half of it.
        if (box.height >= 24 && aspect >= 0.3 && aspect <= 1.6 &&
            cv::contourArea(contour) >= 0.5 * box.area()) {
            boxes.push_back(box);
        }
    }
    std::vector<double> aspects;
    for (const auto& b : boxes) {
        aspects.push_back(static_cast<double>(b.width) / b.height);
    }
    if (aspects.size() >= 2) {
        std::sort(aspects.begin(), aspects.end());
        // The median aspect (the lower median when the count is even) is taken as that of a single
        // card; with fewer than two boxes nothing is split.
        const double single = aspects[aspects.size() / 2 - (aspects.size() % 2 == 0 ? 1 : 0)];
        std::vector<cv::Rect> split;
        for (const auto& b : boxes) {
            // With a single aspect of 0.7 and a height of 100, w is 70, so a box 110 wide (at
            // least 91 and under 140) becomes two 70-wide boxes at x and x + 40. Boxes 140 or
            // wider are kept whole.
            const int w = static_cast<int>(single * b.height + 0.5);
            if (b.width >= 1.3 * w && b.width < 2 * w) {
                split.emplace_back(b.x, b.y, w, b.height);
                split.emplace_back(b.x + b.width - w, b.y, w, b.height);
            } else {
                split.push_back(b);
            }
        }
        boxes = std::move(split);
    }
    // Sorted by exact top edge, then left edge, so two cards in one row whose tops differ by a
    // pixel sort by that pixel first.
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return boxes;
}

// An empty image becomes NotFoundError here, so both suggest_slots forms fail on an unreadable
// file.
cv::Mat suggestion_image(const fs::path& image_path) {
    const cv::Mat image = read_bgr_image(image_path.string());
    if (image.empty()) {
        throw NotFoundError("Cannot read image: " + image_path.string());
    }
    return image;
}

// Left, top, right and bottom edges as fractions of the image width and height, printed at the
// stream's default precision.
std::string fractions_of(const cv::Rect& b, const cv::Mat& image) {
    std::ostringstream out;
    out << static_cast<double>(b.x) / image.cols << " " << static_cast<double>(b.y) / image.rows
        << " " << static_cast<double>(b.x + b.width) / image.cols << " "
        << static_cast<double>(b.y + b.height) / image.rows;
    return out.str();
}

// The anchors a client's layout follows, as fractions of the window.
constexpr double ANCHOR_STEPS[] = {0.0, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 1.0};

// Only exactly (0.5, 0.5) prints as "centre"; other anchors print rounded to two places, so 1/3
// shows as 0.33.
std::string anchor_text(double fx, double fy) {
    if (fx == 0.5 && fy == 0.5) {
        return "\"centre\"";
    }
    std::ostringstream out;
    out << "[" << std::round(fx * 100) / 100 << ", " << std::round(fy * 100) / 100 << "]";
    return out.str();
}

} // namespace

std::string suggest_slots(const fs::path& image_path, int face_level) {
    const cv::Mat image = suggestion_image(image_path);
    std::ostringstream out;
    out << "Light card-shaped areas of " << image_path.filename().string() << " (" << image.cols
        << "x" << image.rows << "):\n";
    for (const auto& b : card_boxes(image, face_level)) {
        // The offset is measured from the centre computed with integer division: in a 1280-wide
        // shot a box at x 600 gets offset -40.
        out << "  " << b.width << "x" << b.height << " at " << b.x << "," << b.y
            << "  {\"anchor\": \"centre\", \"offset\": [" << (b.x - image.cols / 2) << ", "
            << (b.y - image.rows / 2) << "], \"size\": [" << b.width << ", " << b.height
            << "]}  fractions " << fractions_of(b, image) << "\n";
    }
    return out.str();
}

std::string suggest_slots(const fs::path& first_path, const fs::path& second_path, int face_level) {
    const cv::Mat first = suggestion_image(first_path);
    const cv::Mat second = suggestion_image(second_path);
    const int dw = second.cols - first.cols;
    const int dh = second.rows - first.rows;
    // Equal sizes make every anchor predict the same place, so no anchor could be told apart from
    // the others.
    if (dw == 0 && dh == 0) {
        throw InputError("The two screenshots have the same size (" + std::to_string(first.cols) +
                         "x" + std::to_string(first.rows) +
                         "): take them at two window sizes, so that each box shows how it moves");
    }
    const auto boxes_b = card_boxes(second, face_level);
    std::ostringstream out;
    out << "Card-shaped areas of " << first_path.filename().string() << " (" << first.cols << "x"
        << first.rows << ") placed by how they moved in " << second_path.filename().string() << " ("
        << second.cols << "x" << second.rows << "):\n";
    for (const auto& a : card_boxes(first, face_level)) {
        // The anchor and the box of the second shot that explain the move best: a box keeps
        // its size, and its corner moves by the anchor's share of the window's growth.
        double best_error = 1e9;
        double best_fx = 0.5, best_fy = 0.5;
        // Candidate boxes may differ from the first shot's box by at most 2 pixels in width and in
        // height. Each of the 7x7 anchor pairs predicts the corner as a.x + fx * dw, a.y + fy *
        // dh; with dw 200, a.x 100 and b.x 200, fx 0.5 gives ex 0.
        for (const auto& b : boxes_b) {
            if (std::abs(b.width - a.width) > 2 || std::abs(b.height - a.height) > 2) {
                continue;
            }
            for (const double fx : ANCHOR_STEPS) {
                for (const double fy : ANCHOR_STEPS) {
                    const double ex = a.x + fx * dw - b.x;
                    const double ey = a.y + fy * dh - b.y;
                    const double error = std::hypot(ex, ey);
                    // Only a strictly better error replaces the best, so among ties the first
                    // anchor in ANCHOR_STEPS order wins.
                    if (error < best_error - 1e-9) {
                        best_error = error;
                        best_fx = fx;
                        best_fy = fy;
                    }
                }
            }
        }
        out << "  " << a.width << "x" << a.height << " at " << a.x << "," << a.y << "  ";
        // An error over 3 pixels, or no candidate box at all (error still 1e9), means the area is
        // printed only as fractions.
        if (best_error > 3.0) {
            out << "not found at the other size (a card dealt in one shot only?); fractions "
                << fractions_of(a, first) << "\n";
            continue;
        }
        // A direction the window did not grow in says nothing: keep the centre there.
        if (dw == 0) {
            best_fx = 0.5;
        }
        if (dh == 0) {
            best_fy = 0.5;
        }
        // The offset is taken from the anchor point in the first shot: with fx 1.0, 1280 columns
        // and a.x 1200, ox is -80.
        const int ox = a.x - static_cast<int>(std::lround(best_fx * first.cols));
        const int oy = a.y - static_cast<int>(std::lround(best_fy * first.rows));
        out << "{\"anchor\": " << anchor_text(best_fx, best_fy) << ", \"offset\": [" << ox << ", "
            << oy << "], \"size\": [" << a.width << ", " << a.height << "]}\n";
    }
    return out.str();
}

} // namespace feltwise::readers
