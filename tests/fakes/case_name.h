#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ravolin::test {

// Names a table row's test after the row's `name` field.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

} // namespace ravolin::test
