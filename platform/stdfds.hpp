// The three standard descriptors.
//
// A program started with standard input, output or error closed would hand
// that number to the first file it opens, and its messages would then land
// in that file (a report, say). So before anything else is opened, every
// closed one of descriptors 0, 1 and 2 is opened on /dev/null.
#pragma once

namespace korvane {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. False
// when one of them cannot be given /dev/null.
bool openstdfds();

}  // namespace korvane
