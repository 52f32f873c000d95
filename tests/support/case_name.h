// Names TEST_P cases after their table row: any parameter type with a
// `name` member (letters, digits and underscores only, as GoogleTest needs).
//
//   INSTANTIATE_TEST_SUITE_P(Load, BadHeader, ::testing::ValuesIn(kCases), CaseName());
//
// A test file that also wants failure messages to show the row's name
// instead of a hex dump brings the printer in: using pcxflt::test::operator<<;
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pcxflt::test {

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return std::string(row.param.name);
    }
};

template <typename Row>
requires requires(const Row& row) {
    row.name;
}
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

}  // namespace pcxflt::test
