/*
 * Tests JSONValue as a value type for arbitrary JSON: parse builds it, kind and the accessors
 * inspect it, text writes it in one fixed spelling, and equality compares content. Malformed,
 * out-of-range or too deeply nested input ends in a DocumentError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONValue.h"

using kestrune::DocumentError;
using kestrune::JSONValue;

TEST(JSONValue, ReadsEachCaseAndWritesItBack) {
    struct Case {
        const char* json;
        JSONValue::Kind kind;
        const char* written;
    };
    // The written text need not match the input: whole numbers lose their fraction, object keys
    // are sorted and slashes are escaped. Fifteen nines stay in plain digits, while one more,
    // 1000000000000000, switches to exponent form.
    const Case cases[] = {
        {"1", JSONValue::Kind::number, "1"},
        {"1.0", JSONValue::Kind::number, "1"},
        {"1e0", JSONValue::Kind::number, "1"},
        {"-0.0", JSONValue::Kind::number, "0"},
        {"0.1", JSONValue::Kind::number, "0.1"},
        {"999999999999999", JSONValue::Kind::number, "999999999999999"},
        {"1000000000000000", JSONValue::Kind::number, "1e+15"},
        {"true", JSONValue::Kind::boolean, "true"},
        {"null", JSONValue::Kind::null, "null"},
        {R"("a/b")", JSONValue::Kind::string, R"("a\/b")"},
        {"[3,[],{}]", JSONValue::Kind::array, "[3,[],{}]"},
        {R"({"b":2,"a":{"d":[1.5],"c":null}})", JSONValue::Kind::object, R"({"a":{"c":null,"d":[1.5]},"b":2})"},
    };
    for (const auto& c : cases) {
        JSONValue v = JSONValue::parse(c.json);
        EXPECT_EQ(v.kind(), c.kind) << c.json;
        EXPECT_EQ(v.text(), c.written) << c.json;
    }
}

TEST(JSONValue, TellsBooleansFromNumbers) {
    EXPECT_NE(JSONValue::parse("true"), JSONValue::parse("1"));
    EXPECT_EQ(JSONValue::parse("1").number(), 1.0);
    EXPECT_TRUE(JSONValue::parse("true").boolValue());
}

TEST(JSONValue, Equality) {
    // Member order is ignored and 2 equals 2.0, but array order counts, and a member holding null
    // is not the same as a missing member.
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":[1,2]})"), JSONValue::parse(R"({"b":[1,2.0],"a":1})"));
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    EXPECT_NE(JSONValue::parse(R"({"a":1})"), JSONValue::parse(R"({"a":1,"b":null})"));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    JSONValue nan(std::nan(""));
    EXPECT_NE(nan, nan);
    // "é" precomposed and decomposed are the same text.
    EXPECT_EQ(JSONValue("caf\xC3\xA9"), JSONValue("cafe\xCC\x81"));
    EXPECT_NE(JSONValue("cafe"), JSONValue("caf\xC3\xA9"));
    JSONValue shared = JSONValue::parse("[[1],[2]]");
    JSONValue copy = shared;
    EXPECT_EQ(shared, copy);
}

TEST(JSONValue, DeepNestingRoundTrips) {
    std::string deep;
    // Each round opens an object and an array, so 200 rounds make 400 levels that must still be
    // accepted.
    for (int i = 0; i < 200; ++i) deep += R"({"k":[)";
    deep += "1";
    for (int i = 0; i < 200; ++i) deep += "]}";
    JSONValue v = JSONValue::parse(deep);
    EXPECT_EQ(v.text(), deep);
    EXPECT_EQ(JSONValue::parse(v.text()), v);
}

TEST(JSONValue, RejectsNonJSONAndExcessiveNesting) {
    EXPECT_THROW(JSONValue::parse("{"), DocumentError);
    // The text is valid JSON grammar, but 1e400 lies beyond the largest double, about 1.8e308, and
    // is refused instead of becoming infinity.
    EXPECT_THROW(JSONValue::parse("1e400"), DocumentError);
    EXPECT_THROW(JSONValue::parse(std::string(100000, '[')), DocumentError);
    EXPECT_THROW(JSONValue(INFINITY).text(), DocumentError);
}
