// GCC 12 at -O1 and above deletes the call to fill() below: its interprocedural summaries (the
// function writes only through `this`) combine into the wrong conclusion that the call has no
// effect. The build checks this program and, when it fails, turns off the two passes involved.
// The same fault deleted the hash-chain set-up of our Deflate encoder.
#include <cstring>
typedef unsigned u32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef int i32;
struct Window {
    unsigned long long lookahead;
    u32 cur;
    i32 head[64];
    u16 chain[2000];
    u8 win[2000];
    void fill(u32 from, u32 to);
    void start();
};
void Window::fill(u32 from, u32 to) {
    for (u32 p = from; p < to; ++p) {
        u32 h = u32(win[p + 1]) & 63;
        i32 prev = head[h];
        chain[p] = u16(prev < 0 ? 0xFFFF : p - u32(prev));
        head[h] = i32(p);
    }
}
void Window::start() { fill(cur, cur + u32(lookahead)); }
static Window w;
int main() {
    std::memset(w.win, 'x', 1000);
    for (i32& h : w.head) h = -1;
    w.lookahead = 1000;
    w.start();
    return w.chain[0] == 0xFFFF && w.chain[1] == 1 ? 0 : 1;
}
