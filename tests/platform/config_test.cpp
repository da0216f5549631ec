#include "platform/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("velmar-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const std::string& text) {
        const fs::path file = folder_ / std::string(kConfigFileName);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::string ErrorOf(auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    fs::path folder_;
};

TEST_F(ConfigTest, ReadsKeysIgnoringCommentsBlanksAndSpaces) {
    Write("# comment\n\n  database_key = abc=def \r\nother=1\n   # indented comment\nempty=\n");
    const Config config = Config::LoadFromFolder(folder_);
    EXPECT_EQ(config.Get("database_key"), "abc=def");
    EXPECT_EQ(config.Get("other"), "1");
    EXPECT_EQ(config.Get("empty"), "");
    EXPECT_EQ(config.Find("missing"), std::nullopt);
}

TEST_F(ConfigTest, ErrorsNameTheFileAndTheProblem) {
    const std::string file = (folder_ / std::string(kConfigFileName)).string();
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(folder_); }),
                AllOf(HasSubstr("cannot read configuration file"), HasSubstr(file)));

    Write("a=1\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(folder_).Get("database_key"); }),
                AllOf(HasSubstr(file), HasSubstr("database_key")));

    Write("a=1\njust words\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(folder_); }),
                AllOf(HasSubstr(file + " line 2"), HasSubstr("key=value")));

    Write("a=1\n=2\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(folder_); }), HasSubstr(file + " line 2"));

    Write("a=1\na=2\n");
    EXPECT_THAT(ErrorOf([&] { Config::LoadFromFolder(folder_); }),
                AllOf(HasSubstr(file + " line 2"), HasSubstr("twice")));
}

TEST_F(ConfigTest, DatabaseKeyMustHaveItsLengthAndIsNeverEchoed) {
    Write("database_key=0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(ReadDatabaseKey(folder_), "0123456789abcdef0123456789abcdef");

    Write("database_key=secretvalue\n");
    const std::string error = ErrorOf([&] { ReadDatabaseKey(folder_); });
    EXPECT_THAT(error, AllOf(HasSubstr("database_key"), HasSubstr("32"), HasSubstr("11")));
    EXPECT_THAT(error, ::testing::Not(HasSubstr("secretvalue")));
}

}  // namespace
}  // namespace velmar
