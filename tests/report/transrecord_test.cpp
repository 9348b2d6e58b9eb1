// Tests of the transaction record: every named field at its offset and
// width, the record builder used by the report tests, and the acceptance
// filter against records built field by field and from raw bytes.
#include "report/transrecord.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "report/fields.hpp"
#include "report/record_builder.hpp"

namespace korvane {
namespace {

// Each named field with its offset and width as literal numbers, and the
// struct member that must hold it.
struct MemberCase {
    // Name as the builder's field table spells it; the layout test compares it with recordfields()
    // entry by entry, so rows must keep that table's order.
    const char* name;
    // Offset and width written out as numbers, so a struct that drifts from the record layout
    // fails instead of agreeing with itself.
    std::size_t offset;
    std::size_t width;
    // Offset and size taken from the TransRecord member itself through MEMBER.
    std::size_t member_offset;
    std::size_t member_width;
};

// Expands to two initializers, offsetof and sizeof of the named member of a value-initialized
// record, filling the last two fields of a row.
#define MEMBER(f) offsetof(TransRecord, f), sizeof(TransRecord{}.f)
const MemberCase members[] = {
    {"seqno", 0, 4, MEMBER(seqno)},           {"authtime", 4, 4, MEMBER(authtime)},
    {"statusflag", 8, 1, MEMBER(statusflag)}, {"authdate", 9, 6, MEMBER(authdate)},
    {"seqprefix", 15, 1, MEMBER(seqprefix)},  {"orderno", 20, 6, MEMBER(orderno)},
    {"voidflag", 29, 1, MEMBER(voidflag)},    {"cardno", 45, 16, MEMBER(cardno)},
    {"tipamt", 61, 8, MEMBER(tipamt)},        {"grossamt", 69, 8, MEMBER(grossamt)},
    {"trancode", 79, 1, MEMBER(trancode)},    {"authcode", 82, 6, MEMBER(authcode)},
    {"server", 90, 4, MEMBER(server)},        {"expdate", 102, 4, MEMBER(expdate)},
    {"entrymode", 107, 1, MEMBER(entrymode)}, {"refno", 117, 4, MEMBER(refno)},
};
#undef MEMBER

// Checks each row twice: the literal numbers against the struct member, and against the builder's
// table at the same index.
TEST(TransRecordLayout, EveryNamedFieldSitsAtItsOffsetAndWidth) {
    // The record is 128 bytes; the file sizes in the builder and batch tests are multiples of
    // this.
    EXPECT_EQ(sizeof(TransRecord), 128u);
    // ASSERT rather than EXPECT, so the loop never indexes recordfields() past its end.
    ASSERT_EQ(recordfields().size(), std::size(members));
    for (std::size_t i = 0; i < std::size(members); ++i) {
        const MemberCase& m = members[i];
        EXPECT_EQ(m.member_offset, m.offset) << m.name;
        EXPECT_EQ(m.member_width, m.width) << m.name;
        // The builder's own table agrees with the struct.
        EXPECT_STREQ(recordfields()[i].name, m.name);
        EXPECT_EQ(recordfields()[i].offset, m.offset) << m.name;
        EXPECT_EQ(recordfields()[i].width, m.width) << m.name;
    }
}

// Byte 8 belongs to statusflag, bytes 9 to 14 to authdate, 15 to seqprefix and 16 to 19 to the
// first gap. Each of the 128 bytes must be claimed exactly once.
TEST(TransRecordLayout, FieldsDoNotOverlapAndUnnamedGapsCompleteTheRecord) {
    // The unnamed ranges, as offset and width.
    const std::size_t gaps[][2] = {{16, 4}, {26, 3}, {30, 15}, {77, 2},  {80, 2},
                                   {88, 2}, {94, 8}, {106, 1}, {108, 9}, {121, 7}};
    // owner[i] counts how many named fields and gaps cover byte i. A 2 means an overlap; a 0 means
    // a byte nobody accounts for.
    int owner[128];
    // The local array starts indeterminate, so it is zeroed before counting.
    std::fill(std::begin(owner), std::end(owner), 0);
    for (const MemberCase& m : members) {
        for (std::size_t i = m.offset; i < m.offset + m.width; ++i) {
            ++owner[i];
        }
    }
    for (const auto& g : gaps) {
        for (std::size_t i = g[0]; i < g[0] + g[1]; ++i) {
            ++owner[i];
        }
    }
    // Walks every byte, so a gap list that misses a hole or runs past a field shows up as the byte
    // that is wrong.
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(owner[i], 1) << "byte " << i;
    }
}

// The pattern for a width-4 field is "abcd". Its letters differ from the '#' fill and from each
// other, so a shifted or reversed write is visible.
TEST(TransRecordLayout, BytesSetByNameShowInTheStructMember) {
    for (const MemberCase& m : members) {
        std::string pattern;
        for (std::size_t i = 0; i < m.width; ++i) {
            pattern += static_cast<char>('a' + i);
        }
        // Starts from all '#' so any byte the set touches outside the field shows up in the
        // concatenation check below.
        RecordBuilder b = RecordBuilder::filled('#');
        b.set(m.name, pattern);
        const std::string raw = b.raw();
        EXPECT_EQ(raw.substr(m.offset, m.width), pattern) << m.name;
        // Nothing else changed.
        EXPECT_EQ(raw.substr(0, m.offset) + raw.substr(m.offset + m.width),
                  std::string(128 - m.width, '#'))
            << m.name;
        // Compares the struct member's own bytes with the pattern, proving record() keeps the raw
        // layout byte for byte.
        const TransRecord rec = b.record();
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&rec) + m.member_offset, pattern.data(),
                              m.width),
                  0)
            << m.name;
    }
}

