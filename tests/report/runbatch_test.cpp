// The options of a batch run: which tokens are examined, what "-SP", "-SS"
// and "-HIST" do, and how a value token becomes a sort field.
#include "report/runbatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/batch.hpp"
#include "report/notes.hpp"

namespace korvane {
namespace {

// The three results checked for each token list; the defaulted operator== compares them field by
// field, so a case can write its expectation as {primary, secondary, hist}.
struct Options {
    std::int16_t primary;
    std::int16_t secondary;
    // The value readoptions returns; the cases expect 1 when -HIST was examined as an option and 0
    // otherwise.
    std::int16_t hist;
    bool operator==(const Options&) const = default;
};

// googletest finds PrintTo beside the type, so a failed EXPECT_EQ prints the three numbers by name
// instead of the struct's raw bytes.
void PrintTo(const Options& o, std::ostream* os) {
    *os << "{primary " << o.primary << ", secondary " << o.secondary << ", hist " << o.hist << "}";
}

// Runs readoptions on tokens 1..n (entry 0 of the vector is not a token).
Options read(const std::vector<std::string>& tokens) {
    // argv holds pointers into these copies, so copies must outlive the call and must not grow
    // after the loop, since moving short strings would leave the pointers behind.
    std::vector<std::string> copies = tokens;
    // Entry 0 is null in place of a program name, so the tokens sit at argv[1] to argv[n].
    std::vector<char*> argv{nullptr};
    for (std::string& t : copies) {
        argv.push_back(t.data());
    }
    // A null after the last token ends argv, as a real argument vector is ended.
    argv.push_back(nullptr);
    resetbatch();
    // Seeding both fields with 4 shows that readoptions writes them itself: a case without -SP
    // expects primary 0, which holds only if the 4 is overwritten.
    primaryfield = 4;  // leftovers of an earlier run must not count
    secondaryfield = 4;
    // The count passed is n, the number of tokens, not n + 1; with it the cases show that token n
    // is never examined as an option, only read as the value of an option before it.
    const std::int16_t hist = readoptions(static_cast<std::int32_t>(tokens.size()), argv.data());
    return Options{primaryfield, secondaryfield, hist};
}

TEST(ReadOptions, WhichTokensAreExaminedAndWhatTheyDo) {
    struct Case {
        const char* what;
        std::vector<std::string> tokens;
        Options expect;
    };
    // Tokens 1 and 2 fill places never read as options. Worked: for -SP, -HIST, 1 the primary is 0
    // because -HIST is no number, then -HIST at token 4 is examined and sets hist 1, while 1, the
    // last token, is never examined. An out-of-range value becomes field 1: 65543 keeps its low
    // bits 7, which is over 5.
    const Case cases[] = {
        {"token 3 is examined and ignored, the last never", {"t.dat", "o.txt", "x", "y"}, {0, 0, 0}},
        {"-SP takes the last token as its value", {"t.dat", "o.txt", "-SP", "2"}, {2, 0, 0}},
        {"-SS likewise", {"t.dat", "o.txt", "-SS", "5"}, {0, 5, 0}},
        {"-HIST as the last token is not seen", {"t.dat", "o.txt", "-SP", "2", "-HIST"}, {2, 0, 0}},
        {"-HIST found, the token after it never examined", {"t.dat", "o.txt", "-HIST", "x"}, {0, 0, 1}},
        {"-SP as the last token is never examined", {"t.dat", "o.txt", "x", "-SP"}, {0, 0, 0}},
        {"-SP takes -HIST as its value 0, then -HIST is examined",
         {"t.dat", "o.txt", "-SP", "-HIST", "1"},
         {0, 0, 1}},
        {"options after -HIST are never examined",
         {"t.dat", "o.txt", "-SP", "3", "-HIST", "-SS", "4", "x"},
         {3, 0, 1}},
        {"the later of two -SP wins", {"t.dat", "o.txt", "-SP", "3", "-SP", "5", "x"}, {5, 0, 0}},
        {"a value token is examined as an option next",
         {"t.dat", "o.txt", "-SP", "-SS", "3"},
         {0, 3, 0}},
        {"both fields, secondary first", {"t.dat", "o.txt", "-SS", "4", "-SP", "2"}, {2, 4, 0}},
        {"-SS whose value is the last token -SP", {"t.dat", "o.txt", "-SS", "-SP"}, {0, 0, 0}},
        {"lower-case -sp is not an option", {"t.dat", "o.txt", "-sp", "2"}, {0, 0, 0}},
        {"mixed-case -Ss is not an option", {"t.dat", "o.txt", "-Ss", "2", "x"}, {0, 0, 0}},
        {"lower-case -hist is not an option", {"t.dat", "o.txt", "-hist", "x"}, {0, 0, 0}},
        {"an option is compared as a whole token", {"t.dat", "o.txt", "-SP3", "-HISTX", "x"}, {0, 0, 0}},
        {"tokens 1 and 2 are never options", {"-HIST", "-SP", "x", "y"}, {0, 0, 0}},
        {"65536 + 3 keeps its low 16 bits", {"t.dat", "o.txt", "-SP", "65539", "x"}, {3, 0, 0}},
        {"-1 is taken as field 1", {"t.dat", "o.txt", "-SP", "-1", "x"}, {1, 0, 0}},
        {"6 and 99 are taken as field 1", {"t.dat", "o.txt", "-SP", "6", "-SS", "99", "x"}, {1, 1, 0}},
        {"65536 + 7 is 7, taken as 1", {"t.dat", "o.txt", "-SS", "65543", "x"}, {0, 1, 0}},
        {"a value with a tail gives the number in front", {"t.dat", "o.txt", "-SP", "2x", "x"}, {2, 0, 0}},
        {"a value that is no number gives 0", {"t.dat", "o.txt", "-SP", "abc", "-SS", "3"}, {0, 3, 0}},
        {"0 is a field of its own", {"t.dat", "o.txt", "-SP", "0", "x"}, {0, 0, 0}},
    };
    // SCOPED_TRACE adds the case's text to any failure below, since all cases share one EXPECT_EQ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.tokens), c.expect);
    }
}

// The notes readoptions gathers for the tokens, in order.
std::vector<std::string> notesof(const std::vector<std::string>& tokens) {
    // The fields read returns are dropped; only the notes this run gathered are wanted, read back
    // by index from 0 to notecount() - 1.
    read(tokens);
    std::vector<std::string> notes;
    for (std::int32_t i = 0; i < notecount(); ++i) {
        notes.emplace_back(notetext(i));
    }
    return notes;
}

// The two fixed tails of the notes, one for an unknown option and one for an option in the last
// place; each case joins them to the token they concern.
TEST(ReadOptions, NotesWhatTheTokensMayNotHaveMeant) {
    const std::string unknown = " is not an option and was passed over (the options are -SP n, "
                                "-SS n and -HIST)";
    const std::string last = " is the last argument, which is never read as an option: add any "
                             "word after it";
    struct Case {
        const char* what;
        std::vector<std::string> tokens;
        std::vector<std::string> notes;
    };
    // A value note names the option, its token and the field used in its place: 65539 keeps its
    // low 16 bits, 3, the server number; 2x reads as 2 yet is noted as no number, since the whole
    // token is not one. The first -SP 9 goes unnoted because the later -SP 4 replaces it.
    const Case cases[] = {
        {"plain options and filler words", {"t.dat", "o.txt", "-SP", "3", "-SS", "05", "x"}, {}},
        {"a sign and leading zeros are a number", {"t.dat", "o.txt", "-SP", "+4", "-SS", "-0", "x"},
         {}},
        {"the histogram's own idiom", {"t.dat", "o.txt", "-HIST", "x"}, {}},
        {"tokens 1 and 2 are never options", {"-x", "-HIST", "x", "y"}, {}},
        {"-HIST as the last token", {"t.dat", "o.txt", "-SP", "3", "-HIST"}, {"-HIST" + last}},
        {"-SP as the last token", {"t.dat", "o.txt", "x", "-SP"}, {"-SP" + last}},
        {"-SS as the last token, the value of -SP",
         {"t.dat", "o.txt", "-SP", "-SS"},
         {"-SS" + last, "-SP -SS is not a number: field 0 (none) is used"}},
        {"the last token is not an option: no note", {"t.dat", "o.txt", "x", "-sp"}, {}},
        {"options in another case or with a tail",
         {"t.dat", "o.txt", "-sp", "3", "-SP3", "-hist", "x"},
         {"-sp" + unknown, "-SP3" + unknown, "-hist" + unknown}},
        {"a lone dash", {"t.dat", "o.txt", "-", "x"}, {"-" + unknown}},
        {"a negative value is a value, not an option",
         {"t.dat", "o.txt", "-SP", "-5", "x"},
         {"-SP -5 is not a sort field (0 to 5): field 1 (seq number) is used"}},
        {"-1 as the value of -SS", {"t.dat", "o.txt", "-SS", "-1", "x"},
         {"-SS -1 is not a sort field (0 to 5): field 1 (seq number) is used"}},
        {"a number whose low 16 bits are a field",
         {"t.dat", "o.txt", "-SS", "65539", "x"},
         {"-SS 65539 is not a sort field (0 to 5): field 3 (server number) is used"}},
        {"6 and no number", {"t.dat", "o.txt", "-SP", "6", "-SS", "abc", "x"},
         {"-SP 6 is not a sort field (0 to 5): field 1 (seq number) is used",
          "-SS abc is not a number: field 0 (none) is used"}},
        {"a value with a tail", {"t.dat", "o.txt", "-SP", "2x", "y"},
         {"-SP 2x is not a number: field 2 (date/time) is used"}},
        {"only the value in effect counts", {"t.dat", "o.txt", "-SP", "9", "-SP", "4", "x"}, {}},
        {"the later value is the one noted", {"t.dat", "o.txt", "-SP", "4", "-SP", "9", "x"},
         {"-SP 9 is not a sort field (0 to 5): field 1 (seq number) is used"}},
        {"an option taken as a value is still an option",
         {"t.dat", "o.txt", "-SP", "-SS", "3"},
         {"-SP -SS is not a number: field 0 (none) is used"}},
        {"an unknown option taken as a value is only a value",
         {"t.dat", "o.txt", "-SS", "-sp", "y"},
         {"-SS -sp is not a number: field 0 (none) is used"}},
        // The histogram sorts by fields of its own: values and the last
        // token are not its business; tokens before -HIST still are.
        {"sort values before -HIST", {"t.dat", "o.txt", "-SP", "abc", "-HIST", "x"}, {}},
        {"-SP takes -HIST, then -HIST is examined", {"t.dat", "o.txt", "-SP", "-HIST", "1"}, {}},
        {"an unknown option before -HIST", {"t.dat", "o.txt", "-hist", "-HIST", "-SP"},
         {"-hist" + unknown}},
        {"tokens after -HIST are never examined", {"t.dat", "o.txt", "-HIST", "-sp", "-x", "y"},
         {}},
    };
    // The notes are compared as a whole vector, so their order and their count both matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notesof(c.tokens), c.notes);
    }
}

