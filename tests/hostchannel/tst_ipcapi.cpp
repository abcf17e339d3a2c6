// The host header: it compiles on its own (it is included first here), and each operation the
// plug-in calls sits in the virtual slot a host relies on. Under the Itanium C++ ABI a pointer
// to a virtual member function holds 1 + the byte offset of its slot in the table.
#include "hostchannel/ipcapi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

template<typename MemberFunction> int slotOf(MemberFunction function)
{
    static_assert(sizeof(function) == 2 * sizeof(uintptr_t));
    uintptr_t representation[2];
    std::memcpy(representation, &function, sizeof(representation));
    // Non-virtual member functions hold an even address instead.
    if ((representation[0] & 1) == 0)
        return -1;
    return static_cast<int>((representation[0] - 1) / sizeof(void *)) + 1;
}

TEST(IpcApiTest, OperationsSitInTheirSlots)
{
    struct Case
    {
        const char *operation;
        int slot;
        int expected;
    };
    const Case cases[] = {
        {"IIPCApi::uiTransfer", slotOf(&IIPCApi::uiTransfer), 1},
        {"IIPCApi::receivers", slotOf(&IIPCApi::receivers), 2},
        {"UiTransfer::send", slotOf(&UiTransfer::send), 5},
        {"ReceiverRegistry::addReceiver", slotOf(&ReceiverRegistry::addReceiver), 2},
        {"ReceiverRegistry::removeReceiver", slotOf(&ReceiverRegistry::removeReceiver), 3},
        {"IpcReceiver::onEvent", slotOf(&IpcReceiver::onEvent), 1},
        {"IpcReceiver::onStatus", slotOf(&IpcReceiver::onStatus), 2},
        {"IpcReceiver::onMessage", slotOf(&IpcReceiver::onMessage), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.slot, c.expected);
    }
    EXPECT_EQ(kLecternAppId, 33554507u);
}

} // namespace
