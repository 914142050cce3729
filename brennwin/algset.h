// Membership of a value in a short list of codes (algorithm numbers and the like).
#pragma once

#include <algorithm>
#include <initializer_list>

namespace brenn {

inline bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace brenn
