/*
 * Runs a table of command lines through TakeEmulateOption and checks the value it returns, the
 * arguments left over and the null that ends them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/emulate_option.h"

namespace velmar {
namespace {

TEST(EmulationOption, TakesTheOptionOutOfTheArguments) {
    struct Case {
        std::vector<std::string> args;
        // No value means the option was absent; an empty string means it was given without a file.
        std::optional<std::string> expected;
        std::vector<std::string> rest;
    };
    const std::vector<Case> cases = {
        {{"tool", "list"}, std::nullopt, {"tool", "list"}},
        {{"tool", "--emulate", "list"}, "", {"tool", "list"}},
        {{"tool", "identity", "--emulate=/tmp/m.bin"}, "/tmp/m.bin", {"tool", "identity"}},
        {{"tool", "--", "--emulate"}, std::nullopt, {"tool", "--", "--emulate"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        // argv points into the strings of storage, so storage must not change while argv is used.
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        EXPECT_EQ(TakeEmulateOption(argc, argv.data()), c.expected);
        // argc must have dropped with the option: from 3 to 2 for "tool --emulate list".
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), c.rest);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

}  // namespace
}  // namespace velmar
