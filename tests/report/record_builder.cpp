// Transaction records built field by field: see record_builder.hpp.
#include "report/record_builder.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvane {
namespace {

// Each entry gives a field's name, its byte offset and its width in the record. The offsets ascend
// and no two fields overlap. Bytes between fields, such as 16–19 and 26–28, keep whatever fill the
// record was given.
constexpr RecordField fieldtable[] = {
    {"seqno", 0, 4},      {"authtime", 4, 4},  {"statusflag", 8, 1},  {"authdate", 9, 6},
    {"seqprefix", 15, 1}, {"orderno", 20, 6},  {"voidflag", 29, 1},   {"cardno", 45, 16},
    {"tipamt", 61, 8},    {"grossamt", 69, 8}, {"trancode", 79, 1},   {"authcode", 82, 6},
    {"server", 90, 4},    {"expdate", 102, 4}, {"entrymode", 107, 1}, {"refno", 117, 4},
};

std::string describe(std::string_view what, std::string_view name) {
    return std::string(what) + " '" + std::string(name) + "'";
}

}  // namespace

std::span<const RecordField> recordfields() {
    return fieldtable;
}

// The lookup is a linear search by exact name, and an unknown name throws invalid_argument.
const RecordField& recordfield(std::string_view name) {
    for (const RecordField& f : fieldtable) {
        if (name == f.name) {
            return f;
        }
    }
    throw std::invalid_argument(describe("no record field", name));
}

RecordBuilder::RecordBuilder() {
    // The record is filled with spaces before the defaults are set, so every gap between fields
    // starts as a blank.
    data_.fill(' ');
    set("seqno", "0001");
    set("authtime", "1230");
    set("statusflag", "1");
    set("authdate", "250314");
    set("seqprefix", "0");
    set("orderno", "000001");
    set("voidflag", " ");
    set("cardno", "4111111111111111");
    amount("tipamt", 0);
    // The default gross of 1250 cents is written as "00012.50".
    amount("grossamt", 1250);
    set("trancode", "6");
    set("authcode", "123456");
    set("server", "0007");
    set("expdate", "1227");
    set("entrymode", "0");
    set("refno", "0001");
}

RecordBuilder RecordBuilder::filled(unsigned char byte) {
    RecordBuilder b;
    // This fill overwrites the whole record, the default fields included, so every byte starts as
    // the given byte.
    b.data_.fill(static_cast<char>(byte));
    return b;
}

// The text is placed at the field's start and the rest of the field is blanked. Text longer than
// the field throws before anything is written.
RecordBuilder& RecordBuilder::set(std::string_view name, std::string_view text) {
    const RecordField& f = recordfield(name);
    if (text.size() > f.width) {
        throw std::invalid_argument(describe("text too long for", name));
    }
    std::memset(data_.data() + f.offset, ' ', f.width);
    std::memcpy(data_.data() + f.offset, text.data(), text.size());
    return *this;
}

// The number is zero-padded on the left to the field width, so 42 in orderno (width 6) becomes
// "000042".
RecordBuilder& RecordBuilder::number(std::string_view name, std::int64_t value) {
    const RecordField& f = recordfield(name);
    if (value < 0) {
        throw std::invalid_argument(describe("negative number for", name));
    }
    std::string digits = std::to_string(value);
    if (digits.size() > f.width) {
        throw std::invalid_argument(describe("number too wide for", name));
    }
    return set(name, std::string(f.width - digits.size(), '0') + digits);
}

RecordBuilder& RecordBuilder::amount(std::string_view name, std::int32_t cents) {
    const RecordField& f = recordfield(name);
    if (f.width != 8) {
        throw std::invalid_argument(describe("not an amount field", name));
    }
    // This range keeps the text within 8 characters and also makes negating the value below
    // overflow-free. At the limits, 9999999 becomes "99999.99" and -999999 becomes "-9999.99". A
    // small negative such as -5 is written as "-0000.05".
    if (cents < -999999 || cents > 9999999) {
        throw std::invalid_argument(describe("amount out of range for", name));
    }
    char text[16];
    const std::int32_t magnitude = cents < 0 ? -cents : cents;
    if (cents < 0) {
        std::snprintf(text, sizeof text, "-%04d.%02d", static_cast<int>(magnitude / 100),
                      static_cast<int>(magnitude % 100));
    } else {
        std::snprintf(text, sizeof text, "%05d.%02d", static_cast<int>(magnitude / 100),
                      static_cast<int>(magnitude % 100));
    }
    return set(name, text);
}

RecordBuilder& RecordBuilder::byte(std::size_t offset, unsigned char value) {
    if (offset >= RECORD_SIZE) {
        throw std::invalid_argument("byte offset beyond the record");
    }
    data_[offset] = static_cast<char>(value);
    return *this;
}

RecordBuilder& RecordBuilder::bytes(std::size_t offset, std::string_view data) {
    // The offset is checked first so that the subtraction cannot wrap. An empty string at offset
    // RECORD_SIZE is accepted.
    if (offset > RECORD_SIZE || data.size() > RECORD_SIZE - offset) {
        throw std::invalid_argument("bytes beyond the record");
    }
    std::memcpy(data_.data() + offset, data.data(), data.size());
    return *this;
}

TransRecord RecordBuilder::record() const {
    TransRecord rec;
    std::memcpy(&rec, data_.data(), RECORD_SIZE);
    return rec;
}

std::string RecordBuilder::raw() const {
    return std::string(data_.data(), data_.size());
}

std::string RecordBuilder::field(std::string_view name) const {
    const RecordField& f = recordfield(name);
    return std::string(data_.data() + f.offset, f.width);
}

// The result is the raw bytes of first followed by each record in order, (1 + records.size()) ×
// RECORD_SIZE bytes in all.
std::string transfile(const TransRecord& first, const std::vector<TransRecord>& records) {
    std::string out(reinterpret_cast<const char*>(&first), RECORD_SIZE);
    for (const TransRecord& rec : records) {
        out.append(reinterpret_cast<const char*>(&rec), RECORD_SIZE);
    }
    return out;
}

// A default-built record is put ahead of the given records.
std::string transfile(const std::vector<TransRecord>& records) {
    return transfile(RecordBuilder().record(), records);
}

}  // namespace korvane
