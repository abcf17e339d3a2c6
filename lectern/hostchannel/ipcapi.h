// The interface between a host application and the Lectern plug-in (lectern.so).
//
// This is the only header a host needs. It has no dependency beyond the C++ standard
// library's fixed-width integer types, and in particular none on Qt.
//
// Lifecycle
// ---------
// The host dlopen()s lectern.so, resolves the four entry points by name (their types are
// below) and calls OnPluginEntry once with its IIPCApi. The plug-in keeps that pointer (it
// never owns it; it must stay valid until OnPluginFree returns) and uses it to
//   * register its receiver:    api->receivers()->addReceiver(receiver, owner)
//   * send every command:       api->uiTransfer()->send(...), asked anew for each command
//   * unregister when it ends:  api->receivers()->removeReceiver(receiver)
// All calls in both directions happen on the host's GUI thread, the thread running the Qt
// event loop. Nothing is retried and nothing is queued: each command is one synchronous call.
// The host may call back into the plug-in from inside send (deliver a message, or even call
// OnPluginFree). A free that arrives while the plug-in's own code is still on the stack takes
// effect when that code is done: before the outermost onMessage returns to the host, or, for
// a send the plug-in made on its own (a timer, an engine status), when control is back in the
// event loop. From the free on the plug-in sends nothing and ignores further messages; it
// unregisters its receiver when the deletion happens.
//
// Messages from the plug-in (UiTransfer::send), little-endian, no padding:
//   offset 0   uint32  envelope type 0 (command text)
//   offset 4   uint32  0x200004B (kLecternAppId)
//   offset 8   uint16  byte count n of the text
//   offset 10  n bytes ASCII JSON text {"cmd":"<name>","data":{...}}, no terminator
// The route passed with it: kind 0, flags 0, sourceAppId kLecternAppId, targetAppId 0,
// param1 0, param2 0, an empty tag and the channel u"def".
//
// Messages to the plug-in (IpcReceiver::onMessage), little-endian, no padding:
//   offset 0   uint32  envelope type
//   type 0, offset 4:  uint16 byte count n, then n bytes of UTF-8 JSON text
//                      {"cmd":"<name>","data":{...}}
//   type 1, offset 4:  uint32 (not used), uint32 window message id, then the id's record
//   other types are ignored.
// The plug-in accepts a message only when route->kind is 0 and route->targetAppId is
// kLecternAppId; anything else is dropped. Malformed messages are dropped silently.
//
// Window message records (type 1). Strings: a byte string is a uint16 byte count and the
// bytes; a wide string is a uint32 byte count (2 per code unit) and UTF-16LE code units.
//   SubWinRecord:       byte string tag (not used)
//   SubWinRectRecord:   SubWinRecord, uint32 value1, uint32 value2 (both not used),
//                       uint32 parentWindow (X11 window id of the host window that holds the
//                       video window), int32 x, int32 y, int32 width, int32 height (pixels,
//                       relative to parentWindow), uint8 visible
//   SubWinCreateRecord: SubWinRectRecord, uint32 extraValue, then four wide strings
//                       (all not used)
//   0x80003 SubWinCreateRecord  create the video window if none exists, place it, apply
//                               `visible`
//   0x80004 SubWinRectRecord    place the video window
//   0x80005 SubWinRectRecord    show the video window (record read, not used)
//   0x80006 SubWinRecord        hide the video window (record read, not used)
// Short records read as zeros and empty strings.
//
// Virtual slots
// -------------
// The operations the plug-in calls sit in fixed slots of each interface's table of virtual
// operations, so their declaration order below is part of the binary interface and must not
// change. None of the interfaces has a virtual destructor: neither side ever deletes the
// other's objects through these types.
#ifndef LECTERN_HOSTCHANNEL_IPCAPI_H
#define LECTERN_HOSTCHANNEL_IPCAPI_H

#include <cstdint>

// The plug-in's application id: in every envelope and every send, and the route target the
// plug-in accepts.
inline constexpr uint32_t kLecternAppId = 0x200004Bu;

