/*
 * Checks that find_command maps a name to a Command only on an exact byte-for-byte match, and that
 * greet puts a fixed label before its message.
 */
#include <gtest/gtest.h>

#include "dispatcher/command_names.hpp"

using vostrel::Command;

// Near misses cover letter case, spaces around the name, one byte short or long, one byte changed
// at full length, and embedded NUL bytes. std::string keeps a NUL, so a name with a trailing NUL
// is a different name.
TEST(CommandNames, OnlyExactNamesMatch) {
    struct { std::string name; std::optional<Command> command; } cases[] = {
        {"greet", Command::greet},
        {"stop_image", Command::stop_image},
        {"create_image", Command::create_image},
        {"stop_pre_image", Command::stop_pre_image},
        {"get_task_result", Command::get_task_result},
        {"create_pre_image", Command::create_pre_image},
        {"open_folder_dialog", Command::open_folder_dialog},
        {"Greet", std::nullopt},
        {"greet ", std::nullopt},
        {" greet", std::nullopt},
        {"create_imag", std::nullopt},
        {"create_images", std::nullopt},
        {"", std::nullopt},
        {"stop_imagE", std::nullopt},        // right length, one byte off
        {std::string("get_task_resul\0", 15), std::nullopt},  // length 15 with a NUL
        {std::string("greet\0", 6), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vostrel::find_command(c.name), c.command);
    }
}

TEST(CommandNames, GreetPrefixesTheMessageUnchanged) {
    EXPECT_EQ(vostrel::greet("abc"), "入力文字: abc");
    EXPECT_EQ(vostrel::greet(""), "入力文字: ");
    // The label alone is 14 bytes: four three-byte UTF-8 characters, a colon and a space.
    EXPECT_EQ(vostrel::greet("").size(), 14u);
    EXPECT_EQ(vostrel::greet(" x "), "入力文字:  x ");
}
