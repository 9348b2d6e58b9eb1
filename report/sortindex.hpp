// Sort keys and the sort index of a batch run.
//
// A sort key is 32 bytes, blank-filled, without terminator, compared as
// unsigned bytes. It holds the part of the primary sort field taken from the
// record, directly followed by the part of the secondary sort field and by
// the record number in six zero-filled digits:
//
//   Field  Part                                   Bytes of the record   Length
//   -----  -------------------------------------  --------------------  ------
//   0      none                                   -                          0
//   1      seqprefix, then seqno                  15, 0-3                    5
//   2      authdate, then authtime                9-14, 4-7                 10
//   3      server                                 90-93                      4
//   4      cardno                                 45-60                     16
//   5      card code of cardno (two blanks when   45-50                      2
//          no range matches)
//
// Every field value outside 0 to 5 (negative ones too) is taken as 1, here
// and in the report's tables. The two parts together never take more than 26
// bytes: when they would (card number twice), the secondary part is cut to
// 26 - primary length bytes, so the record number always ends at byte 31 at
// the latest. Keys that agree in both parts are thus ordered by record
// number, that is in file order.
//
// crindex (declared in batch.hpp) reads the transaction file once and adds
// the key of every accepted record to a fresh "qindex.xxx"; nextrec walks the
// keys in order and reads each record back by its number. A run holds an
// exclusive lock on its current directory from before crindex deletes
// "qindex.xxx" until endindex, so runs that share a directory take turns.
#pragma once

#include <cstdint>

#include "report/batch.hpp"

namespace korvane {

inline constexpr std::uint16_t KEY_PARTS_MAX = 26;  // key bytes the two parts may take
inline constexpr std::uint16_t KEY_RECNO_LEN = 6;   // digits of the record number in a key
inline constexpr std::uint16_t KEY_PART_MAX = 16;   // longest part of one field (card number)

// The sort field code that a value stands for: the value itself for 0 to 5,
// SORT_SEQNO for every other value.
std::int16_t sortfieldcode(std::int16_t field);

// Length of the key part of a sort field: 0, 5, 10, 4, 16 or 2 by code.
std::uint16_t keypartlen(std::int16_t field);

// Writes the key part of field for rec into part (at least KEY_PART_MAX
// bytes) and returns its length. No terminator is written.
std::uint16_t keypart(std::int16_t field, const TransRecord& rec, char* part);

// Composes the KEY_SIZE-byte sort key of record number recno (1 to 32767)
// into key: both parts, cut as above, then the record number.
void composekey(const TransRecord& rec, std::int16_t primary, std::int16_t secondary,
                std::uint16_t recno, char* key);

// Number of transaction records (after the first) in a file of size bytes:
// a final piece shorter than a record counts as one. 0 for a file of at most
// one record.
std::int64_t recordcount(std::int64_t size);

// The size hint given to mkindex for a file of records transactions.
std::uint16_t indexsizehint(std::int64_t records);

// Why the last operation of the key index failed, as the last line of a
// message: the system's reason when a block transfer failed, else what
// ixerror tells (no free node, a damaged file).
const char* indexproblem();

}  // namespace korvane
