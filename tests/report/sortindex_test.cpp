// Sort keys, the index build and sorted retrieval.
#include "report/sortindex.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "btree/btree.hpp"
#include "common/files.hpp"
#include "common/unprivileged.hpp"
#include "report/batch.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::readexisting;
using testsupport::exists;
using testsupport::writefile;

// Composes the key for one record into a buffer of exactly KEY_SIZE bytes and returns all of it,
// trailing blanks included, so each expectation compares the whole key and not only a prefix.
std::string key(const TransRecord& rec, std::int16_t primary, std::int16_t secondary,
                std::uint16_t recno) {
    char buf[KEY_SIZE];
    composekey(rec, primary, secondary, recno, buf);
    return std::string(buf, KEY_SIZE);
}

// Right-fills with blanks to KEY_SIZE, the form a key takes when its parts are shorter than the
// key; callers pass at most KEY_SIZE characters, since the fill length comes from an unsigned
// subtraction.
std::string padded(const std::string& s) {
    return s + std::string(KEY_SIZE - s.size(), ' ');
}

// A record with distinct, recognisable bytes in every key field.
RecordBuilder keyrecord() {
    // Every key field gets characters that occur in no other field, so a part written at the wrong
    // offset or taken from the wrong field shows up in the comparison.
    RecordBuilder b;
    b.set("seqprefix", "A").set("seqno", "0815").set("authdate", "240305").set("authtime", "1432");
    b.set("server", "0042").set("cardno", "3400001234567890");
    return b;
}

// ---- Key composition --------------------------------------------------------

