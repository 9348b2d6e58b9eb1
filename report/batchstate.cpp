// Definitions of the batch run's module state: see batch.hpp.
#include "report/batch.hpp"

#include <cstring>

#include "account/account.hpp"
#include "account/charges.hpp"
#include "report/notes.hpp"

namespace korvane {

TransRecord recbuf;
std::int16_t transfd = -1;
std::int16_t runtransfd = -1;
std::FILE* outstream = nullptr;
std::int16_t primaryfield = 0;
std::int16_t secondaryfield = 0;
char curkey[KEY_SIZE];
char prevkey[KEY_SIZE];
IndexHandle* indexhandle = nullptr;
std::int16_t firstfetch = 1;
std::int32_t runstatus = EXIT_DONE;
bool fetchfailed = false;
std::uint16_t currecno = 0;
SideFiles sidefiles{};
bool strictnotes = false;
const char* passedover = nullptr;

void resetbatch() {
    // The arrays and the record have no initializer above, so at program start they are
    // zero-initialized; memset restores that same all-zero state.
    std::memset(&recbuf, 0, sizeof recbuf);
    transfd = -1;
    runtransfd = -1;
    outstream = nullptr;
    primaryfield = 0;
    secondaryfield = 0;
    std::memset(curkey, 0, sizeof curkey);
    std::memset(prevkey, 0, sizeof prevkey);
    indexhandle = nullptr;
    firstfetch = 1;
    runstatus = EXIT_DONE;
    fetchfailed = false;
    currecno = 0;
    sidefiles = SideFiles{};
    strictnotes = false;
    passedover = nullptr;
    // Another run's state also lives outside this module: the notes, the charges stream and the
    // run's account. Each is cleared here, so the next batch in the process starts from nothing.
    clearnotes();
    chargesstream = nullptr;
    // With false, keeplists is off, and startrecords, startreport and starthistogram zero every
    // count and empty every list.
    resetaccount(false);
}

}  // namespace korvane
