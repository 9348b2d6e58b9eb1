// The three standard descriptors: see stdfds.hpp.
#include "platform/stdfds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

bool openstdfds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open by now, so open gives this one.
        const int got = ::open("/dev/null", O_RDWR);
        if (got != fd) {
            if (got >= 0) {
                ::close(got);
            }
            return false;
        }
    }
    return true;
}

}  // namespace korvane
