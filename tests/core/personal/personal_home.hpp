#pragma once

#include <cstdint>

#include "model/date.hpp"
#include "support/fixture_home.hpp"

namespace brimvale::test {

// The fixture home with a fixed current date.
class PersonalHome : public FixtureHome {
  protected:
    static constexpr Date kNow{1'700'000'000};
    static constexpr std::int64_t kDay = 86'400;
};

}  // namespace brimvale::test
