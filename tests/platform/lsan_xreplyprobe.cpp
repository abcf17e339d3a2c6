// Leaks X replies on purpose, the way a forgotten free in our own X code would, for the test
// that LeakSanitizer reports them with the suppressions of tests/lsan.supp in force.
#include <xcb/xcb.h>

#include <cstdio>

int main()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 2;
    }
    for (int i = 0; i < 3; ++i)
        (void)xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_disconnect(c);
    return 0;
}
