// For tests that check the order of lamp writes: every fill-colour write,
// in order, while a LampWrites is alive.
#pragma once

#include "discs.h"

#include <utility>
#include <vector>

class LampWrites {
public:
    using Write = std::pair<int, tk::Colour>;

    LampWrites()
    {
        seen().clear();
        tk::ObserveDiscWrites(record);
    }
    ~LampWrites() { tk::ObserveDiscWrites(nullptr); }
    LampWrites(const LampWrites&) = delete;
    LampWrites& operator=(const LampWrites&) = delete;

    const std::vector<Write>& all() const { return seen(); }

private:
    static std::vector<Write>& seen()
    {
        static std::vector<Write> writes;
        return writes;
    }
    static void record(const tk::Form&, int index, tk::Colour colour)
    {
        seen().emplace_back(index, colour);
    }
};
