// Image files of every format the readers take (PNG, JPEG, WebP, GIF, BMP), decoded as the
// vision path and the local reader decode them.
#include "Image2-Json/image_prep.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace readers = feltwise::readers;
    try {
        const cv::Mat image =
            readers::decode_image_bytes(feltwise::fuzz::text_of(data, size), "fuzz-input");
        if (image.empty() || image.cols > readers::MAX_IMAGE_SIDE ||
            image.rows > readers::MAX_IMAGE_SIDE || image.channels() > 4) {
            std::abort();
        }
    } catch (const feltwise::Error&) {
    }
    return 0;
}
