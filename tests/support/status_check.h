// Status comparisons that print names: a failure reads
// "fltLoad(&request) is ERR_FILE_FORMAT (-9), expected ERR_PAGE_RANGE (-310)".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pcxflt::test {

// "ERR_PAGE_RANGE (-310)"; values that are no status read "host result (7)".
[[nodiscard]] std::string StatusText(int32_t status);

// Predicate formatter behind EXPECT_STATUS / ASSERT_STATUS.
[[nodiscard]] ::testing::AssertionResult StatusEq(const char* actualText, const char* expectedText,
                                                  int32_t actual, int32_t expected);

}  // namespace pcxflt::test

#define EXPECT_STATUS(actual, expected) \
    EXPECT_PRED_FORMAT2(::pcxflt::test::StatusEq, actual, expected)
#define ASSERT_STATUS(actual, expected) \
    ASSERT_PRED_FORMAT2(::pcxflt::test::StatusEq, actual, expected)
