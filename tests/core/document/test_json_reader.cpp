/*
 * Covers how JSON text is read and how a failure is located. JSONPath builds a chain of keys and
 * positions, JSONReader::parse turns text into a JSON tree, and JSONReader::Object reads members
 * while extending the path, so an error can name the exact value that failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/JSONReader.h"

using namespace kestrune;

namespace {

// A path made in a helper, from keys that are gone once it returns.
JSONPath madeFromTemporaries() {
    // Both strings end with this function, so the returned path must hold its own copy of the
    // keys.
    std::string clips = "clips";
    JSONPath path = JSONPath().member(clips).element(2);
    std::string media = "media";
    return path.member(media).member(std::string("width"));
}

}  // namespace

TEST(JSONPath, SpellsTheChainOfKeysAndPositions) {
    const JSONPath root;
    struct Case {
        JSONPath path;
        std::string text;
    };
    const Case cases[] = {
        {root, ""},
        {root.member("clips"), "clips"},
        {root.element(3), "[3]"},
        {root.element(0).member("a"), "[0].a"},
        {root.member("clips").element(0).element(1).member("media"), "clips[0][1].media"},
        {JSONPath().member("placement").member("p1"), "placement.p1"},
        {madeFromTemporaries(), "clips[2].media.width"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path.text(), c.text);
}

TEST(JSONPath, APathOutlivesTheParentItWasMadeFrom) {
    JSONPath kept = JSONPath().member("placement");
    JSONPath child = JSONPath().member("folders").element(1).member("id");
    {
        JSONPath parent = JSONPath().member("a");
        // The parent is destroyed at the end of this block, yet the kept path still needs its "a"
        // step.
        kept = parent.member("b");
    }
    EXPECT_EQ(kept.text(), "a.b");
    EXPECT_EQ(child.text(), "folders[1].id");
}

TEST(JSONReader, ReadsTheWholeTextByItsLength) {
    using namespace std::string_literals;
    // Every one of these holds a NUL byte, which no JSON text may hold.
    const std::string invalid[] = {
        "123\0"s, "123\0 "s, "\0"s, "[1]\0[2]"s, "{\"a\":1}\0"s, "\"a\0b\""s, " \0 1"s,
    };
    for (const std::string& text : invalid) {
        EXPECT_THROW(JSONReader::parse(text), DocumentError) << text.size();
    }
    EXPECT_EQ(JSONReader::parse("123"), 123);
    // The escaped form is legal JSON and yields a real NUL, so the string read has three
    // characters.
    EXPECT_EQ(JSONReader::parse("\"a\\u0000b\"").get<std::string>(), "a\0b"s);
}

TEST(JSONReader, ErrorsNameThePathOfTheBadValue) {
    nlohmann::json json = JSONReader::parse(R"({"folders":[{"id":"x"},{"id":3}]})");
    JSONReader::Object object(json, {});
    try {
        // The callback receives each element with its own path. The first id is text and passes;
        // the second is a number, so the failure carries "folders[1].id".
        object.requiredArray("folders", [](const nlohmann::json& v, const JSONPath& path) {
            return JSONReader::Object(v, path).requiredString("id");
        });
        FAIL() << "a number read as text";
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.codingPath(), "folders[1].id");
    }
}
