// Fuzz target: the key index over arbitrary key sequences and searches,
// checked against a model.
//
// Each input makes a fresh index file in a private temporary directory
// (made once per process) with a key length and a size hint from the input,
// opens it and runs a sequence of operations decoded from the input:
// addkey (single keys and runs of consecutive keys, tags 0, 0xFF or any),
// findkey in every mode including invalid ones (each FIND_NEXT after a
// peeknext, whose hint it must bear out), firstkey, and closing and
// reopening the file. The model is a std::map of the entries the index must
// hold (the all-zero sentinel included, which addkey always refuses) and
// the position a walk stands on. Every result, returned key, number and tag
// and ixerror is compared with the model; a key buffer's bytes behind the
// key length must never change. After closeindex the file is checked with
// the independent invariant checker of the key index tests and its leaf
// entries compared with the model; the file is then reopened, walked and
// searched through, and closed again, which must leave it byte for byte as
// it was.
//
// The only failure an index of this size can meet by itself is "no free
// node" (the size hint sets the number of node slots): an addkey that fails
// with ixerror 4 is accepted when every bitmap bit is set. A failure after a
// split has changed the tree leaves the handle refusing every later addkey
// with the same code; from then on the model is no longer compared (the
// file need not hold its invariants), but every operation must still work
// without fault and every later addkey must fail with that code.
//
// An operation can also overwrite bytes of the closed file and reopen it;
// that file may hold anything, so again only the absence of faults, hangs
// and leaks is checked.
//
// An operation can also inject faults through the module's I/O seam (the
// key index tests' IoFaults): failed or short reads or writes of a block,
// of every write, or a failed allocation at the next open. From then on
// only what must hold whatever the disk does is checked: no operation
// crashes, reads or writes out of bounds or hangs, and after closeindex,
// whatever its result, nothing is left allocated or open.
//
// With bit 5 of the first byte set, the file keeps an image of its blocks
// in memory (keepimage); with bit 6 set as well, the image also keeps the
// writes until closeindex writes them in large runs, as the batch run's
// index does. Every check above holds all the same, since the image changes
// no result and no byte of the closed file; the injected faults then also
// fail those final writes (a fault for a block fails the run that carries
// it), which closeindex must report without leaving anything allocated or
// open.
//
// Input layout:
//   byte 0     key length: 1 + byte % 32, bit 5 (0x20) keeping on, bit 6
//              (0x40) the writes kept too; 248 to 255 give an invalid key
//              length (0 or above 32) that mkindex must refuse
//   bytes 1-2  size hint, little-endian, taken below 32768; 0xFF00 and up
//              stay as they are and must be refused
//   then       operations, one byte each (low 4 bits the operation, high 4
//              bits how its key is made and which tag it adds), each
//              followed by the bytes it reads (see Session::run)
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.hpp"
#include "btree/btree_internal.hpp"
#include "btree/index_checker.hpp"
#include "btree/index_testkit.hpp"

