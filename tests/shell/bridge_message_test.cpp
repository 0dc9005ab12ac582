#include <gtest/gtest.h>

#include "core/bridge_message.hpp"

using wixal::json;
using wixal::bridge::parse_message;

TEST(BridgeMessage, ReadsACommandCall) {
    auto m = parse_message(R"({"cmd":"greet","callback":7,"error":8,"args":{"message":"x"}})");
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_EQ(m.value().cmd, "greet");
    EXPECT_EQ(m.value().callback, 7u);
    EXPECT_EQ(m.value().error, 8u);
    EXPECT_EQ(m.value().args, (json{{"message", "x"}}));
    EXPECT_FALSE(m.value().service);

    auto service = parse_message(R"({"cmd":"open","callback":1,"error":2,"service":"dialog.open"})");
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(service.value().service, "dialog.open");
    EXPECT_EQ(service.value().args, json::object());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    for (const char* text : {
             "", "not json", "[]", "\"greet\"", "null",
             R"({"callback":1,"error":2})",                              // no name
             R"({"cmd":5,"callback":1,"error":2})",                      // name not a text
             R"({"cmd":"greet","error":2})",                             // no callback
             R"({"cmd":"greet","callback":"1","error":2})",              // id as text
             R"({"cmd":"greet","callback":-1,"error":2})",               // negative id
             R"({"cmd":"greet","callback":1.5,"error":2})",              // fractional id
             R"({"cmd":"greet","callback":0,"error":2})",                // zero id
             R"({"cmd":"greet","callback":4294967296,"error":2})",       // beyond 32 bits
             R"({"cmd":"greet","callback":3,"error":3})",                // one id for both
             R"({"cmd":"greet","callback":1,"error":2,"args":[1]})",     // args not an object
             R"({"cmd":"greet","callback":1,"error":2,"args":"x"})",
             R"({"cmd":"greet","callback":1,"error":2,"service":1})",    // service not a text
             R"({"cmd":"greet","callback":1,"error":2)",                 // truncated
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_message(text).ok());
    }
}

TEST(BridgeMessage, RepliesSurviveTextsThatAreNotUtf8) {
    // An error text from the system can hold any bytes; the reply must still go out.
    std::string script;
    ASSERT_NO_THROW(script = wixal::bridge::callback_script(9, json(std::string("bad \xff byte"))));
    EXPECT_EQ(script, "window.__wixal__.call(9,\"bad \xEF\xBF\xBD byte\")");
    EXPECT_EQ(wixal::bridge::callback_script(3, json("入力文字: </script>")),
              "window.__wixal__.call(3,\"入力文字: </script>\")");
}
