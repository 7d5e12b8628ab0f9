#include "platform/base64.hpp"

#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace feltwise {
namespace {

// The test vectors of RFC 4648, section 10.
const std::vector<std::pair<std::string, std::string>> RFC_VECTORS = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const auto& [plain, encoded] : RFC_VECTORS) {
        EXPECT_EQ(base64_encode(plain), encoded) << plain;
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsEveryByte) {
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    std::string all;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int b = 0; b < 256; ++b) {
            all += static_cast<char>(b);
        }
    }
    const std::string encoded = base64_encode(all);
    EXPECT_EQ(encoded.size(), (all.size() + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64_decode(encoded), all);
    for (size_t cut = 1; cut <= 3; ++cut) {
        const std::string part = all.substr(0, all.size() - cut);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
    }
}

TEST(Base64, RefusesMalformedText) {
    for (const std::string bad :
         {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zg==Zm9v", "Zm=v", "Zh==", "Zm9=", "Zm8*"}) {
        EXPECT_THROW(base64_decode(bad), InputError) << bad;
    }
}

} // namespace
} // namespace feltwise
