// The two layouts of the settlement report: where each line kind puts its
// fields.
//
// A report is written whole in one layout. The 80-column layout is the
// report's own; a batch whose figures do not all fit its fields, or whose
// figures would run together in it, is written in the 132-column layout
// instead (settlement.cpp decides which before the first line). Both have
// the same lines in the same order with the same labels; the 132-column
// one gives every amount 13 characters (14 for gross - tips, which can
// reach -3604369344.66), every count 5 and a tip percentage 16, keeps at
// least two blanks between any two fields, and ends the gross column at
// the same position on every line kind. Its widest line, the detail line,
// is 101 characters, 102 as printed with its leading blank.
//
// Positions count from 0 in the line buffer; the printed line has one blank
// before them. An amount or count field is given as its first position and
// its width; text fields by their first position (their length is the
// record field's, or the label's). A tip percentage stands right-aligned in
// its field, followed by a blank and '%'; the line ends there.
//
// Labels that the two layouts share stand at the same positions in both:
// "Subtotal: " at 0 and the group part at 11; the card name at 2; the
// closing labels at 0. The date and time of a detail line are "dd-dd-dd"
// and "hh:mm" from their first positions.
#pragma once

#include <cstdint>

namespace korvane {

// An amount, count or percentage field: its first position and its width.
struct Field {
    std::uint8_t pos;
    std::uint8_t width;
};

struct ReportLayout {
    std::int16_t columns;  // the layout's name: 80 or 132
    std::uint8_t width;    // characters of the line buffer
    const char* headings;  // the column-heading line, without its leading blank
    std::uint8_t dashes;   // hyphens of the line above the totals
    Field percent;         // the tip percentage of subtotal, totals and with-tips lines

    struct {
        std::uint8_t refno, orderno, date, time;
        Field gross, tip;
        std::uint8_t server, cardno, expdate, authcode, code;
    } detail;
    struct {
        std::uint8_t key;  // the group part
        Field gross, tips, count;
    } subtotal;
    struct {
        Field count, gross, tips;
    } totals;
    struct {
        Field gross, tips, count;
    } card;
    struct {
        Field gross, tips, net;
    } settlement, withtips;  // "Total Batch Settlement:", "CC Charges with    Tips:"
    Field notipsgross;       // "CC Charges with NO Tips:"
    Field manualcount;       // "CC Charges Manual Entry:", zero-filled
};

inline constexpr std::uint8_t SUBTOTAL_KEY_POS = 11;
inline constexpr std::uint8_t CARD_NAME_POS = 2;

inline constexpr ReportLayout LAYOUT_80 = {
    80,
    80,
    "Rf # Order    Date   Time   $-Gross $-Tips Serv Account number   Exp   Auth #",
    55,
    {55, 8},
    {0, 5, 12, 21, {27, 8}, {36, 6}, 43, 48, 65, 71, 78},
    {SUBTOTAL_KEY_POS, {27, 8}, {35, 8}, {50, 4}},
    {{0, 4}, {27, 8}, {35, 8}},
    {{27, 8}, {36, 7}, {47, 4}},
    {{27, 8}, {36, 8}, {47, 8}},
    {{27, 8}, {36, 8}, {47, 8}},
    {27, 8},
    {31, 4},
};

inline constexpr ReportLayout LAYOUT_132 = {
    132,
    101,
    "Rf #  Order     Date    Time         $-Gross         $-Tips  Serv  Account number    Exp"
    "   Auth #",
    77,
    {77, 16},
    {0, 6, 14, 24, {31, 13}, {46, 13}, 61, 67, 85, 91, 99},
    {SUBTOTAL_KEY_POS, {31, 13}, {46, 13}, {61, 5}},
    {{0, 5}, {31, 13}, {46, 13}},
    {{31, 13}, {46, 13}, {61, 5}},
    {{31, 13}, {46, 13}, {61, 14}},
    {{31, 13}, {46, 13}, {61, 14}},
    {31, 13},
    {39, 5},
};

// Characters of the widest line buffer of the two layouts.
inline constexpr std::uint8_t LAYOUT_WIDTH_MAX = 101;

}  // namespace korvane
