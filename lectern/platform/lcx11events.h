// Reading the X11 events the embedding reacts to. Any X client may send an event to our
// window, so these read only the 32 bytes every core event has and trust none of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Every core X event is 32 bytes on the wire and in xcb's event structures.
constexpr std::size_t kX11EventSize = 32;

// The atoms that name the close and minimise requests; 0 where the server has not named one.
struct LcX11RequestAtoms
{
    uint32_t wmProtocols = 0;
    uint32_t wmDeleteWindow = 0;
    uint32_t wmChangeState = 0;
};

// ICCCM: the state a WM_CHANGE_STATE message asks for when it asks for iconification.
constexpr uint32_t kX11IconicState = 3;

// A ClientMessage (sent by anyone: the synthetic bit is ignored) with 32-bit data that is
// WM_PROTOCOLS carrying WM_DELETE_WINDOW, or WM_CHANGE_STATE asking for IconicState.
bool lcIsX11CloseOrMinimiseRequest(const void *event, const LcX11RequestAtoms &atoms);

// The window a DestroyNotify reports destroyed (its `window` field, not the window the event
// was delivered for); 0 for any other event.
uint32_t lcX11DestroyedWindow(const void *event);
