/*
 * Checks the value type on its own: which kind each constructor gives, what getters and finders
 * return for a missing or mismatching target, and how values are built, copied, compared and
 * moved. The tests share no state. Reader and writer serve only as a short way to set up a tree
 * and to check its shape.
 */
#include <gtest/gtest.h>

#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace {

using json::Kind;

TEST(JsonValue, ConstructorsPickTheKind)
{
    EXPECT_EQ(json::Value().kind(), Kind::Null);
    EXPECT_EQ(json::Value(nullptr).kind(), Kind::Null);
    EXPECT_EQ(json::Value(true).kind(), Kind::Bool);
    EXPECT_EQ(json::Value(-1).kind(), Kind::Int);
    EXPECT_EQ(json::Value(std::int64_t(1)).kind(), Kind::Int);
    // The kind follows the C++ type and not the size of the number: an unsigned 1 is a UInt, while
    // the reader makes an Int of the same digit.
    EXPECT_EQ(json::Value(1u).kind(), Kind::UInt);
    EXPECT_EQ(json::Value(std::uint16_t(50010)).kind(), Kind::UInt);
    EXPECT_EQ(json::Value(1.5).kind(), Kind::Real);
    // A string literal must not end up as a Bool, although a pointer converts to bool by a
    // built-in conversion.
    EXPECT_EQ(json::Value("text").kind(), Kind::String);
    EXPECT_EQ(json::Value(std::string_view("text")).kind(), Kind::String);
    EXPECT_EQ(json::Value::array().kind(), Kind::Array);
    EXPECT_EQ(json::Value::object().kind(), Kind::Object);
}

// A getter used on the wrong kind neither fails nor converts, so a caller who must tell a real 0
// or an empty string from a mismatch has to check the kind first.
TEST(JsonValue, WrongKindGettersGiveNeutralValues)
{
    const json::Value s("x");
    EXPECT_FALSE(s.getBool());
    EXPECT_EQ(s.getInt64(), 0);
    EXPECT_EQ(s.getReal(), 0.0);
    EXPECT_TRUE(s.getArray().empty());
    EXPECT_TRUE(s.getObject().empty());
    EXPECT_EQ(json::Value(5).getString(), "");
    EXPECT_EQ(s.findFirst("x"), nullptr);
}

TEST(JsonValue, FindersKeepDuplicatesApart)
{
    json::Value v;
    ASSERT_TRUE(json::read(R"({"n":"first","n":2,"m":1,"n":[3],"n":4.5,"n":5})", v));
    ASSERT_EQ(v.getObject().size(), 6u);
    EXPECT_EQ(v.findFirst("n")->getString(), "first");
    // With a kind given, the search passes over members of the right name but another kind: the
    // string "first" is skipped and the 2 is found.
    EXPECT_EQ(v.findFirst("n", Kind::Int)->getInt64(), 2);
    EXPECT_EQ(v.findFirst("n", Kind::Array)->getArray().size(), 1u);
    EXPECT_EQ(v.findFirst("n", Kind::Real)->getReal(), 4.5);
    EXPECT_EQ(v.findFirst("n", Kind::Object), nullptr);
    EXPECT_EQ(v.findLast("n")->getInt64(), 5);
    EXPECT_EQ(v.findLast("absent"), nullptr);
    EXPECT_EQ(json::findFirst(v.getObject(), "m")->getInt64(), 1);
    // Member order survives a write.
    EXPECT_EQ(json::writeCompact(v), R"({"n":"first","n":2,"m":1,"n":[3],"n":4.5,"n":5})");
}

// The number is too large for an Int and is stored as a UInt, yet a search for Kind::Int finds it.
// A search for Kind::Real does not.
TEST(JsonValue, UnsignedCountsAsAnInteger)
{
    json::Value v;
    ASSERT_TRUE(json::read(R"({"n":18446744073709551615})", v));
    ASSERT_NE(v.findFirst("n", Kind::Int), nullptr);
    EXPECT_NE(v.findFirst("n", Kind::UInt), nullptr);
    EXPECT_EQ(v.findFirst("n", Kind::Real), nullptr);
}

TEST(JsonValue, BuildersNestInPlace)
{
    json::Value root;
    // Pushing with a name turns the null root into an object, and the returned reference is to the
    // stored member, so filling it changes root.
    json::Value& inner = root.push("inner", json::Value());
    inner.push("a", 1);
    // A null becomes what the first push needs: push with a name makes an object, push without one
    // makes an array.
    inner.push("b", json::Value()).push(2);
    EXPECT_EQ(json::writeCompact(root), R"({"inner":{"a":1,"b":[2]}})");

    json::Value scalar(5);
    // The old 5 is discarded and does not become the first element.
    scalar.push(6);  // a builder on a scalar starts a fresh array
    EXPECT_EQ(json::writeCompact(scalar), "[6]");
}

TEST(JsonValue, CopiesAreDeepAndCompareByContent)
{
    json::Value a;
    a.push("x", json::Value::array()).push("y");
    json::Value b = a;
    EXPECT_TRUE(a == b);
    // Changes the array two levels down in b from ["y"] to ["y",1]. Were the copy to share it, a
    // would change as well and the two would still be equal.
    b.objectPtr()->front().second.arrayPtr()->push_back(json::Value(1));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(json::Value(1) == json::Value(1u));  // kinds differ
    EXPECT_FALSE(json::Value(1) == json::Value(1.0));
}

// Strings, arrays and objects sit behind a pointer: a value they were moved
// out of still reads, compares and builds as an empty one of its kind.
TEST(JsonValue, MovedFromValuesStayUsable)
{
    json::Value text(std::string(100, 'x'));
    json::Value list = json::Value::array();
    list.push(1);
    json::Value members = json::Value::object();
    members.push("a", 1);
    // The moves happen here; the array exists to take over the contents, so that the sources can
    // be examined afterwards.
    const json::Value taken[] = {std::move(text), std::move(list), std::move(members)};
    EXPECT_EQ(taken[0].getString().size(), 100u);

    EXPECT_TRUE(text.isString());
    EXPECT_EQ(text.getString(), "");
    EXPECT_TRUE(text == json::Value(""));
    // Even after the move there must be a string to write into, since callers use the pointer
    // directly.
    ASSERT_NE(text.stringPtr(), nullptr);
    *text.stringPtr() += "again";
    EXPECT_EQ(text.getString(), "again");

    EXPECT_TRUE(list.getArray().empty());
    EXPECT_TRUE(list == json::Value::array());
    // The old element went with the move, so only the 2 is in the array.
    list.push(2);
    EXPECT_EQ(json::writeCompact(list), "[2]");

    EXPECT_TRUE(members.getObject().empty());
    EXPECT_EQ(members.findFirst("a"), nullptr);
    json::Value copy = members;
    EXPECT_TRUE(copy == json::Value::object());
}

} // namespace