// number zero-pads on the left, and amount writes hundredths as nnnnn.nn. A negative amount puts
// its minus in the first digit column: -100 becomes "-0001.00". set pads text on the right with
// blanks.
TEST(RecordBuilder, WritesNumbersAmountsAndPadding) {
    RecordBuilder b;
    b.number("server", 42).amount("grossamt", 12345).amount("tipamt", -100).set("cardno", "41");
    EXPECT_EQ(b.field("server"), "0042");
    EXPECT_EQ(b.field("grossamt"), "00123.45");
    EXPECT_EQ(b.field("tipamt"), "-0001.00");
    EXPECT_EQ(b.field("cardno"), "41              ");
    const TransRecord rec = b.record();
    // parseamt reads the written field back to the same hundredths.
    EXPECT_EQ(parseamt(rec.grossamt, 8), 12345);
    EXPECT_EQ(parseamt(rec.tipamt, 8), -100);
    // These are the extreme values that still fit eight characters: 9999999 is "99999.99", and
    // -999999 is "-9999.99" after its minus.
    b.amount("grossamt", 9999999).amount("tipamt", -999999);
    EXPECT_EQ(b.field("grossamt"), "99999.99");
    EXPECT_EQ(b.field("tipamt"), "-9999.99");
}

// Each call goes one step past a limit accepted above, and each must throw invalid_argument.
TEST(RecordBuilder, RefusesWhatDoesNotFit) {
    RecordBuilder b;
    EXPECT_THROW(b.set("nosuchfield", "1"), std::invalid_argument);
    EXPECT_THROW(b.set("server", "12345"), std::invalid_argument);
    // 10000 needs five digits, one more than the width of server.
    EXPECT_THROW(b.number("server", 10000), std::invalid_argument);
    EXPECT_THROW(b.number("server", -1), std::invalid_argument);
    // One past 9999999, the largest amount shown above.
    EXPECT_THROW(b.amount("grossamt", 10000000), std::invalid_argument);
    EXPECT_THROW(b.amount("tipamt", -1000000), std::invalid_argument);
    // amount is refused on a field that is not an amount.
    EXPECT_THROW(b.amount("server", 1), std::invalid_argument);
    EXPECT_THROW(b.byte(128, 'x'), std::invalid_argument);
    // 120 + 9 = 129 runs past the 128-byte record; 120 + 8 ends exactly at its last byte and is
    // accepted on the next line.
    EXPECT_THROW(b.bytes(120, "123456789"), std::invalid_argument);
    EXPECT_NO_THROW(b.bytes(120, "12345678"));
}

// transfile writes the first record, then the others in the order given, each 128 bytes.
TEST(RecordBuilder, TransFileHoldsTheFirstRecordThenEachInOrder) {
    const TransRecord first = RecordBuilder().set("seqno", "HEAD").record();
    const TransRecord r1 = RecordBuilder().number("seqno", 1).record();
    const TransRecord r2 = RecordBuilder().number("seqno", 2).record();
    const std::string file = transfile(first, {r1, r2});
    ASSERT_EQ(file.size(), 3 * 128u);
    EXPECT_EQ(file.substr(0, 4), "HEAD");
    EXPECT_EQ(file.substr(128, 4), "0001");
    EXPECT_EQ(file.substr(256, 4), "0002");
    // With nothing after the first record the file is that one record.
    EXPECT_EQ(transfile({}).size(), 128u);
}

// ------------------------------------------------------ acceptance filter

TEST(AcceptanceFilter, AcceptsTheDefaultCharge) {
    // The builder's defaults already pass all four conditions, so each case below changes one
    // field and nothing else.
    EXPECT_TRUE(accepted(RecordBuilder().record()));
}

struct FilterCase {
    const char* field;
    std::string value;
    bool accepted;
};

