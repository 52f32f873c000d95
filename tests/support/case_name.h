// Names TEST_P cases after their table row: any parameter type with a
// `name` member (letters, digits and underscores only, as GoogleTest needs).
//
//   INSTANTIATE_TEST_SUITE_P(Load, BadHeader, ::testing::ValuesIn(kCases), CaseName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace pcxflt::test {

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return std::string(row.param.name);
    }
};

}  // namespace pcxflt::test
