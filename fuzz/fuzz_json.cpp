// Fuzzes the JSON reader with properties that must hold for every input:
//  - utf8ToUtf16 keeps exactly the characters QString::fromUtf8 keeps, gives well-formed
//    UTF-16, and never more replacement characters than Qt (which replaces byte by byte where
//    we replace whole ill-formed subsequences);
//  - a failed parseJsonText leaves the caller's value as it was;
//  - a value that parses has no kind the reader cannot produce, nests no deeper than the
//    limit, and printed back as JSON parses again to an equal value that prints the same;
//  - a document fed to parseFragment in two pieces, once it has begun in the first, ends with
//    the same result and the same tree as in one piece.
//  - parseJsonText, whose tree lives in an arena, succeeds exactly when the malloc tree of
//    parseFragment closes and converts, and gives the same value.
#include "format/jsonconverter.h"
#include "format/jsonparser.h"
#include "format/jsonreader.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool property)
{
    if (!property)
        __builtin_trap();
}

void appendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// True when every surrogate is part of a pair.
bool wellFormed(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]))
            ++i;
        else if (isHigh(text[i]) || isLow(text[i]))
            return false;
    }
    return true;
}

// The UTF-8 of well-formed UTF-16. With escape set, the result can stand between quotes.
void appendText(std::string &out, std::u16string_view text, bool escape)
{
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (isHigh(text[i])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (escape && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (escape && c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        } else {
            appendUtf8(out, c);
        }
    }
}

// Prints a value as JSON. Keys are held as written (escapes undecoded), so they go out as
// they are; string values are held decoded and go out escaped.
void print(std::string &out, const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Object: {
        out += '{';
        bool first = true;
        for (const JsonMember &member : *value.members()) {
            if (!first)
                out += ',';
            first = false;
            check(wellFormed(member.key));
            out += '"';
            appendText(out, member.key, false);
            out += "\":";
            print(out, member.value);
        }
        out += '}';
        break;
    }
    case JsonValue::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue &element : *value.elements()) {
            if (!first)
                out += ',';
            first = false;
            print(out, element);
        }
        out += ']';
        break;
    }
    case JsonValue::String:
        check(wellFormed(value.str()));
        check(value.str().find(u'\0') == std::u16string::npos);
        out += '"';
        appendText(out, value.str(), true);
        out += '"';
        break;
    case JsonValue::Boolean:
        check(value.intValue() == 0 || value.intValue() == 1);
        out += value.boolValue() ? "true" : "false";
        break;
    case JsonValue::Integer:
        out += std::to_string(value.intValue());
        break;
    case JsonValue::Null:
        check(value.intValue() == 0 && value.str().empty() && !value.members() && !value.elements());
        out += "null";
        break;
    default:
        check(false);
    }
}

int depthOf(const JsonValue &value)
{
    int deepest = 0;
    if (const JsonMemberList *members = value.members()) {
        for (const JsonMember &member : *members)
            deepest = std::max(deepest, depthOf(member.value));
        return deepest + 1;
    }
    if (const JsonElementList *elements = value.elements()) {
        for (const JsonValue &element : *elements)
            deepest = std::max(deepest, depthOf(element));
        return deepest + 1;
    }
    return 0;
}

// The text with every run of U+FFFD folded into one.
std::u16string foldReplacements(std::u16string_view text, size_t &replacements)
{
    std::u16string folded;
    replacements = 0;
    for (char16_t u : text) {
        if (u == 0xFFFD) {
            ++replacements;
            if (!folded.empty() && folded.back() == 0xFFFD)
                continue;
        }
        folded += u;
    }
    return folded;
}

struct TreeDeleter
{
    void operator()(jsonreader::JsonNode *node) const { jsonreader::freeJsonTree(node); }
};
using Tree = std::unique_ptr<jsonreader::JsonNode, TreeDeleter>;

// Runs parseFragment over the pieces, each in a block of its own size, while the document is
// not finished; false when it had not begun after the first piece. The tree goes to tree.
bool parseInPieces(const std::vector<std::string> &pieces, int &result, Tree &tree)
{
    jsonreader::JsonParseState state;
    result = jsonreader::ResultIncomplete;
    bool begun = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::unique_ptr<char[]> piece(new char[pieces[i].size() + 1]);
        std::memcpy(piece.get(), pieces[i].c_str(), pieces[i].size() + 1);
        result = jsonreader::parseFragment(state, piece.get(), nullptr);
        if (i == 0)
            begun = state.state != jsonreader::ParserBeforeDocument;
        if (result != jsonreader::ResultIncomplete && result != jsonreader::ResultClosed)
            break;
    }
    jsonreader::JsonNode *root = state.cursor;
    while (root && root->parent)
        root = root->parent;
    tree.reset(root);
    return begun;
}

std::FILE *diagnosticsSink()
{
    static std::FILE *sink = std::fopen("/dev/null", "w");
    return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::u16string ours = jsonreader::utf8ToUtf16(text.data(), text.size());
    const QString qt = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    size_t ourReplacements = 0;
    size_t qtReplacements = 0;
    const std::u16string ourFolded = foldReplacements(ours, ourReplacements);
    const std::u16string qtFolded = foldReplacements(
        std::u16string_view(reinterpret_cast<const char16_t *>(qt.utf16()), static_cast<size_t>(qt.size())),
        qtReplacements);
    check(ourFolded == qtFolded);
    check(ourReplacements <= qtReplacements);
    check(wellFormed(ours));

    // The text up to its first zero byte, whole and cut in two where its first byte says.
    const std::string whole(text.substr(0, text.find('\0')));
    int wholeResult = jsonreader::ResultIncomplete;
    bool wholeConverted = false;
    JsonValue fromWhole;
    if (!whole.empty()) {
        const size_t cut = static_cast<unsigned char>(whole[0]) % (whole.size() + 1);
        int piecesResult = 0;
        Tree wholeTree;
        Tree piecesTree;
        parseInPieces({whole}, wholeResult, wholeTree);
        if (wholeResult == jsonreader::ResultClosed)
            wholeConverted = jsonreader::convertTree(wholeTree.get(), fromWhole);
        if (parseInPieces({whole.substr(0, cut), whole.substr(cut)}, piecesResult, piecesTree)) {
            check(piecesResult == wholeResult);
            if (wholeResult == jsonreader::ResultClosed) {
                JsonValue fromPieces;
                check(jsonreader::convertTree(piecesTree.get(), fromPieces) == wholeConverted);
                check(fromPieces == fromWhole);
            }
        }
    }

    // parseJsonText builds its tree in an arena, the pieces above in malloc blocks: the two
    // roads agree.
    const JsonValue sentinel(u"sentinel");
    JsonValue value = sentinel;
    const bool parsed = parseJsonText(text, value, diagnosticsSink());
    check(parsed == (wholeResult == jsonreader::ResultClosed && wholeConverted));
    if (!parsed) {
        check(value == sentinel);
        return 0;
    }
    check(value == fromWhole);
    check(value.kind() == JsonValue::Object || value.kind() == JsonValue::Array);
    check(depthOf(value) <= kJsonMaxDepth);

    std::string printed;
    print(printed, value);
    JsonValue again;
    check(parseJsonText(printed, again, diagnosticsSink()));
    check(again == value);
    std::string reprinted;
    print(reprinted, again);
    check(reprinted == printed);
    return 0;
}