TEST(SortKey, EachFieldTakesItsPartFollowedByTheRecordNumber) {
    const TransRecord rec = keyrecord().record();
    struct Case {
        std::int16_t field;
        const char* part;
    };
    // The part each field code contributes: 0 adds nothing, 1 is prefix plus sequence number (5
    // characters), 2 is date plus time (10), 3 the server (4), 4 the card number (16) and 5 a
    // two-letter card type taken from the card number, here AX for a card starting 34.
    const Case cases[] = {
        {0, ""}, {1, "A0815"}, {2, "2403051432"}, {3, "0042"}, {4, "3400001234567890"}, {5, "AX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The part lands first whether its field is primary or secondary, because the other
        // position is code 0 and adds no bytes; record number 9 follows as 000009.
        EXPECT_EQ(key(rec, c.field, 0, 9), padded(std::string(c.part) + "000009"));
        EXPECT_EQ(key(rec, 0, c.field, 9), padded(std::string(c.part) + "000009"));
        // keypartlen must agree with the bytes composekey writes, for example 16 for the card
        // number.
        EXPECT_EQ(keypartlen(c.field), std::strlen(c.part));
    }
}

TEST(SortKey, ExamplesOfServerWithSequenceAndOfCardType) {
    const TransRecord a = keyrecord().record();
    // Server part 0042, then sequence part A0815, then record 12 as 000012: 15 characters,
    // blank-filled to the key size.
    EXPECT_EQ(key(a, 3, 1, 12), padded("0042A0815000012"));
    const TransRecord v = RecordBuilder().set("cardno", "4000001111111111").record();
    // A card starting with 4 yields the type VI, followed directly by record 7.
    EXPECT_EQ(key(v, 5, 0, 7), padded("VI000007"));
}

TEST(SortKey, UnclassifiedCardGivesTwoBlanks) {
    const TransRecord rec = RecordBuilder().set("cardno", "5600001111111111").record();
    // Two blanks for the card type, then the builder's default server 0007, then record 1; blanks
    // sort before any letter, which the sorting cases below rely on.
    EXPECT_EQ(key(rec, 5, 3, 1), padded("  0007000001"));
}

TEST(SortKey, ValuesOutsideTheFieldCodesComposeTheSequenceNumber) {
    const TransRecord rec = keyrecord().record();
    // The key with the sequence part in both positions, the reference that out-of-range codes must
    // reproduce.
    const std::string asone = key(rec, 1, 1, 3);
    // Values just past the last code, a negative value and both ends of the int16 range must each
    // map to SORT_SEQNO.
    for (std::int16_t f : {6, 99, -1, -32768, 32767}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(sortfieldcode(f), SORT_SEQNO);
        EXPECT_EQ(key(rec, f, f, 3), asone);
        EXPECT_EQ(key(rec, f, 0, 3), key(rec, 1, 0, 3));
        EXPECT_EQ(keypartlen(f), 5u);
    }
    for (std::int16_t f = 0; f <= 5; ++f) {
        EXPECT_EQ(sortfieldcode(f), f);
    }
}

TEST(SortKey, EqualPrimaryAndSecondaryHoldThePartTwice) {
    const TransRecord rec = keyrecord().record();
    // A repeated field is written twice in full when both copies fit: 4 + 4 + 6 = 14 characters
    // for the server, 10 + 10 + 6 = 26 for date and time.
    EXPECT_EQ(key(rec, 3, 3, 5), padded("00420042000005"));
    EXPECT_EQ(key(rec, 2, 2, 5), padded("24030514322403051432000005"));
}

TEST(SortKey, CardNumberWithDateFillsTheKeyExactly) {
    const TransRecord rec = keyrecord().record();
    // 16 card digits, 10 date-time characters and 6 record digits make exactly 32 characters, so
    // there is no blank fill and the order of the two parts is the only difference.
    EXPECT_EQ(key(rec, 4, 2, 321),
              "3400001234567890"
              "2403051432"
              "000321");
    EXPECT_EQ(key(rec, 2, 4, 321),
              "2403051432"
              "3400001234567890"
              "000321");
}

TEST(SortKey, CardNumberTwiceCutsTheSecondaryPartAndNeverWritesPastTheKey) {
    const TransRecord rec = keyrecord().record();
    // Sixteen sentinel bytes past the key catch any write beyond KEY_SIZE.
    char buf[KEY_SIZE + 16];
    std::memset(buf, '#', sizeof buf);
    // Two full card numbers plus the record number would need 16 + 16 + 6 = 38 bytes; the
    // secondary copy is cut to its first 10 digits so record 32767 still fits in the last six as
    // 032767.
    composekey(rec, 4, 4, 32767, buf);
    EXPECT_EQ(std::string(buf, KEY_SIZE),
              "3400001234567890"
              "3400001234"
              "032767");
    EXPECT_EQ(std::string(buf + KEY_SIZE, 16), std::string(16, '#'));
}

TEST(SortKey, RecordNumberIsSixZeroFilledDigits) {
    const TransRecord rec = keyrecord().record();
    // Record numbers are zero-filled to six digits, from 000001 up to the largest count, 32767.
    EXPECT_EQ(key(rec, 0, 0, 1), padded("000001"));
    EXPECT_EQ(key(rec, 0, 0, 32767), padded("032767"));
}

TEST(SortIndexLimits, RecordCountCountsAShortFinalPiece) {
    // The first 128 bytes are the header, and bytes after them start a record even when fewer than
    // 128 remain: 129 gives 1, 257 gives ceil(129 / 128) = 2, and 128 * 32768 + 1 gives 32768, one
    // more than a build accepts.
    EXPECT_EQ(recordcount(0), 0);
    EXPECT_EQ(recordcount(1), 0);
    EXPECT_EQ(recordcount(128), 0);
    EXPECT_EQ(recordcount(129), 1);
    EXPECT_EQ(recordcount(256), 1);
    EXPECT_EQ(recordcount(257), 2);
    EXPECT_EQ(recordcount(128 * 32768), 32767);
    EXPECT_EQ(recordcount(128 * 32768 + 1), 32768);
}

TEST(SortIndexLimits, SizeHintIsAtLeast4000AndGrowsWithHalfTheRecords) {
    // The hint is the larger of 4000 and records / 2 + 16 in integer arithmetic: 7968 gives
    // exactly 4000, 7970 gives 4001, 32767 gives 16383 + 16 = 16399.
    EXPECT_EQ(indexsizehint(0), 4000);
    EXPECT_EQ(indexsizehint(7968), 4000);
    EXPECT_EQ(indexsizehint(7970), 4001);
    EXPECT_EQ(indexsizehint(8200), 4116);
    EXPECT_EQ(indexsizehint(32767), 16399);
}

// ---- Build and retrieval ---------------------------------------------------

class SortIndexTest : public ReportDirTest {};

// Collects the four bytes at offset 117 of each record, where the builder puts the reference
// number, into a space-separated list that shows the fetched order at a glance.
std::string refnos(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records) {
        out += r.substr(117, 4) + " ";
    }
    return out;
}

