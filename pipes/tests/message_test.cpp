/*
 * Checks the comma-text parser and the message builder against a table of inputs and a round trip.
 * SplitCommaText turns the text into items, and StrToZubMessage fills Code, Target and Data from
 * them. The table pins the parser's rules: separators, quoting, number forms and int32 range, and
 * which inputs leave Data untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipes/ZubMessage.h"

namespace zub {
namespace {

struct ParseCase {
    std::string text;
    std::vector<std::string> items;
    int32_t code;
    std::string target;
    std::string data;  // "<kept>" when Data must stay as it was
};

const char* const kKept = "<kept>";

// Per the table, a message needs at least two items, and a failed code yields -1 with an empty
// Target. Data is the last item only when there are three to five items. Hex "$FFFFFFFF" keeps
// Target because all ones wraps to -1 as int32, while "2147483648" is out of range and fails.
TEST(ZubMessage, ParsesTheWorkedExamples) {
    const std::vector<ParseCase> cases = {
        {"42, alice, 75", {"42", "alice", "75"}, 42, "alice", "75"},
        {"41, All", {"41", "All"}, 41, "All", kKept},
        {"20, John Smith", {"20", "John", "Smith"}, 20, "John", "Smith"},
        {"42, John Smith, 75", {"42", "John", "Smith", "75"}, 42, "John", "75"},
        {"20, bob,", {"20", "bob", ""}, 20, "bob", ""},
        {"20, bob, ", {"20", "bob"}, 20, "bob", kKept},
        {"20, , bob", {"20", "", "bob"}, 20, "", "bob"},
        {"20", {"20"}, -1, "", kKept},
        {"", {}, -1, "", kKept},
        {"x, bob", {"x", "bob"}, -1, "", kKept},
        // Further rules of the same parser.
        {"$14, bob", {"$14", "bob"}, 20, "bob", kKept},
        {"0x1E, bob", {"0x1E", "bob"}, 30, "bob", kKept},
        {"a, b, c, d, e, f", {"a", "b", "c", "d", "e", "f"}, -1, "", kKept},
        {"42, a, b, c, 9", {"42", "a", "b", "c", "9"}, 42, "a", "9"},
        {"42, a, b, c, d, 9", {"42", "a", "b", "c", "d", "9"}, 42, "a", kKept},
        {"  40,ZUBsvc", {"40", "ZUBsvc"}, 40, "ZUBsvc", kKept},
        {"20, \"John Smith\"", {"20", "John Smith"}, 20, "John Smith", kKept},
        {"20, \"a\"\"b\", 1", {"20", "a\"b", "1"}, 20, "a\"b", "1"},
        {"20, \"open", {"20", "open"}, 20, "open", kKept},
        {"20\tbob", {"20", "bob"}, 20, "bob", kKept},
        {"20, b\xE9r", {"20", "b\xE9r"}, 20, "b\xE9r", kKept},
        {"2147483647, x", {"2147483647", "x"}, 2147483647, "x", kKept},
        {"-2147483648, x", {"-2147483648", "x"}, INT32_MIN, "x", kKept},
        {"2147483648, x", {"2147483648", "x"}, -1, "", kKept},
        {"$FFFFFFFF, x", {"$FFFFFFFF", "x"}, -1, "x", kKept},
        {"$100000000, x", {"$100000000", "x"}, -1, "", kKept},
        {"+7, x", {"+7", "x"}, 7, "x", kKept},
        {"$, x", {"$", "x"}, -1, "", kKept},
        {"4 2, x", {"4", "2", "x"}, 4, "2", "x"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        EXPECT_EQ(SplitCommaText(c.text), c.items);
        TZubMessage msg;
        // Data and Target are preset so each case shows which one the parser overwrote: a case
        // expecting kKept proves Data was left alone, and "previous" never survives a parse.
        msg.Data = kKept;
        msg.Target = "previous";
        StrToZubMessage(c.text, msg);
        EXPECT_EQ(msg.Code, c.code);
        EXPECT_EQ(msg.Target, c.target);
        EXPECT_EQ(msg.Data, c.data);
        EXPECT_TRUE(msg.Extra1.empty());
        EXPECT_TRUE(msg.Extra2.empty());
    }
}

// Builds texts with ZubMessageText and parses one back, so the fields must come out as they went
// in.
TEST(ZubMessage, SendersTextsParseBack) {
    EXPECT_EQ(ZubMessageText(MsgCodeReload, "All"), "41, All");
    EXPECT_EQ(ZubMessageText(MsgCodeReset, "ZUBsvc"), "40, ZUBsvc");
    const std::string usage = ZubMessageText(MsgCodeTimeUsage, "alice", "75");
    EXPECT_EQ(usage, "42, alice, 75");

    TZubMessage msg;
    StrToZubMessage(usage, msg);
    EXPECT_EQ(msg.Code, MsgCodeTimeUsage);
    EXPECT_EQ(msg.Target, "alice");
    EXPECT_EQ(msg.Data, "75");
}

}  // namespace
}  // namespace zub
