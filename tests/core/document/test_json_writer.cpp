/*
 * Pins the exact text JSONWriter produces. Values go in through calls such as key, field and the
 * begin and end pairs, and take hands over the finished text. Keys must rise strictly within an
 * object, and numbers must be finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONWriter.h"

using kestrune::DocumentError;
using kestrune::JSONWriter;

TEST(JSONWriter, SpellsDoublesByTheWholeNumberRule) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers below 1e15 in size are written without fraction or exponent, and negative zero
    // becomes "0". Other values get the shortest digits that identify them, so one third stops
    // after sixteen threes.
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {1e-7, "1e-07"},
        {-14.0, "-14"},
        {0.76, "0.76"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONWriter::spell(c.value), c.text) << c.value;
}

TEST(JSONWriter, SpellsFloatsInShortestSinglePrecision) {
    // Widened to a double, 0.1f is about 0.10000000149, so going through the double spelling would
    // expose digits the float never meant.
    EXPECT_EQ(JSONWriter::spell32(0.1f), "0.1");
    EXPECT_EQ(JSONWriter::spell32(-180.0f), "-180");
    EXPECT_EQ(JSONWriter::spell32(-23.456f), "-23.456");
    EXPECT_EQ(JSONWriter::spell32(0.87f), "0.87");
}

TEST(JSONWriter, EscapesSlashesQuotesAndControlCharacters) {
    JSONWriter w;
    w.string("a/b \"q\" \\ \n\t\x01 é </script>");
    EXPECT_EQ(w.take(), R"("a\/b \"q\" \\ \n\t\u0001 é <\/script>")");
}

TEST(JSONWriter, WritesNestedStructures) {
    JSONWriter w;
    w.beginObject();
    w.field("a", std::int64_t{1});
    w.field("b", std::vector<double>{1.0, 2.5});
    // A bare key must be followed by its value, here a whole array; field does both steps in one
    // call.
    w.key("c");
    w.beginArray();
    w.beginObject();
    w.endObject();
    w.null();
    w.endArray();
    w.field("d", true);
    w.field("e", "text");
    w.endObject();
    EXPECT_EQ(w.take(), R"({"a":1,"b":[1,2.5],"c":[{},null],"d":true,"e":"text"})");
}

TEST(JSONWriter, RefusesKeysOutOfOrderAndNonFiniteNumbers) {
    JSONWriter w;
    w.beginObject();
    w.field("b", 1.0);
    // After "b", an earlier key and the same key are both refused, which rules out duplicates too.
    // Wrong call order gives std::logic_error, while a number JSON cannot hold gives
    // DocumentError.
    EXPECT_THROW(w.key("a"), std::logic_error);
    EXPECT_THROW(w.key("b"), std::logic_error);

    JSONWriter n;
    EXPECT_THROW(n.number(std::numeric_limits<double>::quiet_NaN()), DocumentError);
    EXPECT_THROW(n.number(INFINITY), DocumentError);
    EXPECT_THROW(n.number32(-INFINITY), DocumentError);
}

TEST(JSONWriter, WritesUntypedValuesSorted) {
    auto v = nlohmann::json::parse(R"({"z":1,"a":[true,null,2.0,"x/y"],"m":{"b":1.5,"a":-3}})");
    JSONWriter w;
    w.value(v);
    EXPECT_EQ(w.take(), R"({"a":[true,null,2,"x\/y"],"m":{"a":-3,"b":1.5},"z":1})");
}