TEST_F(SortIndexTest, WithoutSortFieldsRecordsComeBackInFileOrder) {
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 20; ++i) {
        // Sequence number and server vary against file order, so any sorting by them would reorder
        // the output and fail the comparison.
        recs.push_back(RecordBuilder()
                           .number("refno", i)
                           .number("seqno", 21 - i)
                           .number("server", i % 3)
                           .record());
    }
    writefile("t.dat", transfile(recs));
    std::vector<std::string> keys;
    // Sort codes 0 and 0 give keys made of the record number alone.
    const auto got = fetchall("t.dat", 0, 0, &keys);
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        // Each fetched record must be byte-identical to the one written, and its key the six-digit
        // record number counted from 1.
        EXPECT_EQ(got[i], std::string(reinterpret_cast<const char*>(&recs[i]), RECORD_SIZE));
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06d", i + 1);
        EXPECT_EQ(keys[i], padded(digits));
    }
}

TEST_F(SortIndexTest, RecordNumbersCountRejectedRecords) {
    const TransRecord wanted = RecordBuilder().set("refno", "0003").record();
    // The first record is rejected by its status flag and the second by its void flag, yet both
    // still take a record number, so the wanted record is number 3.
    std::vector<TransRecord> recs = {
        RecordBuilder().set("statusflag", "0").record(),
        RecordBuilder().set("voidflag", "V").record(),
        wanted,
    };
    // The first record of the file would pass the filter; it is never used.
    const std::string file = transfile(RecordBuilder().set("refno", "9999").record(), recs);
    writefile("t.dat", file);
    std::vector<std::string> keys;
    const auto got = fetchall("t.dat", 0, 0, &keys);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(keys[0], padded("000003"));
    // The header fills the first 128 bytes, so record 3 begins at 3 * 128 = 384.
    EXPECT_EQ(got[0], file.substr(3 * 128, 128));
}

TEST_F(SortIndexTest, EmptyAndHeaderOnlyFilesBuildAnEmptyIndex) {
    // An empty file, a 100-byte file shorter than the header and a header with no records all
    // count zero records.
    for (const std::string& content :
         {std::string(), std::string(100, 'x'), transfile(std::vector<TransRecord>{})}) {
        writefile("t.dat", content);
        // Clears the state the previous iteration left, so each content starts a fresh build.
        resetbatch();
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(crindex("t.dat"), 1);
        // Filling recbuf with '#' shows whether nextrec writes to it when it has nothing to
        // return.
        std::memset(&recbuf, '#', sizeof recbuf);
        EXPECT_EQ(nextrec(), 0);
        // An empty index ends normally, not as a fetch failure, and prints nothing.
        EXPECT_FALSE(fetchfailed);
        EXPECT_EQ(reinterpret_cast<const char*>(&recbuf)[0], '#');  // untouched
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // Ends the build before the next iteration rewrites t.dat.
        closeall();
    }
}

// Records whose key fields are shuffled; each case sorts by one field or a
// pair and expects the reference numbers in that order.
TEST_F(SortIndexTest, SortsByEachFieldAndByPairs) {
    struct Row {
        const char* refno;
        const char* prefix;
        const char* seqno;
        const char* date;
        const char* time;
        const char* server;
        const char* card;
    };
    // Each field orders the rows differently and some parts tie: sequence A0003 twice, time 0815
    // three times, servers 0010 and 0030 twice each, type VI twice.
    const Row rows[] = {
        {"0001", "B", "0002", "240306", "0900", "0030", "5100000000000001"},  // MC
        {"0002", "A", "0009", "240305", "2330", "0010", "4000000000000002"},  // VI
        {"0003", "B", "0001", "240305", "0815", "0030", "3400000000000003"},  // AX
        {"0004", "A", "0003", "240306", "0815", "0020", "4000000000000001"},  // VI
        {"0005", "A", "0003", "240305", "0815", "0010", "6500000000000000"},  // none
    };
    std::vector<TransRecord> recs;
    for (const Row& r : rows) {
        recs.push_back(RecordBuilder()
                           .set("refno", r.refno)
                           .set("seqprefix", r.prefix)
                           .set("seqno", r.seqno)
                           .set("authdate", r.date)
                           .set("authtime", r.time)
                           .set("server", r.server)
                           .set("cardno", r.card)
                           .record());
    }
    writefile("t.dat", transfile(recs));
    struct Case {
        std::int16_t primary;
        std::int16_t secondary;
        const char* order;
    };
    // Ties fall to the record number at the key's end, so equal parts keep file order; in 3/2
    // server 0010 is split by date and time, 0005 (0815) before 0002 (2330), and in -1/2 the two
    // A0003 records by date, 0005 on the fifth before 0004 on the sixth.
    const Case cases[] = {
        {1, 0, "0004 0005 0002 0003 0001 "},  // A0003 twice: file order
        {2, 0, "0003 0005 0002 0004 0001 "},
        {3, 0, "0002 0005 0004 0001 0003 "},
        {4, 0, "0003 0004 0002 0001 0005 "},
        {5, 0, "0005 0003 0001 0002 0004 "},  // blanks, AX, MC, VI (file order)
        {3, 2, "0005 0002 0004 0003 0001 "},
        {5, 4, "0005 0003 0001 0004 0002 "},
        {3, 3, "0002 0005 0004 0001 0003 "},
        {7, 0, "0004 0005 0002 0003 0001 "},  // taken as 1
        {-1, 2, "0005 0004 0002 0003 0001 "},
        {4, 4, "0003 0004 0002 0001 0005 "},
    };
    for (const Case& c : cases) {
        // The trace names the pair, since all cases share one loop.
        SCOPED_TRACE(testing::Message() << c.primary << "/" << c.secondary);
        EXPECT_EQ(refnos(fetchall("t.dat", c.primary, c.secondary)), c.order);
    }
}

