/*
 * Checks the JSON value type: what each constructor stores, how lookup, copying, assignment and
 * appending behave, and what equality compares. The small builders wrap brace lists into objects
 * and arrays, and the nested sample command made from them serves the copy, assignment and
 * equality tests. Tests build that sample afresh whenever they need an untouched reference, so a
 * change that leaks from a copy into its source shows up as an inequality. Several checks compare
 * addresses instead of contents, because they are about which object was found or whether storage
 * is shared.
 */
#include "format/jsonvalue.h"
#include "jsonvalueprinter.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The named list type is spelled out so that the braces become an object. The members are copied
// out of the initializer list, whose own storage ends with the call expression.
JsonValue object(std::initializer_list<JsonMember> members)
{
    return JsonValue(JsonMemberList(members));
}

// Works like the object builder, with bare values in place of key and value pairs.
JsonValue array(std::initializer_list<JsonValue> elements)
{
    return JsonValue(JsonElementList(elements));
}

// {"cmd":"Game.SubscribeState","data":{"number":3,"subscribe":1,"list":[1,"two",true]}}
JsonValue sampleCommand()
{
    return object({
        {u"cmd", JsonValue(std::u16string(u"Game.SubscribeState"))},
        {u"data",
         object({
             {u"number", JsonValue(3)},
             {u"subscribe", JsonValue(1)},
             {u"list", array({JsonValue(1), JsonValue(std::u16string(u"two")), JsonValue(true)})},
         })},
    });
}

TEST(JsonValue, DefaultIsNullWithoutContent)
{
    const JsonValue value;
    EXPECT_EQ(value.kind(), JsonValue::Null);
    EXPECT_TRUE(value.str().empty());
    EXPECT_EQ(value.members(), nullptr);
    EXPECT_EQ(value.elements(), nullptr);
    EXPECT_EQ(value.intValue(), 0);
    EXPECT_FALSE(value.boolValue());
    // A default value must also equal the shared null that failed lookups return by reference.
    EXPECT_EQ(value, sharedNull);
}

TEST(JsonValue, ConstructorsGiveKindAndContent)
{
    // The payload is what intValue() must give: the number itself for an integer, 1 or 0 for a
    // boolean, and 0 for strings, objects and arrays.
    struct Case
    {
        const char *name;
        JsonValue value;
        JsonValue::Kind kind;
        int64_t payload;
        bool hasMembers;
        bool hasElements;
    };
    const Case cases[] = {
        {"true", JsonValue(true), JsonValue::Boolean, 1, false, false},
        {"false", JsonValue(false), JsonValue::Boolean, 0, false, false},
        {"int", JsonValue(-5), JsonValue::Integer, -5, false, false},
        {"int64 max", JsonValue(INT64_MAX), JsonValue::Integer, INT64_MAX, false, false},
        {"int64 min", JsonValue(INT64_MIN), JsonValue::Integer, INT64_MIN, false, false},
        {"string literal", JsonValue(u"abc"), JsonValue::String, 0, false, false},
        {"empty object", JsonValue(JsonMemberList {}), JsonValue::Object, 0, true, false},
        {"empty array", JsonValue(JsonElementList {}), JsonValue::Array, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.intValue(), c.payload);
        // Even an empty object or array gives a non-null list pointer, so the pointer tells the
        // kind and not whether there is content.
        EXPECT_EQ(c.value.members() != nullptr, c.hasMembers);
        EXPECT_EQ(c.value.elements() != nullptr, c.hasElements);
        if (c.hasMembers) {
            EXPECT_TRUE(c.value.members()->empty());
        }
        if (c.hasElements) {
            EXPECT_TRUE(c.value.elements()->empty());
        }
    }
    // A character pointer makes a String, never a Boolean.
    EXPECT_EQ(JsonValue(u"abc").str(), u"abc");
}

