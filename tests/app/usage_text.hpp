// What the usage dialog prints when it has no terminal: the caption, then
// every visible static text of the usage template, one line each.
#pragma once

namespace korvane {

inline const char* const USAGE_TEXT =
    "Korvane32\n"
    "Command Line Format:\n"
    "KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]\n"
    " Sort Fields: n =\n"
    "0 = NONE\n"
    "1 = SEQ NUMBER\n"
    "2 = DAT/TIME\n"
    "3 = SEVER NUMBER\n"
    "4 = CREDIT CARD NUMBER\n"
    "5 = CREDIT CARD TYPE\n";

}  // namespace korvane
