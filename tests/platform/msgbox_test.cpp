// Message boxes on standard error: caption, then text with its CR LF pairs
// as plain line ends, nothing waited for.
#include "platform/msgbox.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(MsgBox, CaptionThenTextWithCrLfFolded) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Cannot Open File\r\nBATCH.DAT", "Cannot Open File\nBATCH.DAT"},
        {"one line", "one line"},
        {"", ""},
        {"a\r\n\r\nb\r\n", "a\n\nb\n"},
        // Only the pair is folded: a lone CR or LF stays as it is.
        {"cr\ronly\nlf", "cr\ronly\nlf"},
        {"\r\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureStderr();
        msgbox("KORVAN32 ERROR", c.text);
        EXPECT_EQ(GetCapturedStderr(), std::string("KORVAN32 ERROR\n") + c.shown + "\n");
    }
}

TEST(MsgBox, FormattedTextOfAnyLength) {
    CaptureStderr();
    msgboxf("ERROR in crindex()", "Cannot Open File\r\n%s", "dir/BATCH.DAT");
    EXPECT_EQ(GetCapturedStderr(), "ERROR in crindex()\nCannot Open File\ndir/BATCH.DAT\n");

    // A path far longer than any line: nothing is cut.
    const std::string path(5000, 'p');
    CaptureStderr();
    msgboxf("KORVAN32 ERROR", "Cannot Create Output File\r\n%s", path.c_str());
    EXPECT_EQ(GetCapturedStderr(), "KORVAN32 ERROR\nCannot Create Output File\n" + path + "\n");

    CaptureStderr();
    msgboxf("KORVANE32 ERROR", "%d%%", 42);
    EXPECT_EQ(GetCapturedStderr(), "KORVANE32 ERROR\n42%\n");
}

TEST(MsgBox, NothingGoesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    CaptureStderr();
    msgbox("KORVAN32 ERROR", "text");
    GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace korvane