namespace {

constexpr char INDEX[] = "ix.dat";
constexpr std::size_t KEYBUF = 32;
constexpr char FILLER = static_cast<char>(0xA5);  // bytes behind the key in every buffer
// addkey calls per input: enough to use up every node slot of the smallest
// file (size hint below 2048, 2045 nodes), fewer for larger files, which
// they could not fill anyway, to keep executions fast.
constexpr std::uint32_t MAX_ADDS_SMALL = 8000;
constexpr std::uint32_t MAX_ADDS = 2000;
constexpr std::size_t MAX_FINAL_FINDS = 512;  // keys searched for after the final reopen
constexpr std::uint32_t MAX_STEPS = 20000;    // walk steps per input

int errfd = 2;
std::string workdir;
bool verbose = false;  // INDEX_FUZZ_VERBOSE set: one line per input on stderr

[[noreturn]] void fail(const std::string& what) {
    const std::string text = "index_fuzz: check failed: " + what + "\n";
    const ssize_t n = ::write(errfd, text.data(), text.size());
    (void)n;
    std::abort();
}

// Fails with the message when cond is false; the message is only built
// then, so that checks cost nothing on the way that passes.
#define CHECK(cond, message) \
    do {                     \
        if (!(cond)) {       \
            fail(message);   \
        }                    \
    } while (false)

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int openfds() {
    DIR* d = ::opendir("/proc/self/fd");
    CHECK(d != nullptr, "cannot list /proc/self/fd");
    int n = 0;
    while (::readdir(d) != nullptr) {
        ++n;
    }
    ::closedir(d);
    return n;
}

std::string slurp(const char* path) {
    std::string bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    CHECK(fd >= 0, "cannot open the index file to read it");
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        CHECK(n >= 0, "cannot read the index file");
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

int removeentry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void removeworkdir() {
    if (!workdir.empty() && ::chdir("/") == 0) {
        ::nftw(workdir.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

struct Value {
    std::uint16_t ptr;
    std::uint8_t tag;
};

bool live(const Value& v) {
    return v.tag != 0xFF;
}

// The whole state of one input.
class Session {
  public:
    Session(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void run();

  private:
    using Map = std::map<std::string, Value>;
    enum class Pos { UNKNOWN, BEFORE, AT, AFTER };

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;

    std::uint16_t klen_ = 0;
    korvane::IndexHandle* h_ = nullptr;
    Map model_;                                           // every entry, the sentinel included
    Pos pos_ = Pos::UNKNOWN;                              // where a walk goes on from
    std::string poskey_;                                  // the entry of Pos::AT
    std::int16_t broken_ = 0;                             // code every later addkey fails with
    std::unique_ptr<korvane::testkit::IoFaults> faults_;  // installed once a fault is asked for
    bool corrupt_ = false;  // bytes of the closed file were overwritten
    std::uint32_t adds_ = 0;
    std::uint32_t maxadds_ = MAX_ADDS;
    std::uint32_t steps_ = 0;
    std::uint32_t maxsteps_ = MAX_STEPS;
    std::uint16_t nextrec_ = 1;

    bool more() const { return at_ < size_; }
    // The model holds: no damage, no injected fault.
    bool trusted() const { return broken_ == 0 && !faults_ && !corrupt_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }

    std::string sentinel() const { return std::string(klen_, '\0'); }

    // A key made as the selector says: raw bytes, one byte then zeros, or
    // an entry of the model, as it is or nudged by one in its last byte.
    std::string makekey(unsigned gen) {
        std::string k(klen_, '\0');
        switch (gen & 3) {
            case 0:
                for (auto& c : k) {
                    c = static_cast<char>(byte());
                }
                break;
            case 1:
                k[0] = static_cast<char>(byte());
                break;
            default: {
                const unsigned i = byte() % model_.size();
                k = std::next(model_.begin(), i)->first;
                if ((gen & 3) == 3) {
                    k.back() = static_cast<char>(k.back() + ((i & 1) != 0 ? 1 : -1));
                }
                break;
            }
        }
        return k;
    }

    // A key buffer holding k and the filler behind it.
    void fill(char* buf, const std::string& k) const {
        std::memset(buf, FILLER, KEYBUF);
        std::memcpy(buf, k.data(), k.size());
    }

    // The bytes of a key buffer behind the key length are never written.
    // A damaged header may name another key length, which the module then
    // works with (the buffer's 32 bytes are the bound, which AddressSanitizer
    // watches).
    void tailintact(const char* buf, const char* what) const {
        if (corrupt_) {
            return;
        }
        for (std::size_t i = klen_; i < KEYBUF; ++i) {
            CHECK(buf[i] == FILLER, std::string(what) + " wrote behind the key length");
        }
    }

    std::string keyof(const char* buf) const { return std::string(buf, klen_); }

    void expectentry(const char* what, std::uint16_t got, const char* buf, std::uint16_t recno,
                     std::uint8_t tag, Map::const_iterator want) {
        CHECK(got != 0, std::string(what) + " found nothing; expected " + hex(want->first));
        CHECK(korvane::ixerror == 0, std::string(what) + " set ixerror " +
                                         std::to_string(korvane::ixerror) + " on success");
        CHECK(keyof(buf) == want->first, std::string(what) + " gave key " + hex(keyof(buf)) +
                                             ", expected " + hex(want->first));
        CHECK(recno == want->second.ptr && tag == want->second.tag,
              std::string(what) + " gave number " + std::to_string(recno) + " tag " +
                  std::to_string(tag) + ", expected " + std::to_string(want->second.ptr) + " tag " +
                  std::to_string(want->second.tag));
    }

    // The last entry at or before k (the sentinel is before every key).
    Map::const_iterator floor(const std::string& k) const {
        auto it = model_.upper_bound(k);
        return std::prev(it);
    }

    void addone(const std::string& k, std::uint16_t recno, std::uint8_t tag);
    void add(unsigned sel);
    void bulk(unsigned sel);
    void findeq(const std::string& k);
    void findle(const std::string& k);
    void step(std::uint16_t mode);
    void first();
    void badmode();
    void reopen();
    void closeandcheck();
    void verifywalk();
    void inject();
    void corrupt(unsigned sel);
};

void Session::addone(const std::string& k, std::uint16_t recno, std::uint8_t tag) {
    if (adds_ >= maxadds_) {
        return;
    }
    ++adds_;
    char buf[KEYBUF];
    fill(buf, k);
    const std::uint16_t got = korvane::addkey(h_, buf, recno, tag);
    tailintact(buf, "addkey");
    pos_ = Pos::UNKNOWN;
    if (faults_ || corrupt_) {
        return;
    }
    if (broken_ != 0) {
        CHECK(got == 0 && korvane::ixerror == broken_,
              "addkey on a damaged index did not fail with its code");
        return;
    }
    const auto it = model_.find(k);
    if (it != model_.end() && live(it->second)) {
        CHECK(got == 0 && korvane::ixerror == 1, "addkey of a present key " + hex(k) + " gave " +
                                                     std::to_string(got) + " ixerror " +
                                                     std::to_string(korvane::ixerror));
        return;
    }
    if (got == 1) {
        CHECK(korvane::ixerror == 0, "addkey succeeded with ixerror set");
        model_[k] = Value{recno, tag};
        return;
    }
    // The only failure an index of this size may meet: no free node.
    CHECK(korvane::ixerror == 4,
          "addkey of " + hex(k) + " failed with ixerror " + std::to_string(korvane::ixerror));
    const korvane::IndexHandle* ih = h_;
    CHECK(ih->bmblock == 2 * ih->nbitmap + 1, "no free node while a bitmap block is left");
    for (std::uint8_t b : ih->bitmap) {
        CHECK(b == 0xFF, "no free node while the last bitmap block has a clear bit");
    }
    broken_ = ih->broken;
    if (broken_ != 0) {
        CHECK(broken_ == 4, "damaged with a code other than the failure's");
    }
}

// One key; sel chooses how the key is made (low 2 bits) and its tag (high
// 2 bits: 0 or 1 tag 0, 2 a tag byte from the input, 3 the deleted tag).
void Session::add(unsigned sel) {
    const std::string k = makekey(sel & 3);
    std::uint8_t tag = 0;
    if ((sel >> 2) == 2) {
        tag = byte();
    } else if ((sel >> 2) == 3) {
        tag = 0xFF;
    }
    const std::uint16_t recno = word();
    addone(k, recno, tag);
}

// A run of consecutive keys from a base, up or down, counting in the last
// (up to) four key bytes as a big-endian number.
// sel: bit 0 a one-byte base key (else raw bytes), bit 1 down (else up),
// bit 2 sixteen times as many keys. Reads the count, the stride, the key.
void Session::bulk(unsigned sel) {
    unsigned n = 1 + byte();
    if ((sel & 4) != 0) {
        n *= 16;
    }
    const unsigned stride = 1 + byte() % 7;
    std::string k = makekey((sel & 1) != 0 ? 1 : 0);
    const bool up = (sel & 2) == 0;
    const std::size_t width = klen_ < 4 ? klen_ : 4;
    for (unsigned i = 0; i < n && adds_ < maxadds_; ++i) {
        addone(k, nextrec_++, 0);
        for (unsigned s = 0; s < stride; ++s) {
            for (std::size_t j = 0; j < width; ++j) {
                auto& c = reinterpret_cast<unsigned char&>(k[klen_ - 1 - j]);
                if (up) {
                    if (++c != 0) {
                        break;
                    }
                } else {
                    if (c-- != 0) {
                        break;
                    }
                }
            }
        }
    }
}

void Session::findeq(const std::string& k) {
    char buf[KEYBUF];
    fill(buf, k);
    std::uint16_t recno = 0xBEEF;
    std::uint8_t tag = 0x5A;
    const std::uint16_t got = korvane::findkey(h_, korvane::FIND_EQ, buf, &recno, &tag);
    tailintact(buf, "FIND_EQ");
    CHECK(keyof(buf) == k, "FIND_EQ changed the key buffer");
    if (!trusted()) {
        pos_ = Pos::UNKNOWN;
        return;
    }
    const auto it = floor(k);
    CHECK(korvane::ixerror == 0, "FIND_EQ set ixerror " + std::to_string(korvane::ixerror));
    const bool want = it->first == k && live(it->second);
    CHECK(got == (want ? 1 : 0), "FIND_EQ of " + hex(k) + " gave " + std::to_string(got));
    CHECK(recno == it->second.ptr && tag == it->second.tag,
          "FIND_EQ of " + hex(k) + " left number " + std::to_string(recno) + " tag " +
              std::to_string(tag) + ", expected the entry at its place " + hex(it->first));
    pos_ = Pos::AT;
    poskey_ = it->first;
}

void Session::findle(const std::string& k) {
    char buf[KEYBUF];
    fill(buf, k);
    std::uint16_t recno = 0xBEEF;
    std::uint8_t tag = 0x5A;
    const std::uint16_t got = korvane::findkey(h_, korvane::FIND_LE, buf, &recno, &tag);
    tailintact(buf, "FIND_LE");
    if (!trusted()) {
        pos_ = Pos::UNKNOWN;
        return;
    }
    auto it = floor(k);
    while (!live(it->second)) {
        --it;  // the sentinel is always live
    }
    expectentry("FIND_LE", got, buf, recno, tag, it);
    pos_ = Pos::AT;
    poskey_ = it->first;
}

void Session::step(std::uint16_t mode) {
    const bool forward = mode == korvane::FIND_NEXT;
    char buf[KEYBUF];
    fill(buf, sentinel());
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    ++steps_;
    // peeknext's hint, when it gives one, is what the step forward finds.
    const std::int16_t errorbefore = korvane::ixerror;
    const std::uint16_t hint = forward ? korvane::peeknext(h_) : 0;
    CHECK(korvane::ixerror == errorbefore, "peeknext changed ixerror");
    const std::uint16_t got = korvane::findkey(h_, mode, buf, &recno, &tag);
    tailintact(buf, forward ? "FIND_NEXT" : "FIND_PREV");
    const char* what = forward ? "FIND_NEXT" : "FIND_PREV";
    if (!trusted()) {
        return;
    }
    CHECK(hint == 0 || (got == 1 && recno == hint),
          "peeknext named " + std::to_string(hint) + " but FIND_NEXT gave " +
              (got == 1 ? std::to_string(recno) : std::string("nothing")));
    CHECK(korvane::ixerror == 0,
          std::string(what) + " set ixerror " + std::to_string(korvane::ixerror));
    if (pos_ == Pos::UNKNOWN) {
        // After an insertion or an open the position may be on any level:
        // whatever is found is a key of the index.
        if (got != 0) {
            CHECK(model_.count(keyof(buf)) == 1,
                  std::string(what) + " from an unknown position gave a key not in the index");
        }
        return;
    }
    if (forward) {
        Map::const_iterator it = pos_ == Pos::BEFORE ? model_.cbegin()
                                 : pos_ == Pos::AT   ? model_.upper_bound(poskey_)
                                                     : model_.cend();
        while (it != model_.cend() && !live(it->second)) {
            ++it;
        }
        if (it == model_.cend()) {
            CHECK(got == 0, std::string(what) + " past the last key found " + hex(keyof(buf)));
            pos_ = Pos::AFTER;
            return;
        }
        expectentry(what, got, buf, recno, tag, it);
        pos_ = Pos::AT;
        poskey_ = it->first;
        return;
    }
    Map::const_iterator it = pos_ == Pos::AFTER ? model_.cend()
                             : pos_ == Pos::AT  ? model_.find(poskey_)
                                                : model_.cbegin();
    for (;;) {
        if (it == model_.cbegin()) {
            CHECK(got == 0, std::string(what) + " before the first key found " + hex(keyof(buf)));
            pos_ = Pos::BEFORE;
            return;
        }
        --it;
        if (live(it->second)) {
            break;
        }
    }
    expectentry(what, got, buf, recno, tag, it);
    pos_ = Pos::AT;
    poskey_ = it->first;
}

void Session::first() {
    char buf[KEYBUF];
    fill(buf, sentinel());
    std::uint16_t recno = 0xBEEF;
    std::uint8_t tag = 0x5A;
    const std::uint16_t got = korvane::firstkey(h_, buf, &recno, &tag);
    tailintact(buf, "firstkey");
    if (!trusted()) {
        pos_ = Pos::UNKNOWN;
        return;
    }
    CHECK(korvane::ixerror == 0, "firstkey set ixerror " + std::to_string(korvane::ixerror));
    auto it = std::next(model_.cbegin());
    bool dead = false;
    while (it != model_.cend() && !live(it->second)) {
        dead = true;
        ++it;
    }
    if (it == model_.cend()) {
        CHECK(got == 0, "firstkey found a key in an index without one");
        if (!dead) {
            CHECK(keyof(buf) == sentinel() && recno == 0 && tag == 0,
                  "firstkey of an empty index did not give the all-zero key");
        }
        pos_ = Pos::AFTER;
        return;
    }
    expectentry("firstkey", got != 0 ? 1 : 0, buf, recno, tag, it);
    pos_ = Pos::AT;
    poskey_ = it->first;
}

void Session::badmode() {
    std::uint16_t mode = word();
    if (mode >= 1 && mode <= 4) {
        mode = static_cast<std::uint16_t>(mode == 1 ? 0 : mode + 4);
    }
    char buf[KEYBUF];
    fill(buf, sentinel());
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    const std::uint16_t got = korvane::findkey(h_, mode, buf, &recno, &tag);
    if (h_ == nullptr) {
        return;  // an open failed under an injected fault
    }
    CHECK(got == 0 && korvane::ixerror == 7,
          "findkey with mode " + std::to_string(mode) + " did not fail with ixerror 7");
    CHECK(keyof(buf) == sentinel(), "findkey with an invalid mode wrote the key buffer");
    tailintact(buf, "findkey with an invalid mode");
}

// Closes the index and, unless it is damaged, checks the file against the
// invariants and the model.
void Session::closeandcheck() {
    const std::uint16_t closed = korvane::closeindex(h_);
    h_ = nullptr;
    if (faults_) {
        return;  // whatever the result, the handle is gone (LeakSanitizer sees to it)
    }
    if (corrupt_) {
        return;
    }
    CHECK(closed == 1, "closeindex failed with ixerror " + std::to_string(korvane::ixerror));
    if (broken_ != 0) {
        return;
    }
    const korvane::testkit::IndexCheck c = korvane::testkit::checkindex(INDEX, false);
    CHECK(c.ok(), "index invariants broken:\n" + c.describe());
    CHECK(c.entries.size() + 1 == model_.size(),
          "the file holds " + std::to_string(c.entries.size()) + " entries, expected " +
              std::to_string(model_.size() - 1));
    auto it = std::next(model_.cbegin());
    for (const auto& e : c.entries) {
        CHECK(e.key == it->first && e.ptr == it->second.ptr && e.tag == it->second.tag,
              "the file's entry " + hex(e.key) + " differs from the model's " + hex(it->first));
        ++it;
    }
}

void Session::reopen() {
    if (broken_ != 0 && !faults_ && !corrupt_) {
        return;  // a damaged index is refused further keys by its handle only
    }
    closeandcheck();
    if (!trusted()) {
        h_ = korvane::openindex(INDEX);  // may fail: then every operation gives 0
        pos_ = Pos::UNKNOWN;
        return;
    }
    h_ = korvane::openindex(INDEX);
    CHECK(h_ != nullptr, "openindex of a cleanly closed index failed with ixerror " +
                             std::to_string(korvane::ixerror));
    CHECK(korvane::ixerror == 0,
          "openindex of a cleanly closed index set ixerror " + std::to_string(korvane::ixerror));
    // Right after the open the position is the first entry of the root,
    // which is the sentinel only while the root is a leaf.
    pos_ = Pos::UNKNOWN;
}

// A reopened index walked from the first key to the last and searched for
// every key must give exactly the model, and closing it must leave the file
// as it was.
void Session::verifywalk() {
    if (corrupt_) {
        // A file whose bytes were overwritten may hold any links, cycles
        // among them: the walk must not fault and every step must return,
        // but it need not end.
        faults_.reset();
        h_ = korvane::openindex(INDEX);
        char buf[KEYBUF];
        std::uint16_t recno = 0;
        std::uint8_t tag = 0;
        std::uint32_t n = 0;
        for (std::uint16_t got = korvane::firstkey(h_, buf, &recno, &tag); got != 0 && n < 64;
             got = korvane::findkey(h_, korvane::FIND_NEXT, buf, &recno, &tag)) {
            ++n;
        }
        korvane::closeindex(h_);
        h_ = nullptr;
        return;
    }
    if (faults_) {
        // The file is whatever the faults left. Without them it must open,
        // or be refused, and a walk through it must end. Its links may well
        // loop: when a bitmap block could not be written, a later open hands
        // out slots again that nodes in the file still use and link to. The
        // walk must still end within what the file's bitmap can address:
        // 2048 slots a bitmap block, at most 62 entries a node.
        faults_.reset();
        h_ = korvane::openindex(INDEX);
        if (h_ == nullptr) {
            return;
        }
        const std::string header = slurp(INDEX).substr(0, 256);
        CHECK(header.size() == 256, "the index file lost its header");
        std::uint64_t nbitmap =
            korvane::get16(reinterpret_cast<const std::uint8_t*>(header.data()) + 6);
        nbitmap = nbitmap < 1 ? 1 : (nbitmap > 16 ? 16 : nbitmap);
        const std::uint64_t bound = nbitmap * 2048 * 62;
        char buf[KEYBUF];
        std::uint16_t recno = 0;
        std::uint8_t tag = 0;
        std::uint64_t n = 0;
        for (std::uint16_t got = korvane::firstkey(h_, buf, &recno, &tag); got != 0;
             got = korvane::findkey(h_, korvane::FIND_NEXT, buf, &recno, &tag)) {
            CHECK(++n <= bound, "the walk of an index left by failed writes does not end");
        }
        korvane::closeindex(h_);
        h_ = nullptr;
        return;
    }
    const std::string before = slurp(INDEX);
    h_ = korvane::openindex(INDEX);
    CHECK(h_ != nullptr, "openindex for the final walk failed");
    if (broken_ != 0) {
        // No model to compare with: the walk must still end.
        char buf[KEYBUF];
        std::uint16_t recno = 0;
        std::uint8_t tag = 0;
        std::uint32_t n = 0;
        for (std::uint16_t got = korvane::firstkey(h_, buf, &recno, &tag); got != 0;
             got = korvane::findkey(h_, korvane::FIND_NEXT, buf, &recno, &tag)) {
            CHECK(++n <= maxadds_ + 1, "the walk of a damaged index does not end");
        }
    } else {
        first();
        while (pos_ == Pos::AT) {
            step(korvane::FIND_NEXT);
        }
        const std::size_t every = model_.size() / MAX_FINAL_FINDS + 1;
        std::size_t i = 0;
        for (auto it = std::next(model_.cbegin()); it != model_.cend(); ++it, ++i) {
            if (i % every == 0) {
                findeq(it->first);
            }
        }
    }
    CHECK(korvane::closeindex(h_) == 1, "closeindex after the final walk failed");
    h_ = nullptr;
    CHECK(slurp(INDEX) == before, "an open, walk and close changed the index file");
}

// Installs the fault seam (once) and adds the fault the next byte asks for:
// the reads or writes of one block failing after some successful ones,
// every write failing, transfers that fail moving half a block instead,
// or the n-th allocation from now failing, followed by a reopen.
void Session::inject() {
    if (!faults_) {
        faults_ = std::make_unique<korvane::testkit::IoFaults>();
    }
    const std::uint8_t kind = byte();
    const auto block = static_cast<std::uint16_t>(1 + 2 * (byte() % 64));
    const int skip = byte() % 16;
    switch (kind % 6) {
        case 0:
            faults_->failread(block, skip);
            break;
        case 1:
            faults_->failwrite(block, skip);
            break;
        case 2:
            faults_->failallwrites((kind & 0x80) == 0);
            break;
        case 3:
            faults_->shorttransfers((kind & 0x80) == 0);
            break;
        case 4:
            faults_->failalloc(1 + skip % 13);
            reopen();
            break;
        default:
            faults_->clear();
            break;
    }
}

// Closes the index, overwrites one to four bytes of the file and reopens
// it. With bit 2 of sel clear the bytes and their offset come from the
// input (header, bitmap or nodes alike); with it set, one field of a node
// slot is set: its next or prev link to another slot (itself included),
// its count, or its leaf mark. From then on the file is damaged: nothing is
// compared, but no operation may fault, hang or leak.
void Session::corrupt(unsigned sel) {
    closeandcheck();
    corrupt_ = true;
    // A step around a cycle of links crosses every slot of the file before
    // it gives up: few of them keep the execution short.
    maxsteps_ = steps_ + 64;
    struct stat st {};
    CHECK(::stat(INDEX, &st) == 0, "the index file is gone");
    off_t offset = 0;
    unsigned n = 0;
    std::uint8_t bytes[4];
    if ((sel & 4) == 0) {
        offset = static_cast<off_t>(word() % (st.st_size > 0 ? st.st_size : 1));
        n = 1 + byte() % 4;
        for (unsigned i = 0; i < n; ++i) {
            bytes[i] = byte();
        }
    } else {
        const off_t slots = st.st_size / 256 > 0 ? st.st_size / 256 : 1;
        const std::uint8_t field = byte();
        offset = 256 * (byte() % slots);
        const auto other = static_cast<std::uint16_t>(2 * (byte() % slots) + 1);
        switch (field % 4) {
            case 0:  // next
            case 1:  // prev
                offset += field % 4 == 0 ? 1 : 3;
                korvane::put16(bytes, other);
                n = 2;
                break;
            case 2:  // count
                offset += 5;
                bytes[0] = static_cast<std::uint8_t>(field >> 2);
                n = 1;
                break;
            default:  // leaf mark
                bytes[0] = (field & 4) != 0 ? 0xFF : 0;
                n = 1;
                break;
        }
    }
    const int fd = ::open(INDEX, O_WRONLY | O_CLOEXEC);
    CHECK(fd >= 0, "cannot open the index file to damage it");
    CHECK(::pwrite(fd, bytes, n, offset) == static_cast<ssize_t>(n),
          "cannot damage the index file");
    ::close(fd);
    h_ = korvane::openindex(INDEX);  // may be refused
    pos_ = Pos::UNKNOWN;
}

void Session::run() {
    const std::uint8_t kl = byte();
    std::uint16_t keylen = static_cast<std::uint16_t>(1 + kl % 32);
    if (kl >= 248) {
        static const std::uint16_t bad[] = {0, 33, 64, 65535};
        keylen = bad[(kl - 248) % 4];
    }
    std::uint16_t hint = word();
    if (hint < 0xFF00) {
        hint &= 0x7FFF;
    }
    ::unlink(INDEX);
    std::uint16_t keep = korvane::KEEP_NONE;
    if (kl < 248 && (kl & 0x20) != 0) {
        keep = (kl & 0x40) != 0 ? korvane::KEEP_WRITES : korvane::KEEP_READS;
    }
    korvane::keepimage(keep);
    const std::uint16_t made = korvane::mkindex(INDEX, keylen, hint);
    if (keylen < 1 || keylen > 32 || hint > 32767) {
        struct stat st {};
        CHECK(made == 0 && korvane::ixerror == 9 && ::stat(INDEX, &st) != 0,
              "mkindex accepted key length " + std::to_string(keylen) + " size hint " +
                  std::to_string(hint));
        return;
    }
    CHECK(made == 1, "mkindex failed");
    klen_ = keylen;
    maxadds_ = hint < 2048 ? MAX_ADDS_SMALL : MAX_ADDS;
    model_[sentinel()] = Value{0, 0};
    h_ = korvane::openindex(INDEX);
    CHECK(h_ != nullptr && korvane::ixerror == 0, "openindex of a new index failed");
    // Right after the open the position is the first entry of the root, a
    // leaf that holds the sentinel alone.
    pos_ = Pos::AT;
    poskey_ = sentinel();

    while (more() && steps_ < maxsteps_) {
        const std::uint8_t op = byte();
        const unsigned sel = op >> 4;
        switch (op & 15) {
            case 0:
            case 1:
            case 2:
                add(sel);
                break;
            case 3:
                bulk(sel);
                break;
            case 4:
            case 5:
                findeq(makekey(sel));
                break;
            case 6:
            case 15:
                findle(makekey(sel));
                break;
            case 7:
            case 8:
                step(korvane::FIND_NEXT);
                break;
            case 9:
                step(korvane::FIND_PREV);
                break;
            case 10:
                first();
                break;
            case 11:
                badmode();
                break;
            case 12:
                if ((sel & 8) != 0) {
                    corrupt(sel);
                } else {
                    reopen();
                }
                break;
            case 13: {
                const unsigned n = byte();
                const std::uint16_t mode = (sel & 1) == 0 ? korvane::FIND_NEXT : korvane::FIND_PREV;
                for (unsigned i = 0; i < n && steps_ < maxsteps_; ++i) {
                    step(mode);
                }
                break;
            }
            case 14:
                inject();
                break;
        }
    }
    closeandcheck();
    verifywalk();
    if (verbose) {
        std::fprintf(stderr, "index_fuzz: key length %u, %zu entries, %u addkey calls%s\n",
                     static_cast<unsigned>(klen_), model_.size() - 1, adds_,
                     broken_ != 0 ? ", damaged" : "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    errfd = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (errfd < 0) {
        errfd = 2;
    }
    verbose = std::getenv("INDEX_FUZZ_VERBOSE") != nullptr;
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvane-indexfuzz-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    CHECK(::mkdtemp(buf.data()) != nullptr, "mkdtemp");
    workdir = buf.data();
    CHECK(::chdir(workdir.c_str()) == 0, "chdir into the work directory");
    std::atexit(removeworkdir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int before = openfds();
    {
        Session s(data, size);
        s.run();
    }
    CHECK(openfds() == before, "a descriptor is left open");
    return 0;
}
