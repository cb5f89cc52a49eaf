#include "common/bcd.h"

#include <gtest/gtest.h>

TEST(Bcd, IncrementCarriesAndWraps) {
    struct Case { uint8_t in; uint8_t out; };
    const Case cases[] = {
        {0x00, 0x01}, {0x08, 0x09}, {0x09, 0x10}, {0x19, 0x20}, {0x59, 0x60}, {0x73, 0x74},
        {0x74, 0x75}, {0x89, 0x90}, {0x98, 0x99}, {0x99, 0x00},
        {0x9A, 0x00}, {0x0F, 0x10}, {0xFF, 0x00},  // not BCD: plain byte arithmetic
    };
    for (const auto& c : cases) EXPECT_EQ(IncrementBCD(c.in), c.out) << std::hex << int(c.in);

    // Counting from 0 visits exactly the hundred BCD values in order.
    uint8_t v = 0;
    for (int n = 1; n < 100; ++n) {
        v = IncrementBCD(v);
        ASSERT_EQ(v, ((n / 10) << 4) | (n % 10));
    }
    EXPECT_EQ(IncrementBCD(v), 0x00);
}