// The route record that travels with each message. The plug-in fills a fresh one for every
// send; it and the strings it points to are valid only during the call. A host fills one for
// every delivery under the same rule. Lengths count bytes for `tag` and UTF-16 code units for
// `channel`; a pointer may be null when its length is 0.
struct IpcRoute
{
    uint32_t kind; // 0 on send; must be 0 on receipt
    uint32_t flags; // 0 on send; not looked at on receipt
    uint32_t sourceAppId; // kLecternAppId on send; not looked at on receipt
    uint32_t targetAppId; // 0 on send; must be kLecternAppId on receipt
    uint32_t param1; // 0 on send; not looked at on receipt
    uint32_t param2; // 0 on send; not looked at on receipt
    const uint8_t *tag; // byte string; empty on send; not looked at on receipt
    uint32_t tagLength;
    const char16_t *channel; // UTF-16 string; u"def" on send; not looked at on receipt
    uint32_t channelLength;
};

// What the plug-in registers with the host to receive messages.
class IpcReceiver
{
public:
    // Slot 1: a host notification with three values. The plug-in ignores it.
    virtual void onEvent(uint32_t event, uint32_t param1, uint32_t param2) = 0;
    // Slot 2: a host notification with one value. The plug-in ignores it.
    virtual void onStatus(uint32_t status) = 0;
    // Slot 3: one message for the plug-in (layout above). `route`, `bytes` and the strings of
    // the route need only stay valid during the call; the plug-in copies what it keeps.
    // `bytes` may be null when `length` is 0.
    virtual void onMessage(const IpcRoute *route, const uint8_t *bytes, uint32_t length) = 0;

protected:
    ~IpcReceiver() = default;
};

// The host's sending interface.
class UiTransfer
{
public:
    // Slots 1 to 4 are reserved for the host's own use; the plug-in never calls them.
    virtual void reserved1() { }
    virtual void reserved2() { }
    virtual void reserved3() { }
    virtual void reserved4() { }
    // Slot 5: sends one message of `length` bytes from the application `appId` (always
    // kLecternAppId). Returns 0 when the message was sent; any other value is a failure, which
    // the plug-in logs and does not retry. `route` and `bytes` are valid only during the call.
    virtual int32_t send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length) = 0;

protected:
    ~UiTransfer() = default;
};

// The host's registry of message receivers.
class ReceiverRegistry
{
public:
    // Slot 1 is reserved for the host's own use; the plug-in never calls it.
    virtual void reserved1() { }
    // Slot 2: from now on, deliver the plug-in's messages to `receiver`. `owner` identifies the
    // plug-in instance that registers it (the same value as the instance handle); it is
    // opaque to the host.
    virtual void addReceiver(IpcReceiver *receiver, void *owner) = 0;
    // Slot 3: stop delivering to `receiver`; called before the receiver is destroyed. No
    // message may be delivered to it after this returns.
    virtual void removeReceiver(IpcReceiver *receiver) = 0;

protected:
    ~ReceiverRegistry() = default;
};

// The host's interface, handed to OnPluginEntry.
class IIPCApi
{
public:
    // Slot 1: the sending interface, or null when the host cannot send now (the plug-in then
    // logs the failed command). Asked anew for every command.
    virtual UiTransfer *uiTransfer() = 0;
    // Slot 2: the receiver registry. Must not be null.
    virtual ReceiverRegistry *receivers() = 0;

protected:
    ~IIPCApi() = default;
};

// The four entry points lectern.so exports with C linkage, as the host resolves them by name.
// The instance handle is the plug-in's own value; 0 means failure.
extern "C" {
// "OnPluginEntry": called once after loading. `reserved` is ignored. Writes 0 to *result and
// returns the instance handle on success; writes 0xFFFFFFFF and returns 0 on failure (for
// example when an instance already exists).
typedef uintptr_t (*LcPluginEntryFn)(IIPCApi *api, uint32_t reserved, uint32_t *result);
// "OnPluginEnter": the host enters the room `roomId`; `reserved` is ignored.
typedef void (*LcPluginEnterFn)(uintptr_t handle, uint32_t roomId, uint32_t reserved);
// "OnPluginLeave": the host leaves the room `roomId`.
typedef void (*LcPluginLeaveFn)(uintptr_t handle, uint32_t roomId);
// "OnPluginFree": called once before unloading; the handle is invalid afterwards.
typedef void (*LcPluginFreeFn)(uintptr_t handle);
}

#endif // LECTERN_HOSTCHANNEL_IPCAPI_H