// Token 23 is -SS and token 24, the last, is its value; secondary 5 shows that a value is still
// read in the twenty-fourth place.
TEST(ReadOptions, ReadsUpToTheTwentyFourthToken) {
    std::vector<std::string> tokens{"t.dat", "o.txt"};
    // i counts token numbers 3 to 22, twenty fillers after t.dat and o.txt.
    for (int i = 3; i <= 22; ++i) {
        tokens.push_back("x");
    }
    tokens.push_back("-SS");
    tokens.push_back("5");  // token 24
    ASSERT_EQ(tokens.size(), 24u);
    EXPECT_EQ(read(tokens), (Options{0, 5, 0}));
}

// optionvalue reads a decimal number from the front of the token and keeps its low 16 bits as a
// signed value: 65535 is 0xFFFF, read back as -1, and 32768 is 0x8000, read back as -32768.
TEST(OptionValue, ReadsLikeAtoiCutToSixteenBits) {
    struct Case {
        const char* token;
        std::int16_t value;
    };
    const Case cases[] = {
        {"3", 3},
        {"0", 0},
        {"65539", 3},        // 65536 + 3
        {"-1", -1},
        {"65535", -1},       // low 16 bits as a signed value
        {"32767", 32767},
        {"32768", -32768},
        {"-65536", 0},
        {"2x", 2},
        {"x2", 0},
        {"", 0},
        {"-", 0},
        {" \t4", 4},         // leading white space skipped
        {"+4", 4},
        {"0x10", 0},         // decimal only
        {"007", 7},
        {"2147483647", -1},  // 0x7FFFFFFF
        {"4294967299", -1},  // beyond 32 bits: saturates at 0x7FFFFFFF, not wrapped to 3
        {"-99999999999", 0},  // saturates at -0x80000000, whose low 16 bits are 0
    };
    // The token is quoted in the trace, so an empty token or one made of blanks still shows in the
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.token + "\"");
        EXPECT_EQ(optionvalue(c.token), c.value);
    }
}

}  // namespace
}  // namespace korvane
