#pragma once
// Client profiles of the local reader: where one poker client draws its cards and seats, and the
// templates cut from that client's own screenshots.
//
// The built-in profile is the region table REGIONS, the seat rectangles SEAT_RECTS and the
// templates under Image2-Json/templates; it is the default, and a reading with it goes through
// exactly the same code as before profiles existed. Any other profile is a folder holding a
// profile.json (read by profile_json, found by profile_store) and a templates/ folder, written
// by calibrate_client and then checked by eye with its region overlay (profile_overlay).
//
// Clients differ in how their layout follows the window. A place is either fractions of the
// window (as REGIONS) or a box of fixed pixel size whose top-left corner sits at
// (fx * width + dx, fy * height + dy): fx = fy = 0.5 anchors it to the centre, fy = 1 to the
// bottom edge, and a mix follows clients that spread their seats as the window widens.
//
// Cards of a profile are read by the slot model: the client draws each card at a fixed place
// (a board slot, a hole-card slot), so each slot is cut, tested for a card face, and its rank
// and suit index are compared with the profile's templates at their own pixel size, sliding a
// few pixels to absorb a pixel of drift. Only the index corner is read, so labels a client draws
// over the lower part of a card do not matter, and a hole card half covered by its neighbour is
// read from the part that shows. A slot whose index matches no template well enough gives no
// card: the reader never guesses.
//
// Templates: templates/ranks/<rank>_<layout>_<n>.png and templates/suits/<suit>_<layout>_<n>.png
// (rank of "AKQJT98765432", suit of "shdc"), gray, cut by cut_index_pieces.

#include "Image2-Json/table_regions.hpp"

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::readers {

// How one rectangle follows the window.
struct Placement {
    bool fixed_size = false;
    // fractions of the window (fixed_size false)
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    // pixel box (fixed_size true): top-left at (fx * W + dx, fy * H + dy), size w x h
    double fx = 0.0, fy = 0.0, dx = 0.0, dy = 0.0, w = 0.0, h = 0.0;
};

// Bounds of a place on an image of width x height; pixel boxes are multiplied by `scale` (the
// enlargement the image went through). Products truncate toward zero; bounds are clamped to
// the image.
RegionBounds place_bounds(const Placement& place, int width, int height, double scale = 1.0);

struct ProfileRegion {
    std::string name;
    Placement place;
    BgrColour colour{255, 255, 255};
    std::vector<Placement> slots; // card slots, left to right (slot model)
};

// Where the rank and the suit index sit in a card slot, as fractions of the slot.
struct IndexLayout {
    std::string name;
    double rank[4] = {0.0, 0.0, 0.5, 0.4};
    double suit[4] = {0.0, 0.4, 0.5, 0.7};
};

struct ProfileThresholds {
    int bright_level = 180;       // seat pixel counted as light above this grey level
    double lit_seat_ratio = 0.03; // light share above this lights a seat
    int face_level = 200;         // card-face pixel: every channel above this
    double face_share = 0.5;      // face pixels needed in a slot's index area for a card
    double rank_accept = 0.8;     // best rank template score needed
    double suit_accept = 0.8;     // best suit template score needed
    int slack = 2;                // pixels the index templates slide each way
    double held_share = 0.5;      // card pixels needed in a seat's cards box for cards held
    int held_blue = 90;           // card pixel: blue channel above this (card backs and faces
                                  // are bluish or white, felt and chip labels are not)
};

// One template of an index: what it shows, the layout it belongs to, the gray image.
struct IndexTemplate {
    std::string label; // rank or suit letter
    std::string layout;
    cv::Mat image;
};

struct ClientProfile {
    std::string name;
    std::filesystem::path dir; // empty for the built-in profile
    bool builtin = false;
    bool enlarge = true;
    std::vector<ProfileRegion> regions;
    std::vector<Placement> seats;
    std::vector<std::optional<Placement>> seat_cards; // per seat, its cards box when known
    std::vector<Placement> masks;
    ProfileThresholds thresholds;
    std::vector<IndexLayout> layouts;

    const ProfileRegion* region(std::string_view region_name) const;
    // The region's row; InputError "Unknown region: '{name}'. Available: [...]" otherwise.
    const ProfileRegion& region_or_throw(std::string_view region_name) const;
    const IndexLayout* layout(std::string_view layout_name) const;

    // Index templates of the profile (templates/ranks, templates/suits), read on first use and
    // kept; an empty folder is looked at again next time.
    std::shared_ptr<const std::vector<IndexTemplate>> rank_templates() const;
    std::shared_ptr<const std::vector<IndexTemplate>> suit_templates() const;

  private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::vector<IndexTemplate>> ranks_;
    mutable std::shared_ptr<const std::vector<IndexTemplate>> suits_;
};

// Names as the reader's messages list them: each in single quotes, separated by ", ", the whole
// in square brackets.
std::string quoted_names(const std::vector<std::string>& names);

// The built-in profile: REGIONS, SEAT_RECTS and Image2-Json/templates.
const ClientProfile& builtin_profile();

// The region of `image` cut as the profile places it (a view), empty when it has no pixels.
cv::Mat profile_region_pixels(const cv::Mat& image, const ClientProfile& profile,
                              std::string_view region_name, double scale = 1.0);

} // namespace feltwise::readers
