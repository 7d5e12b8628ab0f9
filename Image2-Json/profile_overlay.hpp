#pragma once
// The overlay a person checks a client profile by: its places drawn over a screenshot of the
// client (calibrate_client --overlay).

#include "Image2-Json/client_profile.hpp"

#include <opencv2/core.hpp>

namespace feltwise::readers {

// Draws the profile's regions, slots, seats and masks over a copy of `image`: masks in red,
// seats in white with their number and their cards box in yellow, regions in their colour with
// the name where it covers no card slot, and in each slot the rank and suit index boxes of every
// layout (the first in red, the others in magenta).
cv::Mat draw_profile_overlay(const cv::Mat& image, const ClientProfile& profile);

} // namespace feltwise::readers
