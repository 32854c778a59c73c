/*
 * Decoding and encoding are each one left-to-right pass that sends its characters through Output.
 * Output counts every character and stores it only when given a buffer, so a call with a null
 * buffer takes the same path and returns exactly the size a second, writing call needs.
 */
#include "core/multi_string.h"

#include "core/zt_exception.h"

namespace {

class Output {
public:
    explicit Output(wchar_t* out) : out_(out) {}
    void put(wchar_t c) {
        if (out_) out_[count_] = c;
        ++count_;
    }
    u32 count() const { return count_; }

private:
    wchar_t* out_;
    u32 count_ = 0;
};

}  // namespace

u32 ztMultiStringDecode(wchar_t* out, const wchar_t* line, wchar_t separator) {
    if (!line || separator == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    Output o(out);
    for (const wchar_t* p = line; *p; ++p) {
        if (*p != separator) {
            o.put(*p);
        } else if (p[1] == separator) {
            // Pairs are taken from the left: "a;;b;c" with ';' becomes a ; b 0 c 0 0, count 7.
            o.put(separator);
            ++p;
        } else {
            o.put(0);
        }
    }
    o.put(0);
    o.put(0);
    return o.count();
}

u32 ztMultiStringEncode(wchar_t* out, const wchar_t* list, wchar_t separator) {
    if (!list || separator == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    Output o(out);
    bool first = true;
    for (const wchar_t* p = list; *p; ++p) {  // each pass is one non-empty item
        if (!first) o.put(separator);
        const wchar_t* item = p;
        // Stops on the item's own 0; the outer ++p then steps to the next item, or to the empty
        // string that ends the list.
        for (; *p; ++p) {
            if (*p != separator) {
                o.put(*p);
            } else {
                o.put(separator);
                if (first || p != item) o.put(separator);
            }
        }
        first = false;
    }
    o.put(0);
    return o.count();
}
