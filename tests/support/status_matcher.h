// A GoogleMock matcher for statuses: EXPECT_THAT(fltSave(&request),
// StatusIs(ERR_FILE_WRITE)) fails with "Expected: is ERR_FILE_WRITE (-5)
// Actual: 1, which is STATUS_OK (1)". Needs gmock; status_check.h does not.
#pragma once

#include <gmock/gmock.h>

#include "status_check.h"

namespace pcxflt::test {

MATCHER_P(StatusIs, expected,
          std::string(negation ? "isn't " : "is ") + StatusText(static_cast<int32_t>(expected))) {
    *result_listener << "which is " << StatusText(static_cast<int32_t>(arg));
    return static_cast<int32_t>(arg) == static_cast<int32_t>(expected);
}

}  // namespace pcxflt::test
