// Failures the test host sees go to the running GoogleTest test.
#include <gtest/gtest.h>

#include "test_host_state.h"

namespace pcxflt::test {

bool ReportToRunningTest(const std::string& message) {
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return false;
    ADD_FAILURE() << message;
    return true;
}

}  // namespace pcxflt::test
