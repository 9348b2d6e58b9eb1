// Running part of a test as a user whom permission bits bind.
//
// Permission bits do not stop root, so a test of what a read-only
// directory does cannot run its subject as root: when the suite runs as
// root (as CI does), the subject runs as "nobody" instead, and otherwise as
// the suite's own user. A test hands the files its subject must own over
// to that user, checks that the user can reach its directory at all (every
// directory on the way searchable), and runs the subject either in a
// forked child of the test (runas) or as a program whose Command set-up
// step is become().
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace korvane::testsupport {

// The user a test's subject runs as.
struct TestUser {
    uid_t uid;
    gid_t gid;
    bool drop;  // the test runs as root: become() changes user
};

// "nobody" (with its own group) when the test runs as root, the test's own
// user otherwise; throws std::runtime_error when root finds no "nobody".
TestUser unprivileged();

// Gives path to user (chown) when user is not the test's own; throws
// std::runtime_error when that fails.
void handover(const std::string& path, const TestUser& user);

// Becomes user in the calling process: no supplementary groups, then its
// group, then its user id, for good. true when done (or nothing to do).
// Meant for a forked child, such as a Command's set-up step.
bool become(const TestUser& user);

// Whether user can search every directory on the way to the directory
// path, and path itself; asked of the kernel in a child that has become
// user.
bool reachable(const std::string& path, const TestUser& user);

// A path by which user can run the program at path: path itself when user
// can reach it, else a copy (mode 0755) in a directory of its own under
// /tmp, made once per program path and removed when the test program ends.
// A suite run from a checkout that other users cannot enter (under /root,
// say) still runs its subject as user. Throws std::runtime_error when no
// copy can be made.
std::string runnableby(const std::string& path, const TestUser& user);

// What body did in a child that had become user.
struct ChildRun {
    int status = -1;  // body's result (0 to 124), 128 + a signal, or -1 when
                      // no child ran it (no fork, or the user could not be become)
    std::string err;  // everything the child wrote to standard error
};

// Runs body in a forked child that has become user, its standard error on a
// pipe; the child ends with body's result (0 to 124) as its exit status,
// without the exit handlers of the test program.
ChildRun runas(const TestUser& user, const std::function<int()>& body);

}  // namespace korvane::testsupport
