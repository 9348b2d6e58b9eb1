// The acceptance filter of the transaction record: see transrecord.hpp.
#include "report/transrecord.hpp"

namespace korvane {

bool accepted(const TransRecord& rec) {
    return rec.statusflag == '1' && rec.voidflag != 'V' && rec.trancode == '6' &&
           rec.tipamt[5] == '.';
}

}  // namespace korvane
