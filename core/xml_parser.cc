/*
 * Parses XML text into a tree by recursive descent. QlxParseXML makes the root and a parser state,
 * and QlxParseXMLElement then fills one element, calling itself for each child it meets. Both it
 * and QlxGetNextToken work on the shared state, whose position moves forward through the caller's
 * text; tokens point into that text, and what the tree keeps is copied. Failures are recorded in
 * the state, and a false return unwinds the recursion. Reaching the end of the text also returns
 * false, so success is judged by the error and outOfMemory fields.
 */
#include "core/xml_parser.h"

#include <cstdlib>
#include <cstring>

#include "core/text_convert.h"

namespace {

// Indexed by error code, so the order must follow the codes, and the upper bound 9 in QlxGetError
// must grow with the table.
const char* const kErrorTexts[] = {
    "No error",
    "No XML data",
    "First token not start tag",
    "Missing start tag name",
    "Missing end tag name",
    "Unmatched quote",
    "Unmatched end tag",
    "Unexpected token found",
    "Invalid tag found",
    "No elements found",
};

inline bool isWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A copy of exactly `length` bytes (possibly none).
char* copyBytes(const char* bytes, size_t length) noexcept {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the reference that starts at `p` (at '&') and ends before `end`. On success writes the
// bytes to `out`, sets `*outLength` and returns the reference's length; 0 when it is not one we
// decode (the '&' is then kept as it stands). A character 0, a surrogate or a value beyond
// U+10FFFF is not decoded: the tree holds NUL-terminated UTF-8.
size_t decodeReference(const char* p, const char* end, char* out, size_t* outLength) noexcept {
    // The names are matched with case and with the closing semicolon, so &AMP; or a bare &lt is
    // left as it stands.
    static const struct {
        const char* name;
        size_t length;
        char value;
    } kEntities[] = {{"&amp;", 5, '&'},
                     {"&lt;", 4, '<'},
                     {"&gt;", 4, '>'},
                     {"&quot;", 6, '"'},
                     {"&apos;", 6, '\''}};
    size_t available = size_t(end - p);
    for (const auto& entity : kEntities) {
        if (available >= entity.length && std::memcmp(p, entity.name, entity.length) == 0) {
            out[0] = entity.value;
            *outLength = 1;
            return entity.length;
        }
    }
    // Four bytes are the least a numeric reference can take, as in &#9; and the test also keeps
    // the reads below before end.
    if (available < 4 || p[1] != '#') return 0;
    const char* q = p + 2;
    bool hex = *q == 'x';
    if (hex) ++q;
    u32 value = 0;
    const char* digits = q;
    // Traced for &#x41; the x selects radix 16, the digits give 4 * 16 + 1 = 65, the loop stops at
    // the semicolon, one byte A is written and 6 is returned.
    for (; q < end; ++q) {
        int digit = hex ? hexValue(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + u32(digit);
        // Testing after each digit keeps value small enough that the next multiplication cannot
        // overflow 32 bits, however many digits follow.
        if (value > 0x10FFFF) return 0;
    }
    if (q == digits || q >= end || *q != ';') return 0;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *outLength = ztEncodeUtf8(value, reinterpret_cast<u8*>(out));
    return size_t(q + 1 - p);
}

// A heap copy of `length` bytes with the character references decoded. A reference is never
// shorter than the bytes it stands for, so the copy never grows.
char* copyDecoded(const char* bytes, size_t length) noexcept {
    const char* end = bytes + length;
    const char* amp = static_cast<const char*>(std::memchr(bytes, '&', length));
    if (!amp) return copyBytes(bytes, length);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    size_t n = size_t(amp - bytes);
    std::memcpy(copy, bytes, n);
    for (const char* p = amp; p < end;) {
        if (*p == '&') {
            size_t produced = 0;
            // For a&lt;b the a is already copied, 4 bytes are consumed for 1 produced, and the
            // result is a<b. Decoded bytes are not looked at again, so &amp;lt; becomes &lt; and
            // stays so.
            size_t consumed = decodeReference(p, end, copy + n, &produced);
            if (consumed) {
                n += produced;
                p += consumed;
                continue;
            }
        }
        copy[n++] = *p++;
    }
    copy[n] = '\0';
    return copy;
}

bool fail(QlxParserState* state, i32 error) noexcept {
    state->error = error;
    return false;
}

bool outOfMemory(QlxParserState* state) noexcept {
    state->outOfMemory = true;
    return false;
}

// Turns the pending text run [start, end) into a text node, trailing white space removed.
bool flushText(QlxParserState* state, QlxXMLElement* element, const char*& start,
               const char* end) noexcept {
    if (!start) return true;
    size_t length = size_t(end - start);
    // Trimmed before decoding, so trailing white space written as a reference, such as &#32; is
    // kept.
    QlxFindEndOfText(start, &length);
    char* value = copyDecoded(start, length);
    start = nullptr;
    if (!value) return outOfMemory(state);
    if (!QlxAddText(element, value, 5)) {
        std::free(value);
        return outOfMemory(state);
    }
    return true;
}

// The name is copied as it stands, while the value is decoded. Both copies belong to the tree once
// QlxAddAttribute succeeds and are freed here when it fails.
bool addAttribute(QlxXMLElement* element, const char* name, size_t nameLength, const char* value,
                  size_t valueLength, bool hasValue, QlxParserState* state) noexcept {
    char* nameCopy = copyBytes(name, nameLength);
    if (!nameCopy) return outOfMemory(state);
    char* valueCopy = nullptr;
    if (hasValue) {
        valueCopy = copyDecoded(value, valueLength);
        if (!valueCopy) {
            std::free(nameCopy);
            return outOfMemory(state);
        }
    }
    if (!QlxAddAttribute(element, nameCopy, valueCopy, 5)) {
        std::free(nameCopy);
        std::free(valueCopy);
        return outOfMemory(state);
    }
    return true;
}

// Where the scan inside a tag stands: before a name, after a name whose value is still undecided,
// or after its equals sign.
enum AttributeState { EXPECT_NAME, HAVE_NAME, EXPECT_VALUE };

}  // namespace

const char* QlxGetError(i32 code) noexcept {
    if (code < 0 || code > 9) return "Unknown";
    return kErrorTexts[code];
}

void QlxCountLinesAndColumns(const char* text, const char* position,
                             QlxXMLResults* results) noexcept {
    i32 line = 1;
    i32 column = 1;
    for (const char* p = text; p < position && *p; ++p) {
        if (*p == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    results->line = line;
    results->column = column;
}

void QlxFindEndOfText(const char* text, size_t* length) noexcept {
    while (*length > 0 && isWhiteSpace(text[*length - 1])) --*length;
}

void QlxInitParserState(QlxParserState* state, const char* text) noexcept {
    std::memset(state, 0, sizeof(*state));
    state->text = text;
    state->position = text;
    state->firstCall = true;
    state->clearTags = QlxGetClearTags();
}

char QlxGetNextChar(QlxParserState* state) noexcept {
    char c = *state->position;
    if (c) ++state->position;
    return c;
}

bool QlxFindNonWhiteSpace(QlxParserState* state) noexcept {
    while (isWhiteSpace(*state->position)) ++state->position;
    return *state->position != '\0';
}

// The token is a view into the text with no terminator of its own, so users must go by its length.
// The kind is stored in it and also returned.
u32 QlxGetNextToken(QlxParserState* state, QlxToken* token) noexcept {
    token->clear = nullptr;
    token->length = 0;
    bool more = QlxFindNonWhiteSpace(state);
    const char* p = state->position;
    token->start = p;
    if (!more) return token->kind = QLX_TOKEN_END;

    // Tested before the switch, so an opening string that begins with < is not taken for a tag
    // start. The first matching row wins, so a longer opening string must stand before a shorter
    // one it begins with.
    for (const QlxXMLClearTag* tag = state->clearTags; tag->openTag; ++tag) {
        size_t length = std::strlen(tag->openTag);
        if (std::strncmp(p, tag->openTag, length) == 0) {
            state->position = p + length;
            token->length = length;
            token->clear = tag;
            return token->kind = QLX_TOKEN_CLEAR;
        }
    }

    switch (*p) {
        case '"':
        case '\'': {
            // Looks for the same kind of quote, so the other kind may occur inside. The token
            // length below includes both quotes.
            const char* close = std::strchr(p + 1, *p);
            if (!close) {
                state->position = p + std::strlen(p);
                state->error = QLX_ERROR_UNMATCHED_QUOTE;
                return token->kind = QLX_TOKEN_END;
            }
            token->length = size_t(close + 1 - p);
            state->position = close + 1;
            QlxFindNonWhiteSpace(state);
            return token->kind = QLX_TOKEN_QUOTED_TEXT;
        }
        case '/':
            if (p[1] == '>') {
                state->position = p + 2;
                token->length = 2;
                return token->kind = QLX_TOKEN_SHORT_CLOSE;
            }
            if (p[1] == '\0') {
                state->error = QLX_ERROR_INVALID_TAG;
                return token->kind = QLX_TOKEN_END;
            }
            break;  // text
        case '<':
            if (p[1] == '\0') {
                state->error = QLX_ERROR_INVALID_TAG;
                return token->kind = QLX_TOKEN_END;
            }
            if (p[1] == '?' || p[1] == '/') {
                state->position = p + 2;
                token->length = 2;
                return token->kind = p[1] == '?' ? QLX_TOKEN_DECLARATION : QLX_TOKEN_TAG_END;
            }
            state->position = p + 1;
            token->length = 1;
            return token->kind = QLX_TOKEN_TAG_START;
        case '=':
            state->position = p + 1;
            token->length = 1;
            return token->kind = QLX_TOKEN_EQUALS;
        case '>':
            state->position = p + 1;
            token->length = 1;
            return token->kind = QLX_TOKEN_CLOSE;
        default: break;
    }

    // Text: up to '<', '=', '>', "/>", white space (consumed, not included) or the end.
    const char* q = p + 1;
    // A slash ends the text just before >, so in <a b=c/> the value is c and the next token is the
    // short close, while x/y stays one token. The first character is taken unseen, so a text token
    // has at least one byte.
    while (*q && *q != '<' && *q != '=' && *q != '>' && !isWhiteSpace(*q) &&
           !(*q == '/' && q[1] == '>')) {
        ++q;
    }
    token->length = size_t(q - p);
    state->position = isWhiteSpace(*q) ? q + 1 : q;
    return token->kind = QLX_TOKEN_TEXT;
}

// Reads the rest of one element. True means that it was closed, by /> or an end tag; false means
// an error or the end of the text, and the state tells which.
bool QlxParseXMLElement(QlxParserState* state, QlxXMLElement* element) noexcept {
    state->firstCall = false;
    // The root has no tag of its own, so its parse starts between tags; a child's starts right
    // after its name.
    bool inside = element->parent != nullptr;
    AttributeState attributeState = EXPECT_NAME;
    const char* pendingName = nullptr;
    size_t pendingLength = 0;
    const char* textStart = nullptr;
    QlxToken token;

    for (;;) {
        u32 kind = QlxGetNextToken(state, &token);
        // Must precede the use of kind, because a token error arrives as QLX_TOKEN_END and would
        // pass for a normal end.
        if (state->error) return false;

        if (inside) {
            switch (attributeState) {
                case EXPECT_NAME:
                    if (kind == QLX_TOKEN_TEXT) {
                        pendingName = token.start;
                        pendingLength = token.length;
                        attributeState = HAVE_NAME;
                    } else if (kind == QLX_TOKEN_CLOSE) {
                        inside = false;
                    } else if (kind == QLX_TOKEN_SHORT_CLOSE) {
                        return true;
                    } else if (kind == QLX_TOKEN_END) {
                        // No error is set, so text that ends inside a tag still yields the tree
                        // built so far.
                        return false;
                    } else {
                        return fail(state, QLX_ERROR_UNEXPECTED_TOKEN);
                    }
                    break;
                case HAVE_NAME:
                    if (kind == QLX_TOKEN_TEXT) {
                        // Two names in a row mean that the first has no value. In <a b c="1"> the
                        // token c stores b with null and becomes the pending name itself.
                        if (!addAttribute(element, pendingName, pendingLength, nullptr, 0, false,
                                          state)) {
                            return false;
                        }
                        pendingName = token.start;
                        pendingLength = token.length;
                    } else if (kind == QLX_TOKEN_EQUALS) {
                        attributeState = EXPECT_VALUE;
                    } else if (kind == QLX_TOKEN_CLOSE || kind == QLX_TOKEN_SHORT_CLOSE) {
                        // In <?xml version="1.0"?> the ? before > arrives as a text token and is
                        // pending here as a name of length 1. Removing it leaves length 0, and the
                        // test below then adds nothing.
                        if (element->isDeclaration && pendingLength > 0 &&
                            pendingName[pendingLength - 1] == '?') {
                            --pendingLength;
                        }
                        if (pendingLength > 0 && !addAttribute(element, pendingName, pendingLength,
                                                               nullptr, 0, false, state)) {
                            return false;
                        }
                        if (kind == QLX_TOKEN_SHORT_CLOSE) return true;
                        attributeState = EXPECT_NAME;
                        inside = false;
                    } else if (kind == QLX_TOKEN_END) {
                        return false;
                    } else {
                        return fail(state, QLX_ERROR_UNEXPECTED_TOKEN);
                    }
                    break;
                case EXPECT_VALUE:
                    if (kind == QLX_TOKEN_TEXT || kind == QLX_TOKEN_QUOTED_TEXT) {
                        const char* value = token.start;
                        size_t length = token.length;
                        // An unquoted last value has the ? stuck to it, so version=1.0?> gives
                        // 1.0. A value in double quotes ends in its quote and takes the other
                        // branch, where "1.0" goes from 5 bytes to 3.
                        if (element->isDeclaration && value[length - 1] == '?') {
                            --length;
                        } else if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
                            ++value;
                            length -= 2;
                        }
                        // An empty pair of double quotes leaves length 0, so the attribute is
                        // stored with a null value.
                        if (!addAttribute(element, pendingName, pendingLength, value, length,
                                          length > 0, state)) {
                            return false;
                        }
                        attributeState = EXPECT_NAME;
                    } else if (kind == QLX_TOKEN_END) {
                        return false;
                    } else {
                        return fail(state, QLX_ERROR_UNEXPECTED_TOKEN);
                    }
                    break;
            }
            continue;
        }

        // Between tags.
        switch (kind) {
            case QLX_TOKEN_TEXT:
            case QLX_TOKEN_QUOTED_TEXT:
            case QLX_TOKEN_EQUALS:
                // Just the first token sets the start, so the run later includes the white space
                // and = signs between its tokens as written.
                if (!textStart) textStart = token.start;
                break;
            case QLX_TOKEN_END:
                // Whatever is left open at the end of the text is accepted as it is.
                flushText(state, element, textStart, token.start);
                // The result of the flush is not needed: this returns false either way, and a
                // failed allocation is kept in state->outOfMemory.
                return false;
            case QLX_TOKEN_TAG_START:
            case QLX_TOKEN_DECLARATION: {
                // Flushed before the child is added, so nodes keep the order of the text, and
                // before the next token overwrites token.start, which marks the end of the run.
                if (!flushText(state, element, textStart, token.start)) return false;
                bool declaration = kind == QLX_TOKEN_DECLARATION;
                if (QlxGetNextToken(state, &token) != QLX_TOKEN_TEXT) {
                    return state->error ? false : fail(state, QLX_ERROR_MISSING_START_NAME);
                }
                // Each level of nesting is a level of recursion, so this bound limits the use of
                // the call stack.
                if (state->depth >= QLX_MAX_DEPTH) return fail(state, QLX_ERROR_INVALID_TAG);
                char* name = copyBytes(token.start, token.length);
                if (!name) return outOfMemory(state);
                QlxXMLElement* child = QlxAddElement(element, name, declaration, 5);
                if (!child) {
                    std::free(name);
                    return outOfMemory(state);
                }
                ++state->depth;
                bool complete = QlxParseXMLElement(state, child);
                --state->depth;
                if (!complete) return false;
                break;
            }
            case QLX_TOKEN_TAG_END:
                if (!flushText(state, element, textStart, token.start)) return false;
                if (QlxGetNextToken(state, &token) != QLX_TOKEN_TEXT ||
                    QlxGetNextToken(state, &token) != QLX_TOKEN_CLOSE) {
                    return state->error ? false : fail(state, QLX_ERROR_MISSING_END_NAME);
                }
                // The document root has no end tag: one here closes nothing that was opened.
                if (!element->parent) return fail(state, QLX_ERROR_UNMATCHED_END_TAG);
                return true;
            case QLX_TOKEN_CLEAR: {
                if (!flushText(state, element, textStart, token.start)) return false;
                // position already stands just past the opening string. The content up to the
                // closing string is stored raw, without decoding references or trimming.
                const char* close = std::strstr(state->position, token.clear->closeTag);
                if (!close) return fail(state, QLX_ERROR_UNMATCHED_END_TAG);
                char* value = copyBytes(state->position, size_t(close - state->position));
                if (!value) return outOfMemory(state);
                if (!QlxAddClear(element, value, token.clear, 5)) {
                    std::free(value);
                    return outOfMemory(state);
                }
                state->position = close + std::strlen(token.clear->closeTag);
                break;
            }
            default:  // '>' or "/>" between tags
                return fail(state, QLX_ERROR_UNEXPECTED_TOKEN);
        }
    }
}

QlxXMLElement* QlxParseXML(const char* text, QlxXMLResults* results) noexcept {
    if (results) *results = QlxXMLResults{0, 0, 0};
    if (!text) {
        if (results) results->error = QLX_ERROR_NO_DATA;
        return nullptr;
    }
    QlxXMLElement* root = QlxCreateRoot();
    if (!root) {
        if (results) results->error = QLX_ERROR_OUT_OF_MEMORY;
        return nullptr;
    }
    QlxParserState state;
    QlxInitParserState(&state, text);
    // The result is ignored on purpose, since a parse that simply reaches the end returns false.
    // Text with nothing but white space gives an empty root.
    QlxParseXMLElement(&state, root);
    if (state.error || state.outOfMemory) {
        if (results) {
            if (state.outOfMemory) {
                results->error = QLX_ERROR_OUT_OF_MEMORY;
            } else {
                results->error = state.error;
                // The position is where the scan stood when the error was found, which can lie
                // past the cause: for an unmatched quote it is the end of the text.
                QlxCountLinesAndColumns(text, state.position, results);
            }
        }
        QlxDeleteRoot(root);
        return nullptr;
    }
    return root;
}
