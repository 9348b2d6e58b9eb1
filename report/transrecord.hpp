// The transaction record and its acceptance filter.
//
// A transaction file is a row of 128-byte records with no separators. The
// first record (number 0, at offset 0) is skipped; record n lies at byte
// n * 128. Every field is a fixed-width run of single-byte characters without
// terminator; nothing checks that a field holds digits. Bytes not named here
// are carried along unread.
//
//   Offset  Len  Field       Content
//   ------  ---  ----------  ------------------------------------------------
//        0    4  seqno       sequence number
//        4    4  authtime    authorisation time HHMM
//        8    1  statusflag  status; the filter wants '1'
//        9    6  authdate    authorisation date, three groups of two
//       15    1  seqprefix   character in front of the sequence number
//       16    4  -
//       20    6  orderno     order number
//       26    3  -
//       29    1  voidflag    void mark; 'V' rejects the record
//       30   15  -
//       45   16  cardno      card number; its first six digits give the type
//       61    8  tipamt      tip nnnnn.nn; its '.' (offset 66) is filtered on
//       69    8  grossamt    gross nnnnn.nn; the separator is never looked at
//       77    2  -
//       79    1  trancode    transaction code; the filter wants '6'
//       80    2  -
//       82    6  authcode    authorisation code
//       88    2  -
//       90    4  server      server number
//       94    8  -
//      102    4  expdate     card expiry
//      106    1  -
//      107    1  entrymode   '1' marks a manually entered charge
//      108    9  -
//      117    4  refno       reference number
//      121    7  -
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korvane {

inline constexpr std::size_t RECORD_SIZE = 128;

struct TransRecord {
    char seqno[4];      // sequence number
    char authtime[4];   // authorisation time HHMM
    char statusflag;    // '1' for a record that takes part
    char authdate[6];   // authorisation date, three groups of two characters
    char seqprefix;     // leads the sequence number in a sort key
    char unused16[4];   // not interpreted; carried along unread
    char orderno[6];    // order number
    char unused26[3];   // not interpreted; carried along unread
    char voidflag;      // 'V' marks a voided record
    char unused30[15];  // not interpreted; carried along unread
    char cardno[16];    // card (account) number
    char tipamt[8];     // tip, nnnnn.nn
    char grossamt[8];   // gross, nnnnn.nn
    char unused77[2];   // not interpreted; carried along unread
    char trancode;      // '6' for a charge
    char unused80[2];   // not interpreted; carried along unread
    char authcode[6];   // authorisation code
    char unused88[2];   // not interpreted; carried along unread
    char server[4];     // server number
    char unused94[8];   // not interpreted; carried along unread
    char expdate[4];    // card expiry
    char unused106;     // not interpreted; carried along unread
    char entrymode;     // '1' for a manual entry
    char unused108[9];  // not interpreted; carried along unread
    char refno[4];      // reference number
    char unused121[7];  // not interpreted; carried along unread
};

// Records are read and written as raw bytes, so the struct must be plain
// bytes with no padding anywhere.
static_assert(std::is_trivially_copyable_v<TransRecord>);
static_assert(std::is_standard_layout_v<TransRecord>);
static_assert(alignof(TransRecord) == 1);
static_assert(sizeof(TransRecord) == RECORD_SIZE);
static_assert(offsetof(TransRecord, seqno) == 0);
static_assert(offsetof(TransRecord, authtime) == 4);
static_assert(offsetof(TransRecord, statusflag) == 8);
static_assert(offsetof(TransRecord, authdate) == 9);
static_assert(offsetof(TransRecord, seqprefix) == 15);
static_assert(offsetof(TransRecord, orderno) == 20);
static_assert(offsetof(TransRecord, voidflag) == 29);
static_assert(offsetof(TransRecord, cardno) == 45);
static_assert(offsetof(TransRecord, tipamt) == 61);
static_assert(offsetof(TransRecord, grossamt) == 69);
static_assert(offsetof(TransRecord, trancode) == 79);
static_assert(offsetof(TransRecord, authcode) == 82);
static_assert(offsetof(TransRecord, server) == 90);
static_assert(offsetof(TransRecord, expdate) == 102);
static_assert(offsetof(TransRecord, entrymode) == 107);
static_assert(offsetof(TransRecord, refno) == 117);

// The tests of the acceptance filter, in the order they are made; RULE_NONE
// for a record that passes them all.
enum FilterRule : std::uint8_t {
    RULE_NONE = 0,
    RULE_STATUS = 1,     // statusflag is not '1'
    RULE_VOID = 2,       // voidflag is 'V'
    RULE_TRANCODE = 3,   // trancode is not '6'
    RULE_TIPPOINT = 4,   // offset 66, the point of tipamt, is not '.'
};
inline constexpr int FILTER_RULES = 4;

// The acceptance filter: statusflag '1', voidflag not 'V' (a lower-case 'v'
// passes), trancode '6' and '.' at offset 66 (the point of tipamt), each an
// exact comparison of one byte, tested in that order. Every other byte,
// the separator of grossamt included, plays no part. No side effect.
bool accepted(const TransRecord& rec);

// The first test of the filter that the record fails, RULE_NONE when it is
// accepted.
FilterRule filterrule(const TransRecord& rec);

// The name of a rule as the run's summary gives it ("status", "void",
// "trancode", "tip_point"); "" for RULE_NONE.
const char* rulename(FilterRule rule);

}  // namespace korvane