// Only the low eight bits count: 256 is 0x100, whose low byte is 0, so it reads false, while 257
// is 0x101 and reads true. All bits of -1 are set, so it reads true as well.
TEST(JsonValue, BoolValueReadsTheLowestByteOfThePayload)
{
    const struct
    {
        const char *name;
        JsonValue value;
        bool expected;
    } cases[] = {
        {"true", JsonValue(true), true},    {"false", JsonValue(false), false},
        {"1", JsonValue(1), true},          {"256: low byte zero", JsonValue(256), false},
        {"257", JsonValue(257), true},      {"-1", JsonValue(-1), true},
        {"string", JsonValue(u"1"), false}, {"null", JsonValue(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.boolValue(), c.expected);
    }
}

TEST(JsonValue, LookupFindsTheFirstExactKey)
{
    // The key with a zero unit needs its explicit length of 3; built from the pointer alone it
    // would end after "b". The two "a" entries hold different numbers so that the result tells
    // them apart.
    const JsonValue value = object({
        {u"a", JsonValue(1)},
        {u"A", JsonValue(2)},
        {u"a", JsonValue(3)},
        {u"ab", JsonValue(4)},
        {std::u16string(u"b\0c", 3), JsonValue(5)},
    });
    const struct
    {
        const char *name;
        std::u16string_view key;
        // Points at the expected entry inside the object's own list. The object is const and stays
        // unchanged, so these addresses hold for the whole test.
        const JsonMember *member;
    } cases[] = {
        {"first of two a", u"a", &(*value.members())[0]},
        {"upper case is another key", u"A", &(*value.members())[1]},
        {"longer key", u"ab", &(*value.members())[3]},
        {"key with a zero unit", std::u16string_view(u"b\0c", 3), &(*value.members())[4]},
        {"prefix of a key", u"b", nullptr},
        {"absent", u"x", nullptr},
        {"empty", u"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value.findMember(c.key), c.member);
        // The reference must lead to the stored value itself or to the one shared null. Comparing
        // addresses rules out an equal copy.
        EXPECT_EQ(&value.memberValue(c.key), c.member ? &c.member->value : &sharedNull);
    }
    EXPECT_EQ(value.memberValue(u"a").intValue(), 1);
    EXPECT_EQ(value.memberValue(u"x").kind(), JsonValue::Null);
}

TEST(JsonValue, LookupOnOtherKindsFindsNothing)
{
    const struct
    {
        const char *name;
        JsonValue value;
    } cases[] = {
        {"string", JsonValue(u"a")},  {"array", array({JsonValue(u"a")})},
        {"null", JsonValue()},        {"integer", JsonValue(1)},
        {"boolean", JsonValue(true)}, {"empty object", JsonValue(JsonMemberList {})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.findMember(u"a"), nullptr);
        EXPECT_EQ(&c.value.memberValue(u"a"), &sharedNull);
    }
}

TEST(JsonValue, CopiesAreDeep)
{
    const JsonValue original = sampleCommand();
    JsonValue copy = original;
    EXPECT_EQ(copy, original);
    // Equal contents are not enough here: the two values must own separate member lists.
    EXPECT_NE(copy.members(), original.members());

    (*copy.members())[0].value = JsonValue(u"other");
    // Member 1 of the command is "data" and member 2 of that is "list". The reference survives the
    // append below because only the list's own elements may move, not the value that holds them.
    JsonValue &list = (*(*copy.members())[1].value.members())[2].value;
    (*list.elements())[1] = JsonValue(2);
    appendElement(*list.elements(), JsonValue(false));

    // All three edits went to the copy, at the top level and two levels down, so the original must
    // still match a freshly built sample.
    EXPECT_EQ(original, sampleCommand());
    EXPECT_EQ(original.memberValue(u"cmd").str(), u"Game.SubscribeState");
    EXPECT_EQ(original.memberValue(u"data").memberValue(u"list").elements()->size(), 3u);
    EXPECT_NE(copy, original);

    JsonValue assigned(5);
    // The target held an integer before, so this assignment also changes the kind.
    assigned = original;
    EXPECT_EQ(assigned, original);
    (*assigned.members())[1].value = JsonValue();
    EXPECT_EQ(original, sampleCommand());
}

TEST(JsonValue, ConstructionFromAListCopiesIt)
{
    JsonMemberList members {{u"k", JsonValue(1)}};
    const JsonValue value(members);
    // Both an edit in place and an append to the source list must leave the value built from it
    // untouched.
    members[0].value = JsonValue(2);
    appendMember(members, u"x", JsonValue(3));
    EXPECT_EQ(value, object({{u"k", JsonValue(1)}}));
}

// Assigning from a value's own parts: the source dies with the old content, so it must be
// copied (or taken) first. ASan catches any use of the released content.
TEST(JsonValue, AssignmentFromItsOwnPartsLeavesACorrectValue)
{
    // Copies of the inner parts are taken first, because the assignments below destroy the tree
    // that holds them.
    const JsonValue data = sampleCommand().memberValue(u"data");
    const JsonValue list = data.memberValue(u"list");

    JsonValue value = sampleCommand();
    const JsonValue &self = value;
    value = self;
    EXPECT_EQ(value, sampleCommand());

    // Each step descends into what the previous one left: member 1 of the command is "data",
    // member 2 of that is "list", and element 1 of that is "two". The indexes are right only in
    // this order.
    value = (*value.members())[1].value;
    EXPECT_EQ(value, data);

    value = (*value.members())[2].value;
    EXPECT_EQ(value, list);

    value = (*value.elements())[1];
    EXPECT_EQ(value, JsonValue(u"two"));

    JsonValue moved = sampleCommand();
    // The source lies inside the target, so freeing the target's old content before taking the
    // source would destroy what is being moved.
    moved = std::move((*moved.members())[1].value);
    EXPECT_EQ(moved, data);
    JsonValue &alias = moved;
    // Moving a value onto itself must keep its content, not leave it emptied.
    moved = std::move(alias);
    EXPECT_EQ(moved, data);
}

TEST(JsonValue, AppendingCopiesEvenFromTheSameList)
{
    JsonElementList elements {JsonValue(u"first")};
    // One element plus forty appends gives the 41 checked below.
    for (int i = 0; i < 40; ++i)
        appendElement(elements, elements.front()); // reallocates while the source lives in it
    ASSERT_EQ(elements.size(), 41u);
    for (const JsonValue &element : elements)
        EXPECT_EQ(element.str(), u"first");

    JsonMemberList members {{u"k", JsonValue(u"v")}};
    // Key and value both refer into the list that grows, so both have to survive a reallocation
    // during the append.
    for (int i = 0; i < 40; ++i)
        appendMember(members, members.front().key, members.front().value);
    ASSERT_EQ(members.size(), 41u);
    EXPECT_EQ(members.back(), (JsonMember {u"k", JsonValue(u"v")}));
}

TEST(JsonValue, EqualityComparesKindContentAndOrder)
{
    // Values of different kinds differ even when their payloads agree, as with true and 1. Order
    // counts too: the same two members swapped make another object.
    const struct
    {
        const char *name;
        JsonValue a;
        JsonValue b;
        bool equal;
    } cases[] = {
        {"same command", sampleCommand(), sampleCommand(), true},
        {"true and 1", JsonValue(true), JsonValue(1), false},
        {"empty object and null", JsonValue(JsonMemberList {}), JsonValue(), false},
        {"empty object and empty array", JsonValue(JsonMemberList {}), JsonValue(JsonElementList {}), false},
        {"member order", object({{u"a", JsonValue(1)}, {u"b", JsonValue(2)}}),
         object({{u"b", JsonValue(2)}, {u"a", JsonValue(1)}}), false},
        {"element order", array({JsonValue(1), JsonValue(2)}), array({JsonValue(2), JsonValue(1)}), false},
        {"nested difference", array({array({JsonValue(1)})}), array({array({JsonValue(2)})}), false},
        {"string case", JsonValue(u"a"), JsonValue(u"A"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Both operators are checked, so that neither can drift away from the other.
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

} // namespace
