// Option files of the desktop and command-line option sets: read whole with a size limit, and
// written through a temporary file beside the target (created exclusively, mode 0600), flushed and
// renamed over it, so that a failed save leaves the old file as it was and no temporary file.
#pragma once

#include <string>

#include "core/xml_document.h"
#include "core/zt_types.h"

class OptionFile {
public:
    // Larger option files are refused unread.
    static constexpr u32 kMaxSize = 16u << 20;

    // The text of the regular file `path` (links followed), or false when it cannot be opened, is
    // not a regular file, is empty, is larger than kMaxSize or cannot be read. Null path: 104.
    static bool read(const wchar_t* path, std::string& text);
    // The parsed document of `path`: null when read fails or the text does not parse.
    static ZtPtr<ZtXMLElement> readDocument(const wchar_t* path);
    // The text of an option file whose top element is `top`: an XML declaration, then the
    // formatted element. (A declaration read from a file is an element of the parsed document,
    // which the writer would turn into an element of its own; the top element alone avoids it.)
    static std::string text(ZtXMLElement* top);
    // Writes `text` as `path`, replacing an old file only when the whole new one is on disk.
    // False on any failure. Null path: 104.
    static bool write(const wchar_t* path, const std::string& text);
    // The text copied into `buffer` (cut to size - 1 bytes and a 0); the answer is the full
    // length + 1. Without a buffer or with size 0 only the length is answered.
    static u32 copy(const std::string& text, void* buffer, u32 size);

    // What the option sets share around their kept document: the document a save writes into
    // (a fresh one when asked, else the kept one, made when missing), the option-file text of a
    // document (its "orbik" element), and a document parsed from `size` bytes that need not be
    // terminated (null when they do not parse).
    static ZtPtr<ZtXMLElement> target(ZtPtr<ZtXMLElement>& kept, bool fresh);
    static std::string documentText(ZtXMLElement* document);
    static ZtPtr<ZtXMLElement> parse(const void* data, u32 size);
};

// The top element `name` of a parsed document: a child of the root, or of the XML declaration
// that the reader makes hold the rest of the text. Null when there is none.
ZtPtr<ZtXMLElement> ztFindTopElement(ZtXMLElement* document, const char* name);
// The document an element belongs to (the element itself for a root).
ZtPtr<ZtXMLElement> ztDocumentOf(ZtXMLElement* element);