TEST(AcceptanceFilter, EachConditionAloneDecides) {
    using std::string_literals::operator""s;
    // The "s" literals keep embedded NULs that a plain char pointer would cut off. Literals are
    // split after \0 and hex escapes so the following digits are not read into the escape:
    // "\xae00" would be one escape.
    const FilterCase cases[] = {
        // status must be exactly '1'
        {"statusflag", "0", false},
        {"statusflag", "2", false},
        {"statusflag", " ", false},
        {"statusflag", "l", false},
        {"statusflag", "\0"s, false},
        {"statusflag", "\xb1", false},  // '1' with the high bit set
        // only the capital V voids
        {"voidflag", "V", false},
        {"voidflag", "v", true},
        {"voidflag", "X", true},
        {"voidflag", "\0"s, true},
        {"voidflag", "\xd6", true},  // 'V' with the high bit set
        // the transaction code must be exactly '6'
        {"trancode", "5", false},
        {"trancode", "7", false},
        {"trancode", " ", false},
        {"trancode", "\0"s, false},
        {"trancode", "\xb6", false},
        // the tip amount must have its point
        {"tipamt", "00000,00", false},
        {"tipamt", "00000 00", false},
        {"tipamt", "00000000", false},
        {"tipamt",
         "00000\0"s
         "00",
         false},
        {"tipamt",
         "00000\xae"
         "00",
         false},
        {"tipamt", "     .  ", true},  // only the point is looked at
        {"tipamt", "ABCDE.FG", true},
        // the separator of the gross amount plays no part
        {"grossamt", "00012,50", true},
        {"grossamt", "00012 50", true},
        {"grossamt", "00012X50", true},
        {"grossamt",
         "00012\0"s
         "50",
         true},
        {"grossamt",
         "00012\xff"
         "50",
         true},
        {"grossamt", "00000.00", true},  // gross 0 is still accepted (the report skips it)
        // other fields play no part
        {"entrymode", "1", true},
        {"cardno", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", true},
        {"seqno", "\0\0\0\0"s, true},
    };
    // Each case starts from a fresh default record, so only the named field differs from an
    // accepted one.
    for (const FilterCase& c : cases) {
        const TransRecord rec = RecordBuilder().set(c.field, c.value).record();
        EXPECT_EQ(accepted(rec), c.accepted) << c.field << " \"" << c.value << "\"";
    }
}

TEST(AcceptanceFilter, RejectsRecordsOfOneRepeatedByte) {
    // No single fill passes: byte 8 must be '1', byte 79 '6' and byte 66 '.', and one repeated
    // byte cannot be all three.
    for (int b : {0x00, 0xFF, 0x20, int{'1'}, int{'6'}, int{'.'}, int{'V'}}) {
        EXPECT_FALSE(accepted(RecordBuilder::filled(static_cast<unsigned char>(b)).record())) << b;
    }
}

TEST(AcceptanceFilter, TheFourBytesAloneDecideWhateverTheOthersHold) {
    for (int fill = 0; fill < 256; ++fill) {
        RecordBuilder b = RecordBuilder::filled(static_cast<unsigned char>(fill));
        // Bytes 8, 29 and 79 are statusflag, voidflag and trancode. Byte 66 is the point of
        // tipamt, which starts at 61, so its point sits at 61 + 5.
        b.byte(8, '1').byte(29, 'v').byte(79, '6').byte(66, '.');
        EXPECT_TRUE(accepted(b.record())) << "fill " << fill;
        // Changing only the void byte to 'V' is enough to reject, whatever the fill holds.
        b.byte(29, 'V');
        EXPECT_FALSE(accepted(b.record())) << "fill " << fill;
    }
}

TEST(AcceptanceFilter, AgreesWithTheRawBytesOnRandomRecords) {
    // Random records where each of the four bytes is right about half the
    // time; the expected outcome is read from the raw offsets.
    std::mt19937 rng(128);
    std::uniform_int_distribution<int> byte(0, 255);
    // With p = 0.6 plus a 1 in 256 random hit, bytes 8, 79 and 66 are right about 0.60 of the
    // time. Byte 29 avoids 'V' about 0.40 of the time. That gives 0.60³ × 0.40 ≈ 0.087, or about
    // 430 accepted records expected.
    std::bernoulli_distribution coin(0.6);
    int seen_accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        unsigned char raw[128];
        for (unsigned char& x : raw) {
            x = static_cast<unsigned char>(byte(rng));
        }
        if (coin(rng))
            raw[8] = '1';
        if (coin(rng))
            raw[29] = 'V';
        if (coin(rng))
            raw[79] = '6';
        if (coin(rng))
            raw[66] = '.';
        // Left uninitialized on purpose: memcpy overwrites all 128 bytes.
        TransRecord rec;
        std::memcpy(&rec, raw, sizeof rec);
        // The expected outcome comes from the raw array offsets, not the struct members, so a
        // member at the wrong offset would disagree.
        const bool expected = raw[8] == '1' && raw[29] != 'V' && raw[79] == '6' && raw[66] == '.';
        seen_accepted += expected ? 1 : 0;
        // ASSERT stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ(accepted(rec), expected) << "round " << round;
    }
    // 50 is far below the roughly 430 accepted records expected, so the check fails only if the
    // draw barely exercises acceptance.
    EXPECT_GT(seen_accepted, 50);  // the draw exercised both outcomes
}

}  // namespace
}  // namespace korvane
