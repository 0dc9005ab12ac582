/*
 * Tests parse_message, which turns a page's bridge text into either a Message or a Refusal. A
 * Message holds the command, the reply ids, an optional service and args. The Refusal's reply_to
 * decides what can follow. When the callback and error ids could not be read, it is empty and the
 * message can only be dropped. When they were read, it carries them so the page can be told the
 * named problem. A last test checks that callback_script builds a reply script even from text that
 * is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "core/bridge_message.hpp"

using wixal::json;
using wixal::bridge::Message;
using wixal::bridge::parse_message;
using wixal::bridge::Refusal;

// Unwraps a parsed result for the reading tests. A refusal is reported as a test failure with its
// problem text, and a static default Message is returned instead. The field checks that follow
// then fail, rather than the test crashing on a bad variant access.
const Message& message(const std::variant<Message, Refusal>& parsed) {
    if (auto* r = std::get_if<Refusal>(&parsed)) ADD_FAILURE() << r->problem;
    static const Message none;
    return std::holds_alternative<Message>(parsed) ? std::get<Message>(parsed) : none;
}

TEST(BridgeMessage, ReadsACommandCall) {
    auto parsed = parse_message(R"({"cmd":"greet","callback":7,"error":8,"args":{"message":"x"}})");
    const auto& m = message(parsed);
    EXPECT_EQ(m.cmd, "greet");
    EXPECT_EQ(m.callback, 7u);
    EXPECT_EQ(m.error, 8u);
    EXPECT_EQ(m.args, (json{{"message", "x"}}));
    EXPECT_FALSE(m.service);

    // A service name comes through as given, and args defaults to an empty object when the message
    // has none.
    auto service = parse_message(R"({"cmd":"open","callback":1,"error":2,"service":"dialog.open"})");
    EXPECT_EQ(message(service).service, "dialog.open");
    EXPECT_EQ(message(service).args, json::object());

    // Surrogate pairs and escaped backslashes are text like any other.
    auto text = parse_message(
        R"({"cmd":"greet","callback":1,"error":2,"args":{"a":"\ud83d\ude00","b":"\\ud800"}} )");
    // A valid surrogate pair becomes its four-byte UTF-8 form. An escaped backslash followed by
    // u800 stays literal text and is not read as a surrogate.
    EXPECT_EQ(message(text).args, (json{{"a", "\xF0\x9F\x98\x80"}, {"b", "\\ud800"}}));
}

// Each text is either not a JSON object or lacks two usable ids. Ids must be distinct positive
// integers that fit in 32 bits, sit at the top level and be read in full. The last case is still
// dropped, with no reply address, although a lone surrogate comes before its single id.
TEST(BridgeMessage, MessagesWithoutReplyIdsAreDropped) {
    for (const char* text : {
             "", "not json", "[]", "\"greet\"", "null", "[{\"callback\":1,\"error\":2}]",
             R"({"cmd":"greet","error":2})",                              // no callback
             R"({"cmd":"greet","callback":"1","error":2})",              // id as text
             R"({"cmd":"greet","callback":-1,"error":2})",               // negative id
             R"({"cmd":"greet","callback":1.5,"error":2})",              // fractional id
             R"({"cmd":"greet","callback":0,"error":2})",                // zero id
             R"({"cmd":"greet","callback":4294967296,"error":2})",       // beyond 32 bits
             R"({"cmd":"greet","callback":3,"error":3})",                // one id for both
             R"({"cmd":"greet","callback":{"a":1},"error":2})",
             R"({"args":{"callback":1,"error":2}})",                     // ids only nested
             R"({"cmd":"greet","callback":1,"error")",                   // cut before an id
             R"({"cmd":"x","args":{"m":"\ud800"},"callback":1 junk)",
         }) {
        SCOPED_TRACE(text);
        auto parsed = parse_message(text);
        auto* refusal = std::get_if<Refusal>(&parsed);
        ASSERT_TRUE(refusal);
        EXPECT_FALSE(refusal->reply_to);
        EXPECT_TRUE(refusal->problem.starts_with("bad bridge message: "));
    }
}

// Once both ids are read, each later problem comes back addressed to callback 4 and error 5. This
// covers wrong types for args, service or cmd, a missing cmd, trailing text, and the JSON
// library's own parse errors. It also covers a lone surrogate anywhere, where the first one found
// is named in its original letter case.
TEST(BridgeMessage, UnusableMessagesWithReplyIdsAreRejectedByName) {
    const std::string ids = R"("callback":4,"error":5)";
    struct Case {
        std::string text;
        std::string problem;
    } cases[] = {
        {"{" + ids + R"(,"cmd":"greet","args":null})", "`args` must be an object, not null"},
        {"{" + ids + R"(,"cmd":"greet","args":[1]})", "`args` must be an object, not array"},
        {"{" + ids + R"(,"cmd":"greet","args":"x"})", "`args` must be an object, not string"},
        {"{" + ids + R"(,"cmd":"greet","service":null})", "`service` must be a string, not null"},
        {"{" + ids + R"(,"cmd":"greet","service":1})", "`service` must be a string, not number"},
        {"{" + ids + "}", "no `cmd`"},
        {"{" + ids + R"(,"cmd":null})", "`cmd` must be a string, not null"},
        // What JSON.stringify sends for a lone surrogate, wherever it sits.
        {R"({"cmd":"greet",)" + ids + R"(,"args":{"message":"a\ud800"}})",
         "a string holds the lone surrogate \\ud800, which is not Unicode text"},
        {R"({"cmd":"greet","args":{"message":"\udc00\ud800\ud800"},)" + ids + "}",
         "a string holds the lone surrogate \\udc00, which is not Unicode text"},
        {R"({"cmd":"greet","args":{"\uDBFFx":1},)" + ids + "}",
         "a string holds the lone surrogate \\uDBFF, which is not Unicode text"},
        {"{" + ids + R"(,"cmd":"greet"}junk)", "text follows the JSON object (at byte 38)"},
        {"{" + ids + R"(,"cmd":"greet"} {"cmd":"greet"})", "text follows the JSON object (at byte 39)"},
        // Broken after its ids: the parser's own words.
        {"{" + ids + R"(,"cmd":"greet")",
         "parse error at line 1, column 38: syntax error while parsing object - unexpected end "
         "of input; expected '}'"},
        {"{" + ids + ",\"cmd\":\"gr\x01\"}",
         "parse error at line 1, column 34: syntax error while parsing value - invalid string: "
         "control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"gr<U+0001>'"},
        {"{" + ids + ",\"cmd\":\"\xff\"}",
         "parse error at line 1, column 32: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte; last read: '\"\xff'"},
    };
    // The ids text is 22 bytes, so a message closed right after cmd greet is 38 bytes long.
    // Trailing junk is therefore reported at zero-based byte 38. After a space the report names
    // byte 39, the first byte that is not a space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_message(c.text);
        auto* refusal = std::get_if<Refusal>(&parsed);
        ASSERT_TRUE(refusal);
        ASSERT_TRUE(refusal->reply_to);
        EXPECT_EQ(refusal->reply_to->callback, 4u);
        EXPECT_EQ(refusal->reply_to->error, 5u);
        EXPECT_EQ(refusal->problem, "bad bridge message: " + c.problem);
    }
}

// callback_script must not throw on a string holding a byte that is not UTF-8; that byte is
// swapped for a three-byte UTF-8 sequence. Valid non-ASCII text and a closing script tag pass
// through unchanged.
TEST(BridgeMessage, RepliesSurviveTextsThatAreNotUtf8) {
    // An error text from the system can hold any bytes; the reply must still go out.
    std::string script;
    ASSERT_NO_THROW(script = wixal::bridge::callback_script(9, json(std::string("bad \xff byte"))));
    EXPECT_EQ(script, "window.__wixal__.call(9,\"bad \xEF\xBF\xBD byte\")");
    EXPECT_EQ(wixal::bridge::callback_script(3, json("入力文字: </script>")),
              "window.__wixal__.call(3,\"入力文字: </script>\")");
}
