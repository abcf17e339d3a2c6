// The messages of the SFU's signalling API as the webrtc mode reads them: any text either is
// refused or gives a message whose ids are Janus ids (1 to 2^53-1, or 0 for none), and the
// publishers read from its plugin data fit a user id.
#include "webrtcmessage.h"

#include <cstdint>
#include <cstdlib>

using namespace camlet::gst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<JanusMessage> m = parseJanusMessage(text);
    if (!m)
        return 0;
    constexpr quint64 kLimit = quint64(1) << 53;
    if (m->kind.isEmpty() || m->session >= kLimit || m->sender >= kLimit || m->id >= kLimit
        || m->errorCode < 0)
        std::abort();
    for (quint32 id : publishingParticipants(m->plugin))
        if (id == 0)
            std::abort();
    (void)m->pluginKind();
    return 0;
}