TEST_F(SortIndexTest, CardNumberTwiceKeepsTheOrderOfTheFullCardNumber) {
    // The cards agree in their first ten digits, so only the primary part
    // tells them apart; the cut secondary part must not disturb that.
    const char* cards[] = {"4000000000999999", "4000000000000001", "4000000000500000",
                           "4000000000000001"};
    std::vector<TransRecord> recs;
    int ref = 1;
    for (const char* c : cards) {
        recs.push_back(RecordBuilder().set("cardno", c).number("refno", ref++).record());
    }
    writefile("t.dat", transfile(recs));
    std::vector<std::string> keys;
    // The cut secondary part is the same ten digits for every card, so order rests on the full
    // primary card and then the record number: ...0000000001 twice (records 2 and 4), then
    // ...0000500000, then ...0000999999.
    EXPECT_EQ(refnos(fetchall("t.dat", 4, 4, &keys)), "0002 0004 0003 0001 ");
    // Record 2's key: its full card, the first ten digits of the same card, then 000002.
    EXPECT_EQ(keys[0],
              "4000000000000001"
              "4000000000"
              "000002");
}

// Every length of a final piece: it counts as a record, and the bytes of the
// record buffer behind it are blanks when it is judged and when it is
// fetched, never bytes of the record read before it.
TEST_F(SortIndexTest, ShortFinalPieceOfEveryLengthIsReadWithBlanksBehindIt) {
    // A record of 'Z' bytes whose filtered fields are set so it passes, as the single fetched
    // record for a rejected piece shows; server 0009 sorts after the piece's server.
    const TransRecord full = RecordBuilder::filled('Z')
                                 .set("statusflag", "1")
                                 .set("trancode", "6")
                                 .set("voidflag", " ")
                                 .amount("tipamt", 100)
                                 .amount("grossamt", 2000)
                                 .set("server", "0009")
                                 .record();
    // Default record with server 0001; its leading len bytes become the final piece.
    const std::string piecesource = RecordBuilder().set("server", "0001").raw();
    // Every length from 1 to RECORD_SIZE - 1, so the cut falls at every offset of every field.
    for (std::size_t len = 1; len < RECORD_SIZE; ++len) {
        SCOPED_TRACE(len);
        std::string file = transfile({full});
        file += piecesource.substr(0, len);
        writefile("t.dat", file);
        // What the record buffer must hold for the piece: its bytes, then blanks to the full
        // record size.
        const std::string blanked =
            piecesource.substr(0, len) + std::string(RECORD_SIZE - len, ' ');
        TransRecord expect;
        std::memcpy(&expect, blanked.data(), RECORD_SIZE);
        // accepted judges the blanked copy directly: with 80 bytes or more it passes, with fewer
        // it does not.
        const bool passes = accepted(expect);
        EXPECT_EQ(passes, len >= 80);
        // File order and server order, so the blank fill is checked both without and after
        // sorting.
        for (std::int16_t primary : {0, 3}) {
            std::vector<std::string> keys;
            const auto got = fetchall("t.dat", primary, 0, &keys);
            ASSERT_EQ(got.size(), passes ? 2u : 1u);
            if (!passes) {
                continue;
            }
            // Sorted by server the piece comes first (0001, or blanks when
            // the piece ends before the server field); in file order second.
            const std::size_t at = primary == 3 ? 0 : 1;
            EXPECT_EQ(got[at], blanked);
            // The piece is record number 2, after the full record; its key must equal one built
            // from the blanked bytes.
            EXPECT_EQ(keys[at], key(expect, primary, 0, 2));
        }
    }
}

