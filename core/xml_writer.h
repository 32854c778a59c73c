// The writer of the XML tree (xml_tree.h): the text of the option files, profiles and the policy.
//
// Attribute values and text are escaped so that whatever they hold reads back unchanged through
// the reader (xml_parser.h) and through any conforming XML reader: '&', '<', '>' and '"' become
// entities everywhere, and also "'" in text (the reader takes a quote that starts a text token as
// the start of a quoted run). Tabs, line ends and other control characters in values become
// character references (a conforming reader would turn raw ones into blanks), and so do carriage
// returns in text, white space at either end of a text (which the reader trims) and a '/' that
// ends a text (which at the end of a document reads as a broken "/>"). Names and
// clear sections are written as they are; no declaration is written.
#pragma once

#include "core/xml_tree.h"
#include "core/zt_types.h"

// The text of the subtree in a new malloc'd, NUL-terminated buffer; `*length` (when given) gets
// its length. Formatted text puts every tag and text on its own line, indented with tabs. Null
// (and length 0) for a null element, an element that yields no text, or when out of memory.
char* QlxCreateXMLString(const QlxXMLElement* element, bool formatted, u32* length) noexcept;
// Writes the subtree into `buffer` (no terminator), or only measures it when `buffer` is null;
// returns the number of bytes. `indent` -1 means unformatted, otherwise the tab depth to start at.
u32 QlxCreateXMLStringR(const QlxXMLElement* element, char* buffer, i32 indent) noexcept;
