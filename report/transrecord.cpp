// The acceptance filter of the transaction record: see transrecord.hpp.
#include "report/transrecord.hpp"

namespace korvane {

bool accepted(const TransRecord& rec) {
    return filterrule(rec) == RULE_NONE;
}

// The tests run in a fixed order and the first failure decides the result: a record with status
// '0' that is also marked 'V' reports RULE_STATUS only.
FilterRule filterrule(const TransRecord& rec) {
    if (rec.statusflag != '1') {
        return RULE_STATUS;
    }
    if (rec.voidflag == 'V') {
        return RULE_VOID;
    }
    if (rec.trancode != '6') {
        return RULE_TRANCODE;
    }
    if (rec.tipamt[5] != '.') {
        return RULE_TIPPOINT;
    }
    return RULE_NONE;
}

const char* rulename(FilterRule rule) {
    switch (rule) {
        case RULE_STATUS:
            return "status";
        case RULE_VOID:
            return "void";
        case RULE_TRANCODE:
            return "trancode";
        case RULE_TIPPOINT:
            return "tip_point";
        // RULE_NONE and any value outside the four rules both give the empty string.
        default:
            return "";
    }
}

}  // namespace korvane
