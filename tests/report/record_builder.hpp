// Transaction records built field by field, for tests.
//
// A RecordBuilder holds the 128 bytes of one transaction record. It starts
// as an ordinary accepted charge (status '1', no void mark, transaction code
// '6', a tip with its point, a VISA card number, every unnamed byte blank)
// and any named field can then be set by its name, as text or as a number or
// amount in the record's own fixed-width forms. Raw bytes at any offset can
// be set too, for records the named fields cannot express.
//
// The field table here states every offset and width as literal numbers, on
// purpose apart from the TransRecord struct, so tests can check one against
// the other. Every setter throws std::invalid_argument for an unknown name
// or a value that does not fit, so a mistake in a test fails loudly rather
// than building a different record.
//
// transfile gives the bytes of a whole transaction file: a first record,
// which the program skips, followed by the transactions in order; tests
// write it with writefile of common/files.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/transrecord.hpp"

namespace korvane {

// One named field of the transaction record.
struct RecordField {
    const char* name;    // field name as in TransRecord
    std::size_t offset;  // first byte within the 128-byte record
    std::size_t width;   // number of bytes
};

// Every named field of the record, in offset order.
std::span<const RecordField> recordfields();

// The named field; throws std::invalid_argument for an unknown name.
const RecordField& recordfield(std::string_view name);

class RecordBuilder {
  public:
    // An accepted charge with realistic contents (see the .cpp for values).
    RecordBuilder();

    // A record of 128 copies of one byte, with no default fields.
    static RecordBuilder filled(unsigned char byte);

    // Sets a field to text, left-aligned and padded with blanks on the right;
    // text longer than the field throws.
    RecordBuilder& set(std::string_view name, std::string_view text);

    // Sets a field to a non-negative integer, zero-filled on the left to the
    // field's width; a value with too many digits or below 0 throws.
    RecordBuilder& number(std::string_view name, std::int64_t value);

    // Sets an eight-character amount field (tipamt, grossamt) to cents in
    // the form nnnnn.nn, or -nnnn.nn for a negative value; a value outside
    // -999999 to 9999999 throws.
    RecordBuilder& amount(std::string_view name, std::int32_t cents);

    // Sets raw bytes at an offset; bytes beyond the record throw.
    RecordBuilder& byte(std::size_t offset, unsigned char value);
    RecordBuilder& bytes(std::size_t offset, std::string_view data);

    // The record as the struct, as its 128 raw bytes, and one field's bytes.
    TransRecord record() const;
    std::string raw() const;
    std::string field(std::string_view name) const;

  private:
    std::array<char, RECORD_SIZE> data_;  // the record's bytes
};

// The bytes of a transaction file: first (never read as a transaction),
// then each record of records in order.
std::string transfile(const TransRecord& first, const std::vector<TransRecord>& records);

// The same with a default record as the first one.
std::string transfile(const std::vector<TransRecord>& records);

}  // namespace korvane