// The report prints the records as the build read, filtered and indexed
// them: a file cut short and overwritten after the build changes nothing
// that nextrec gives.
TEST_F(SortIndexTest, FetchedRecordsAreThoseTheBuildReadWhateverTheFileBecomes) {
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 4; ++i) {
        recs.push_back(RecordBuilder().number("refno", i).record());
    }
    const std::string original = transfile(recs);
    writefile("t.dat", original);
    // The index is built from the four records before the file changes.
    ASSERT_EQ(crindex("t.dat"), 1);
    std::vector<TransRecord> others;
    for (int i = 1; i <= 2; ++i) {
        others.push_back(RecordBuilder().number("refno", 90 + i).record());
    }
    // After the rewrite only two records remain, so records 3 and 4 no longer exist in the file
    // and 1 and 2 carry references 91 and 92.
    writefile("t.dat", transfile(others));  // records 3 and 4 are gone, 1 and 2 changed
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // All four original records still come back, each compared with its bytes in the original
        // file past the 128-byte header.
        ASSERT_EQ(nextrec(), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&recbuf), RECORD_SIZE),
                  original.substr(static_cast<std::size_t>(i) * RECORD_SIZE, RECORD_SIZE));
    }
    // After the fourth, nextrec reports the end without a fetch failure.
    EXPECT_EQ(nextrec(), 0);
    EXPECT_FALSE(fetchfailed);
}

TEST_F(SortIndexTest, MissingTransactionFileLeavesTheIndexFileAlone) {
    writefile("qindex.xxx", "not an index");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crindex("missing.dat"), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Four lines: the function, the reason, the path and the system's text for the missing file.
    EXPECT_EQ(err, "ERROR in crindex()\nCannot Open File\nmissing.dat\nNo such file or directory\n");
    // The existing index file survives the failed open.
    EXPECT_EQ(readexisting("qindex.xxx"), "not an index");
}

