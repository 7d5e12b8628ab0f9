#pragma once
// The profile file of a client profile: the grammar of profile.json and its reading into a
// ClientProfile. The file is outside input (written by people and by calibrate_client), so it is
// read through the bounded JSON reader and every member is checked before use; a fault names the
// member ("Bad profile: regions[0].slots[1]: ...").
//
// profile.json (every member but "regions" optional):
//   {"name": "...", "client": "...", "enlarge": false, "card_model": "slots",
//    "regions": [{"name": "hero_cards", <place>, "slots": [<place>, ...]}, ...],
//    "seats": [<place> with optional "cards": <place>, ...], "masks": [<place>, ...],
//    "thresholds": {"bright_level": 180, "lit_seat_ratio": 0.03, "face_level": 200,
//                   "face_share": 0.5, "rank_accept": 0.8, "suit_accept": 0.8, "slack": 2,
//                   "held_share": 0.5, "held_blue": 90},
//    "layouts": [{"name": "default", "rank": [x1, y1, x2, y2], "suit": [x1, y1, x2, y2]}]}
//   <place> is {"x1": .., "y1": .., "x2": .., "y2": ..} (fractions) or
//   {"anchor": [fx, fy] or "centre" | "top" | "bottom" | "left" | "right" | "top-left" | ...,
//    "offset": [dx, dy], "size": [w, h]} (pixels). Layout boxes are fractions of a card slot.
//   A seat's "cards" box lies inside the place where the client draws that seat's two cards
//   (face down or up); the seat is in the hand while they show (see count_in_hand).

#include "Image2-Json/client_profile.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace feltwise::readers {

// Parses a profile.json text; `dir` is the folder its templates are found in. Throws InputError
// naming the member at fault.
std::shared_ptr<ClientProfile> parse_profile(const std::string& json_text,
                                             const std::filesystem::path& dir);

// Reads and parses `dir`/profile.json afresh. NotFoundError "Profile not found: {dir}" when the
// folder holds no readable profile.json.
std::shared_ptr<ClientProfile> read_profile_file(const std::filesystem::path& dir);

} // namespace feltwise::readers
