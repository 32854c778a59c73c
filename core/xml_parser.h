// The lenient XML reader of the option files, profiles and the security policy. It reads 8-bit
// text into the tree of xml_tree.h: elements, attributes, text runs and clear sections (CDATA,
// comments, DOCTYPE and a few raw blocks copied verbatim). `<?...?>` declarations are read as
// elements that hold the rest of the text.
//
// It is literal about everything except character references: in attribute values and text the
// five predefined entities and numeric character references are decoded (the writer produces
// them), anything else after '&' is kept as it stands. End tags close the innermost open element
// whatever their name. Elements left open at the end of the text are accepted as they are.
// Nesting deeper than QLX_MAX_DEPTH elements is refused, so hostile input cannot exhaust the stack.
#pragma once

#include "core/xml_tree.h"
#include "core/zt_types.h"

enum QLX_ERROR : i32 {
    QLX_ERROR_NONE = 0,
    QLX_ERROR_NO_DATA = 1,
    QLX_ERROR_FIRST_NOT_START_TAG = 2,
    QLX_ERROR_MISSING_START_NAME = 3,
    QLX_ERROR_MISSING_END_NAME = 4,
    QLX_ERROR_UNMATCHED_QUOTE = 5,
    QLX_ERROR_UNMATCHED_END_TAG = 6,
    QLX_ERROR_UNEXPECTED_TOKEN = 7,
    QLX_ERROR_INVALID_TAG = 8,
    QLX_ERROR_NO_ELEMENTS = 9,
};

// Not one of the reader's codes: the tree could not be built for lack of memory.
inline constexpr i32 QLX_ERROR_OUT_OF_MEMORY = -1;

// Elements nested deeper than this are refused with QLX_ERROR_INVALID_TAG.
inline constexpr int QLX_MAX_DEPTH = 256;

enum QLX_TOKEN : u32 {
    QLX_TOKEN_TEXT = 0,
    QLX_TOKEN_QUOTED_TEXT = 1,
    QLX_TOKEN_TAG_START = 2,    // <
    QLX_TOKEN_TAG_END = 3,      // </
    QLX_TOKEN_CLOSE = 4,        // >
    QLX_TOKEN_EQUALS = 5,       // =
    QLX_TOKEN_DECLARATION = 6,  // <?
    QLX_TOKEN_SHORT_CLOSE = 7,  // />
    QLX_TOKEN_CLEAR = 8,        // one of the clear-section open tags
    QLX_TOKEN_END = 9,          // end of input, or an error
};

struct QlxToken {
    u32 kind;
    const char* start;  // first byte of the token in the text
    size_t length;
    const QlxXMLClearTag* clear;  // for QLX_TOKEN_CLEAR
};

// The reader's position in the text. The pending end tag and new-element name belong to a
// stricter end-tag rule that this reader does not use; they stay empty.
struct QlxParserState {
    const char* text;
    const char* position;
    i32 error;
    const char* endTag;
    size_t endTagLength;
    const char* newElement;
    size_t newElementLength;
    bool firstCall;
    const QlxXMLClearTag* clearTags;
    int depth;
    bool outOfMemory;
};

// Parses the whole text into a new root element; null on an error, when `results` (if given)
// holds the code and, for a reader error, the line and column (from 1) where reading stopped.
QlxXMLElement* QlxParseXML(const char* text, QlxXMLResults* results) noexcept;
// The text of an error code; "Unknown" for codes outside 0..9.
const char* QlxGetError(i32 code) noexcept;
// Line and column (from 1) of `position` in `text`; a line feed starts a new line.
void QlxCountLinesAndColumns(const char* text, const char* position,
                             QlxXMLResults* results) noexcept;
// Drops trailing blanks, tabs, carriage returns and line feeds from `*length`.
void QlxFindEndOfText(const char* text, size_t* length) noexcept;

// Steps of the reader, exposed for its tests.
void QlxInitParserState(QlxParserState* state, const char* text) noexcept;
// The byte at the position (0 at the end), moving past it unless at the end.
char QlxGetNextChar(QlxParserState* state) noexcept;
// Moves past blanks, tabs, carriage returns and line feeds; false at the end of the text.
bool QlxFindNonWhiteSpace(QlxParserState* state) noexcept;
// Reads the next token; errors set state->error and give QLX_TOKEN_END.
u32 QlxGetNextToken(QlxParserState* state, QlxToken* token) noexcept;
// Parses one element's content: a root from outside any tag, any other element from inside its
// opening tag right after its name. True when the element was completed by an end tag or "/>".
bool QlxParseXMLElement(QlxParserState* state, QlxXMLElement* element) noexcept;
