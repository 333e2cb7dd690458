// Names for the cases of parameterised tests, made from the description that
// each case of a table carries as its member what, so that a failing case is
// named where Google Test reports it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// The words of what joined by underscores: "lowcut just below" becomes
// lowcut_just_below.
inline std::string casename(const std::string& what) {
    std::string name;
    for (char c : what)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for a table of such cases.
struct ByWhat {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return casename(info.param.what);
    }
};
