/*
 * Loads option files whole into memory, turns their text into XML documents and turns a top
 * element back into file text. Reading goes from path to string to parser; saving goes from
 * element to string, which then either replaces a file or is copied into a caller's buffer. Null
 * arguments throw, while trouble with the file itself comes back as false or null. Nothing is kept
 * here between calls: the kept document belongs to the caller and is passed in by reference.
 */
#include "options/option_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_string.h"
#include "options/option_xml.h"
#include "platform/private_file.h"

namespace {

constexpr u32 kOptionFileFormatted = 1;

std::string narrowPath(const wchar_t* path) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtString(path).toUtf8();
}

}  // namespace

bool OptionFile::read(const wchar_t* path, std::string& text) {
    const std::string name = narrowPath(path);
    if (name.empty()) return false;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; what the path names is known only after the
    // fstat.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    // Asked of the open descriptor rather than the path, so the file examined is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size <= 0 || static_cast<u64>(st.st_size) > kMaxSize) return false;
    std::string out;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        // The file may grow while it is read: the limit holds for what is read, too.
        if (out.size() + static_cast<size_t>(n) > kMaxSize) return false;
        out.append(chunk, static_cast<size_t>(n));
    }
    if (out.empty()) return false;
    // The caller's string is touched only here; a false answer leaves it as it was.
    text = std::move(out);
    return true;
}

ZtPtr<ZtXMLElement> OptionFile::readDocument(const wchar_t* path) {
    std::string text;
    if (!read(path, text)) return nullptr;
    return ztCreateXMLDocument(text.c_str());
}

ZtPtr<ZtXMLElement> OptionFile::target(ZtPtr<ZtXMLElement>& kept, bool fresh) {
    if (fresh) return ztCreateXMLDocument(nullptr);
    // Made on first need and stored back through the caller's pointer, so later calls get the same
    // document. A fresh one is not stored.
    if (!kept) kept = ztCreateXMLDocument(nullptr);
    return kept;
}

std::string OptionFile::documentText(ZtXMLElement* document) {
    // A document without that element reaches text() as null and throws there.
    return text(ztFindTopElement(document, "orbik").get());
}

ZtPtr<ZtXMLElement> OptionFile::parse(const void* data, u32 size) {
    // The copy supplies the terminating zero that the parser relies on to find the end.
    const std::string text(static_cast<const char*>(data), size);
    return ztCreateXMLDocument(text.c_str());
}

std::string OptionFile::text(ZtXMLElement* top) {
    if (!top) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The first call, without a buffer, only asks for the size. It counts the terminating zero, so
    // 1 means an empty text and size - 1 bytes are appended.
    const u32 size = top->save(nullptr, 0, kOptionFileFormatted);
    if (size > 1) {
        std::vector<char> element(size, 0);
        top->save(element.data(), size, kOptionFileFormatted);
        out.append(element.data(), size - 1);
    }
    if (out.back() != '\n') out += '\n';
    return out;
}

bool OptionFile::write(const wchar_t* path, const std::string& text) {
    const std::string name = narrowPath(path);
    if (name.empty()) return false;
    try {
        ztReplaceFile(name, text.data(), static_cast<u32>(text.size()), 0600);
    } catch (const ZtException&) {
        return false;
    }
    return true;
}

u32 OptionFile::copy(const std::string& text, void* buffer, u32 size) {
    const u32 length = static_cast<u32>(text.size());
    if (buffer && size > 0) {
        // With "orbik" and size 4, n is 3: the buffer gets "orb" and a zero, and the answer 6
        // tells the caller that the text was cut.
        const u32 n = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, text.data(), n);
        static_cast<char*>(buffer)[n] = 0;
    }
    return length + 1;
}

ZtPtr<ZtXMLElement> ztFindTopElement(ZtXMLElement* document, const char* name) {
    if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Direct children win; the children of an "xml" element are searched only when none of them
    // matches.
    if (ZtPtr<ZtXMLElement> found = OptionXML::findChild(document, name)) return found;
    const u32 count = document->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = document->getElement(i);
        if (child && OptionXML::isNamed(child.get(), "xml"))
            if (ZtPtr<ZtXMLElement> found = OptionXML::findChild(child.get(), name)) return found;
    }
    return nullptr;
}

ZtPtr<ZtXMLElement> ztDocumentOf(ZtXMLElement* element) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtXMLElement> at = element;
    while (ZtPtr<ZtXMLElement> parent = at->getParent()) at = parent;
    return at;
}
