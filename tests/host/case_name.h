// Table rows of TEST_P cases are named by their `name` field: in test
// names, and in failure messages instead of a hex dump of the row.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pcxhost_test {

struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// Brought into each test's namespace with `using`, so GoogleTest finds it.
template <typename Row>
requires requires(const Row& row) {
    row.name;
}
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

}  // namespace pcxhost_test
