/*
 * Tests decode_text_argument, which reads one string field from a command's JSON arguments. It
 * returns either a string_view into the JSON (borrowed) or a copied std::string. The case table
 * drives both forms through the same inputs. Successes must yield identical text. Failures must
 * yield identical messages except for the word naming the expected type, and the arguments must
 * come out unchanged.
 */
#include <gtest/gtest.h>

#include "wixal/command.hpp"

using wixal::json;

namespace {

// The loop checks text alone to pick the expected outcome, so a success row leaves detail null.
struct Case {
    const char* name;
    const char* arguments;  // JSON
    const char* key;
    const char* text;       // the decoded text, or null for an error
    const char* detail;     // "%s" stands for the expected-type word
};

// Text is returned exactly as stored, whether empty or with its spaces. Key lookup is
// case-sensitive and other keys are ignored. Each JSON type has its own wording: scalars are
// quoted in backticks, and arrays and objects are named sequence and map.
const Case cases[] = {
    {"text", R"({"message":"abc"})", "message", "abc", nullptr},
    {"empty text", R"({"message":""})", "message", "", nullptr},
    {"untrimmed", R"({"message":"  a b  "})", "message", "  a b  ", nullptr},
    {"extra keys", R"({"z":1,"message":"x","a":null})", "message", "x", nullptr},
    {"missing", R"({})", "message", nullptr, "command greet missing required key message"},
    {"other case", R"({"Message":"x"})", "message", nullptr,
     "command greet missing required key message"},
    {"null", R"({"message":null})", "message", nullptr, "invalid type: null, expected %s"},
    {"integer", R"({"message":5})", "message", nullptr, "invalid type: integer `5`, expected %s"},
    {"negative", R"({"message":-12})", "message", nullptr,
     "invalid type: integer `-12`, expected %s"},
    {"true", R"({"message":true})", "message", nullptr, "invalid type: boolean `true`, expected %s"},
    {"false", R"({"message":false})", "message", nullptr,
     "invalid type: boolean `false`, expected %s"},
    {"float", R"({"message":1.5})", "message", nullptr,
     "invalid type: floating point `1.5`, expected %s"},
    {"array", R"({"message":["a"]})", "message", nullptr, "invalid type: sequence, expected %s"},
    {"object", R"({"message":{"a":"b"}})", "message", nullptr, "invalid type: map, expected %s"},
};

// Builds the full error for one form by putting the expected-type word in place of %s and wrapping
// the detail with the key and the command greet. Example: the null row with "a string" gives
// invalid args `message` for command `greet`: invalid type: null, expected a string.
std::string expect_error(const Case& c, const std::string& word) {
    std::string detail = c.detail;
    if (auto at = detail.find("%s"); at != std::string::npos) detail.replace(at, 2, word);
    return std::string("invalid args `") + c.key + "` for command `greet`: " + detail;
}

}  // namespace

TEST(DecodeTextArgument, BothFormsAgreeExceptForTheExpectedWord) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json arguments = json::parse(c.arguments);
        // This copy is compared at the end to show that neither form alters the arguments.
        const json before = arguments;
        auto borrowed = wixal::decode_text_argument<std::string_view>("greet", c.key, arguments);
        auto copied = wixal::decode_text_argument<std::string>("greet", c.key, arguments);
        if (c.text) {
            ASSERT_TRUE(borrowed.ok()) << borrowed.error().message;
            ASSERT_TRUE(copied.ok()) << copied.error().message;
            EXPECT_EQ(borrowed.value(), c.text);
            EXPECT_EQ(copied.value(), c.text);
        } else {
            ASSERT_FALSE(borrowed.ok());
            ASSERT_FALSE(copied.ok());
            EXPECT_EQ(borrowed.error().message, expect_error(c, "a borrowed string"));
            EXPECT_EQ(copied.error().message, expect_error(c, "a string"));
        }
        EXPECT_EQ(arguments, before);
    }
}

// Equal data pointers show that the borrowed form points into the JSON's own string storage, so it
// is valid only while arguments lives.
TEST(DecodeTextArgument, InPlaceFormBorrowsFromTheArguments) {
    const json arguments = {{"outputPath", "/tmp/x"}};
    auto text = wixal::decode_text_argument<std::string_view>("open_folder_dialog", "outputPath",
                                                              arguments);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value().data(), arguments["outputPath"].get_ref<const std::string&>().data());
}

// The command and key passed in appear as given in the message.
TEST(DecodeTextArgument, NamesTheCommandAndKeyGiven) {
    auto r = wixal::decode_text_argument<std::string>("create_image", "imageNum", json{{"imageNum", 10}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "invalid args `imageNum` for command `create_image`: invalid type: integer `10`, "
              "expected a string");
}
