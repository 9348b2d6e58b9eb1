// The system calls of the files a run writes: see outio.hpp.
#include "platform/outio.hpp"

#include <unistd.h>

#include <cstdio>

namespace korvane {

OutIo defaultoutio() {
    return OutIo{::write, ::fsync, std::rename, ::fsync};
}

OutIo outio = defaultoutio();

}  // namespace korvane
