/*
 * Builds the text and the assertion result behind the status checks, so that a failed comparison
 * shows both values by name and number next to the tested expression.
 */
#include "status_check.h"

#include "common/status.h"

namespace pcxflt::test {

std::string StatusText(int32_t status) {
    return std::string(status_name(status)) + " (" + std::to_string(status) + ")";
}

::testing::AssertionResult StatusEq(const char* actualText, const char* /*expectedText*/,
                                    int32_t actual, int32_t expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actualText << " is " << StatusText(actual) << ", expected " << StatusText(expected);
}

}  // namespace pcxflt::test