// A size is enough: the refusal comes before any record is read.
TEST_F(SortIndexTest, MoreThan32767RecordsAreRefusedBeforeTheIndexIsTouched) {
    // With the header each size counts more than 32767 records: 32768, 32768 with a one-byte last
    // piece, and 39999; truncate extends an empty file, so nothing but the size is there to
    // refuse.
    for (off_t size : {off_t{128} * 32769, off_t{128} * 32768 + 1, off_t{128} * 40000}) {
        SCOPED_TRACE(size);
        writefile("big.dat", "");
        ASSERT_EQ(::truncate("big.dat", size), 0);
        writefile("qindex.xxx", "earlier index");
        resetbatch();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(crindex("big.dat"), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR in crindex()"), std::string::npos) << err;
        EXPECT_NE(err.find("32767"), std::string::npos) << err;
        EXPECT_NE(err.find("big.dat"), std::string::npos) << err;
        // The earlier index is left as it was.
        EXPECT_EQ(readexisting("qindex.xxx"), "earlier index");
        closeall();
    }
}

TEST_F(SortIndexTest, Exactly32767RecordsAreAllIndexed) {
    // 32767 charges that all pass the filter, in reverse sequence order.
    std::string file = transfile(std::vector<TransRecord>{});
    RecordBuilder b;
    for (int i = 1; i <= 32767; ++i) {
        // The builder is reused, so each record differs only in sequence: records 1 to 2767 get
        // prefix B and sequence 2766 down to 0, the rest prefix A and sequence 9999 down through
        // wraps to 0, mostly against key order.
        b.number("seqno", (32767 - i) % 10000).set("seqprefix", i <= 2767 ? "B" : "A");
        file += b.raw();
    }
    writefile("t.dat", file);
    // The sort field is set through the global primaryfield before crindex, without fetchall.
    primaryfield = SORT_SEQNO;
    ASSERT_EQ(crindex("t.dat"), 1);
    std::int32_t count = 0;
    std::string last;
    bool ordered = true;
    while (nextrec() != 0) {
        const std::string k(curkey, KEY_SIZE);
        // Record numbers make every key unique, so keys must rise strictly; the empty initial last
        // is below any key.
        ordered = ordered && k > last;
        last = k;
        ++count;
    }
    EXPECT_FALSE(fetchfailed);
    EXPECT_EQ(count, 32767);
    EXPECT_TRUE(ordered);
    // B is the largest prefix and its largest sequence, 2766, belongs to record 1, so the last key
    // starts B2766000001.
    EXPECT_EQ(last.substr(0, 11), "B2766000001");
}

TEST_F(SortIndexTest, MoreThan7968RecordsGetALargerIndexAndAreAllIndexed) {
    std::string file = transfile(std::vector<TransRecord>{});
    RecordBuilder b;
    for (int i = 1; i <= 8200; ++i) {
        // Since 37 and 1000 share no factor, servers cycle through all 1000 values every 1000
        // records, so equal servers are spread over the file and ties fall to the record number.
        b.number("server", (i * 37) % 1000);
        file += b.raw();
    }
    writefile("t.dat", file);
    std::vector<std::string> keys;
    const auto got = fetchall("t.dat", 3, 0, &keys);
    EXPECT_EQ(got.size(), 8200u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // No two keys are equal.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    // Size hint 8200 / 2 + 16 = 4116: three bitmap blocks.
    const std::string ix = readexisting("qindex.xxx");
    ASSERT_GE(ix.size(), 256u);
    // Bytes 6 and 7 hold the bitmap-block count, low byte first, as in the standard layout checked
    // below.
    EXPECT_EQ(ix[6], 3);
    EXPECT_EQ(ix[7], 0);
}

// An index that cannot be written (its file may not pass a size limit
// here, as on a full disk) fails when it is closed, which is when its nodes
// go to the file: the message names the index file and the disk's reason,
// and the half-written index is removed. A limit that is not a multiple of
// a block gives the same reason: the write that reaches it is continued
// until the system refuses the rest.
TEST_F(SortIndexTest, IndexThatCannotBeWrittenFailsWithTheReasonAndIsRemoved) {
    std::string file = transfile(std::vector<TransRecord>{});
    RecordBuilder b;
    for (int i = 1; i <= 3000; ++i) {
        file += b.number("refno", i % 10000).raw();
    }
    writefile("t.dat", file);
    for (const long limit : {16384L, 100000L}) {
        SCOPED_TRACE(limit);
        // Each limit runs in a child, so the size limit and the ignored signal never reach the
        // test process.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's stderr goes to a file the parent reads once the child has ended.
            const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ is ignored, so a write past the limit fails with EFBIG, File too large,
            // instead of ending the child; soft and hard limit are the same.
            const struct rlimit rl { static_cast<rlim_t>(limit), static_cast<rlim_t>(limit) };
            ::setrlimit(RLIMIT_FSIZE, &rl);
            resetbatch();
            const std::int16_t built = crindex("t.dat");
            // The build itself must succeed, and finishing the index must fail and clear
            // indexhandle; _exit ends the child without running the exit handlers or flushing the
            // stdio buffers it copied from the parent.
            const std::int16_t finished = finishindex();
            ::_exit(built == 1 && finished == 0 && indexhandle == nullptr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed writes of the index passed";
        const std::string err = readexisting("stderr.txt");
        // The full path of the index, index error code 6, then the system's text for EFBIG.
        EXPECT_EQ(err, "ERROR in crindex()\nCannot Write Index File\n" + dir() +
                           "/qindex.xxx\n(index error 6)\nFile too large\n");
        EXPECT_FALSE(exists("qindex.xxx"));
    }
}

TEST_F(SortIndexTest, SmallFileKeepsTheStandardIndexLayout) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    ASSERT_EQ(crindex("t.dat"), 1);
    // Closing writes the index, so its bytes are read only afterwards.
    closeall();
    const std::string ix = readexisting("qindex.xxx");
    ASSERT_GE(ix.size(), 1024u);
    // root 7, key length 32, 7 keys per node, 2 bitmap blocks, closed.
    EXPECT_EQ(ix.substr(0, 10), std::string("\x07\x00\x20\x00\x07\x00\x02\x00\x00\x00", 10));
}

TEST_F(SortIndexTest, IndexFileThatCannotBeCreatedStopsTheBuild) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    // A directory in the index's place makes creating the index file fail.
    ASSERT_EQ(::mkdir("qindex.xxx", 0700), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crindex("t.dat"), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind at position 0 checks that the message starts with the header line.
    EXPECT_EQ(err.rfind("ERROR in crindex()\n", 0), 0u) << err;
    EXPECT_NE(err.find(dir() + "/qindex.xxx"), std::string::npos) << err;
    // No index handle is left open.
    EXPECT_EQ(indexhandle, nullptr);
}

// Only a regular file can be read back by seeking: anything else is refused
// before the index is touched, and a FIFO does not block the open.
TEST_F(SortIndexTest, FileThatIsNotRegularIsRefusedBeforeTheIndexIsTouched) {
    writefile("qindex.xxx", "old index");
    ASSERT_EQ(::mkdir("dir.dat", 0700), 0);
    ASSERT_EQ(::mkfifo("fifo.dat", 0600), 0);
    // A directory, a FIFO with no writer and a character device, each readable in some way but
    // none a regular file.
    for (const char* path : {"dir.dat", "fifo.dat", "/dev/zero"}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(crindex(path), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("ERROR in crindex()\nCannot Open File\n") + path +
                            "\nnot a regular file\n");
        EXPECT_EQ(indexhandle, nullptr);
        // The old index is unchanged after every refusal.
        EXPECT_EQ(readexisting("qindex.xxx"), "old index");
        closeall();
    }
}

// The build runs in a child as a user whom the directory's permission bits
// bind ("nobody" when the suite runs as root).
TEST_F(SortIndexTest, ReadOnlyCurrentDirectoryStopsTheBuild) {
    const testsupport::TestUser user = testsupport::unprivileged();
    writefile("t.dat", transfile({RecordBuilder().record()}));
    testsupport::handover(dir(), user);
    // A directory whose parents the user cannot search skips the test instead of failing it.
    if (!testsupport::reachable(dir(), user)) {
        GTEST_SKIP() << "user " << user.uid << " cannot reach " << dir() << " (see TMPDIR)";
    }
    // 0500 keeps read and search but removes write, so no file can be created in the current
    // directory.
    ASSERT_EQ(::chmod(".", 0500), 0);
    const testsupport::ChildRun r = testsupport::runas(user, [] {
        const std::int16_t built = crindex("t.dat");
        return built == 0 && indexhandle == nullptr ? 0 : 1;
    });
    ::chmod(".", 0700);
    // Permissions were restored before any check, so the directory is writable again whichever way
    // the checks go.
    EXPECT_EQ(r.status, 0) << "the build did not stop";
    EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(dir() + "/qindex.xxx"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nPermission denied\n"), std::string::npos) << r.err;
    // No partial index is left behind.
    EXPECT_FALSE(exists("qindex.xxx"));
}

// A second user of the directory waits for the lock before it touches
// "qindex.xxx", and goes on once the lock is released.
TEST_F(SortIndexTest, BuildWaitsForTheLockOfTheDirectory) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    writefile("qindex.xxx", "held by another run");
    const int lock = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    // The parent holds the exclusive lock on the directory, as another run would.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(lock);
        // The child starts a fresh build that must wait on the lock, then fetch its one record.
        resetbatch();
        const std::int16_t built = crindex("t.dat");
        std::int32_t fetched = 0;
        while (nextrec() != 0) {
            ++fetched;
        }
        closeall();
        ::_exit(built == 1 && fetched == 1 ? 0 : 1);
    }
    ::usleep(300000);
    int status = 0;
    // After 0.3 s the child must still be running; WNOHANG returns 0 for a child that has not
    // ended.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the build did not wait";
    // While it waits, the index file is untouched.
    EXPECT_EQ(readexisting("qindex.xxx"), "held by another run");
    // Releasing the lock lets the waiting build go on.
    ASSERT_EQ(::flock(lock, LOCK_UN), 0);
    ::close(lock);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child has written its own index over the file.
    EXPECT_NE(readexisting("qindex.xxx"), "held by another run");
}

TEST_F(SortIndexTest, EndIndexReleasesTheLock) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    ASSERT_EQ(crindex("t.dat"), 1);
    const int other = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    // LOCK_NB fails at once while the build holds the lock, instead of waiting.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);  // held by the build
    closeall();
    // closeall closes the transaction file and marks transfd as -1.
    EXPECT_EQ(transfd, -1);
    // With the build ended the lock can be taken again at once.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

}  // namespace
}  // namespace korvane
