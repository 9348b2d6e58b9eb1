// Running the real program from a test: see program_runner.hpp.
#include "app/program_runner.hpp"

namespace korvane::runner {

testsupport::EnvChanges programenv(const testsupport::EnvChanges& env) {
    // The removal comes first and env's entries are appended after it, so a test that sets
    // SOURCE_DATE_EPOCH itself has its entry later in the list than the removal.
    testsupport::EnvChanges changes{{"SOURCE_DATE_EPOCH", testsupport::UNSET}};
    changes.insert(changes.end(), env.begin(), env.end());
    return changes;
}

testsupport::RunResult runcommand(const std::string& exe, const std::vector<std::string>& args,
                                  const std::string& dir, const testsupport::EnvChanges& env,
                                  int timeout_s) {
    testsupport::Command cmd;
    cmd.exe = exe;
    cmd.args = args;
    cmd.dir = dir;
    cmd.env = programenv(env);
    cmd.timeout_s = timeout_s;
    return testsupport::run(cmd);
}

std::string foldcrlf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly followed by a line feed is dropped. A lone one, or one
        // that ends the text, stays, so "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace korvane::runner
