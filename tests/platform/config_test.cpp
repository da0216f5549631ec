/*
 * Tests the key=value configuration file: what the parser accepts, what its errors say, and the
 * length rule for the database key. Each test writes the file into a temporary folder of its own
 * and loads it from there; ErrorOf hands back the text of the error for matching.
 */
#include "platform/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using ::testing::AllOf;
using ::testing::HasSubstr;

class ConfigTest : public ::testing::Test {
protected:
    // Replaces the whole file, so a test can call it repeatedly. Binary mode keeps "\r\n" as
    // given, and the temporary stream closes at the end of its statement, before any load.
    fs::path Write(const std::string& text) {
        const fs::path file = dir_.path() / std::string(kConfigFileName);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    test::TempDir dir_;
};

TEST_F(ConfigTest, ReadsKeysIgnoringCommentsBlanksAndSpaces) {
    // Only the first '=' splits a line, so the value keeps its own: "abc=def".
    Write("# comment\n\n  database_key = abc=def \r\nother=1\n   # indented comment\nempty=\n");
    const Config config = Config::LoadFromFolder(dir_.path());
    EXPECT_EQ(config.Get("database_key"), "abc=def");
    EXPECT_EQ(config.Get("other"), "1");
    EXPECT_EQ(config.Get("empty"), "");
    EXPECT_EQ(config.Find("missing"), std::nullopt);
}

TEST_F(ConfigTest, ErrorsNameTheFileAndTheProblem) {
    const std::string file = (dir_.path() / std::string(kConfigFileName)).string();
    // Nothing has been written yet, so the file is missing.
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(dir_.path()); }),
                AllOf(HasSubstr("cannot read configuration file"), HasSubstr(file)));

    Write("a=1\n");
    // Loading succeeds here; it is Get that throws for an absent key, where Find answers nullopt.
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(dir_.path()).Get("database_key"); }),
                AllOf(HasSubstr(file), HasSubstr("database_key")));

    Write("a=1\njust words\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(dir_.path()); }),
                AllOf(HasSubstr(file + " line 2"), HasSubstr("key=value")));

    Write("a=1\n=2\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(dir_.path()); }), HasSubstr(file + " line 2"));

    Write("a=1\na=2\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(dir_.path()); }),
                AllOf(HasSubstr(file + " line 2"), HasSubstr("twice")));
}

TEST_F(ConfigTest, DatabaseKeyMustHaveItsLengthAndIsNeverEchoed) {
    Write("database_key=0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(ReadDatabaseKey(dir_.path()), "0123456789abcdef0123456789abcdef");

    // "secretvalue" has 11 characters: the error gives both lengths, but not the value.
    Write("database_key=secretvalue\n");
    const std::string error = ErrorOf([&] { ReadDatabaseKey(dir_.path()); });
    EXPECT_THAT(error, AllOf(HasSubstr("database_key"), HasSubstr("32"), HasSubstr("11")));
    EXPECT_THAT(error, ::testing::Not(HasSubstr("secretvalue")));
}

}  // namespace
}  // namespace velmar
