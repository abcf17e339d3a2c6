// RAII handles for GStreamer and GLib objects. A handle either adopts a reference the caller
// already owns (adopt: what a "transfer full" call returns) or takes a new one (ref: a
// borrowed pointer it must keep alive). Every GStreamer object the engine keeps sits in one.
#ifndef CAMLET_GST_GSTHANDLE_H
#define CAMLET_GST_GSTHANDLE_H

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/rtsp/gstrtspconnection.h>
#include <gst/sdp/gstsdpmessage.h>

#include <utility>

namespace camlet::gst {

// Only declared, so a Handle of a type without a specialization below does not compile. A
// specialization serves its exact type: the one for GstObject is not used for a GstElement.
template<typename T> struct HandleOps;

// The generated functions pass the pointer on untested, because Handle checks for null before it
// calls either of them.
#define CAMLET_GST_OBJECT_OPS(Type)                                                                          \
    template<> struct HandleOps<Type>                                                                        \
    {                                                                                                        \
        static void ref(Type *p) { gst_object_ref(p); }                                                      \
        static void unref(Type *p) { gst_object_unref(p); }                                                  \
    };
CAMLET_GST_OBJECT_OPS(GstElement)
CAMLET_GST_OBJECT_OPS(GstBus)
CAMLET_GST_OBJECT_OPS(GstPad)
CAMLET_GST_OBJECT_OPS(GstDeviceMonitor)
CAMLET_GST_OBJECT_OPS(GstDevice)
CAMLET_GST_OBJECT_OPS(GstElementFactory)
CAMLET_GST_OBJECT_OPS(GstObject)
#undef CAMLET_GST_OBJECT_OPS

#define CAMLET_G_OBJECT_OPS(Type)                                                                            \
    template<> struct HandleOps<Type>                                                                        \
    {                                                                                                        \
        static void ref(Type *p) { g_object_ref(p); }                                                        \
        static void unref(Type *p) { g_object_unref(p); }                                                    \
    };
CAMLET_G_OBJECT_OPS(GstRTSPServer)
CAMLET_G_OBJECT_OPS(GstRTSPMediaFactory)
CAMLET_G_OBJECT_OPS(GstRTSPMountPoints)
CAMLET_G_OBJECT_OPS(GstRTSPAuth)
CAMLET_G_OBJECT_OPS(GstRTSPMedia)
CAMLET_G_OBJECT_OPS(GstRTSPClient)
CAMLET_G_OBJECT_OPS(GstRTSPSessionPool)
CAMLET_G_OBJECT_OPS(GstRTSPThreadPool)
CAMLET_G_OBJECT_OPS(GInetAddress)
#undef CAMLET_G_OBJECT_OPS

#define CAMLET_MINI_OBJECT_OPS(Type, refFn, unrefFn)                                                         \
    template<> struct HandleOps<Type>                                                                        \
    {                                                                                                        \
        static void ref(Type *p) { refFn(p); }                                                               \
        static void unref(Type *p) { unrefFn(p); }                                                           \
    };
CAMLET_MINI_OBJECT_OPS(GstCaps, gst_caps_ref, gst_caps_unref)
CAMLET_MINI_OBJECT_OPS(GstBuffer, gst_buffer_ref, gst_buffer_unref)
CAMLET_MINI_OBJECT_OPS(GstSample, gst_sample_ref, gst_sample_unref)
CAMLET_MINI_OBJECT_OPS(GstMessage, gst_message_ref, gst_message_unref)
CAMLET_MINI_OBJECT_OPS(GstRTSPToken, gst_rtsp_token_ref, gst_rtsp_token_unref)
CAMLET_MINI_OBJECT_OPS(GMainContext, g_main_context_ref, g_main_context_unref)
CAMLET_MINI_OBJECT_OPS(GMainLoop, g_main_loop_ref, g_main_loop_unref)
CAMLET_MINI_OBJECT_OPS(GSource, g_source_ref, g_source_unref)
#undef CAMLET_MINI_OBJECT_OPS

template<typename T> class Handle
{
public:
    Handle() = default;
    // Takes over the caller's reference and leaves the count alone, so the single unref in reset()
    // balances it. With a pointer the caller merely borrows, that unref would drop somebody else's
    // reference.
    static Handle adopt(T *p) { return Handle(p); }
    // Raises the count before the handle exists: an object at 1 goes to 2 and returns to 1 when
    // the handle goes. Null gives an empty handle.
    static Handle ref(T *p)
    {
        if (p)
            HandleOps<T>::ref(p);
        return Handle(p);
    }
    ~Handle() { reset(); }
    // Each copy holds a reference of its own, so copies may be destroyed in any order.
    Handle(const Handle &other)
        : m_p(other.m_p)
    {
        if (m_p)
            HandleOps<T>::ref(m_p);
    }
    // The source is left null and its destructor unrefs nothing, so the count does not change.
    Handle(Handle &&other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    // Taking the argument by value serves copy and move alike. After the swap the old pointer sits
    // in the parameter, whose destructor unrefs it; assigning a handle to itself goes from 1 to 2
    // and back to 1.
    Handle &operator=(Handle other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    void reset()
    {
        // The member is cleared before the unref, so code that runs while the object is finalized
        // finds this handle empty, and a second reset does nothing.
        if (T *p = std::exchange(m_p, nullptr))
            HandleOps<T>::unref(p);
    }
    // Gives the reference up to the caller (for a "transfer full" argument).
    T *release() { return std::exchange(m_p, nullptr); }
    // Borrowed: the pointer is good for as long as some reference, this one or another, keeps the
    // object alive.
    T *get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    // Private, so that callers have to say adopt or ref and a raw pointer never becomes a handle
    // with its ownership unstated.
    explicit Handle(T *p)
        : m_p(p)
    { }
    T *m_p = nullptr;
};

using ElementHandle = Handle<GstElement>;
using CapsHandle = Handle<GstCaps>;

// Our own reference to a new element (which comes floating); a bin it is added to takes one of
// its own, so the handle may go before or after the bin.
inline ElementHandle ownElement(GstElement *element)
{
    // A new element has a count of 1 that is marked floating. The sink clears the mark and keeps
    // the count at 1, which adopt takes; without it the bin would claim that same reference and
    // the handle's unref would be one too many.
    return element ? ElementHandle::adopt(GST_ELEMENT(gst_object_ref_sink(element))) : ElementHandle();
}

// An empty handle means the factory could not make the element. With a null name GStreamer
// generates a unique one.
inline ElementHandle makeElement(const char *factory, const char *name = nullptr)
{
    return ownElement(gst_element_factory_make(factory, name));
}

// Owners of what is freed, not unreferenced.
template<typename T, void (*Free)(T *)> class Owned
{
public:
    Owned() = default;
    explicit Owned(T *p)
        : m_p(p)
    { }
    ~Owned() { reset(); }
    // There is no count to raise here, so two owners of one pointer would free it twice; ownership
    // can only move.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    // What this owner held is freed first, then the source is emptied so that its destructor frees
    // nothing.
    Owned &operator=(Owned &&other) noexcept
    {
        reset();
        m_p = std::exchange(other.m_p, nullptr);
        return *this;
    }
    // p must not be the pointer already held, which would be freed while still stored.
    void reset(T *p = nullptr)
    {
        if (T *old = std::exchange(m_p, p))
            Free(old);
    }
    T *get() const { return m_p; }
    // For C functions that write their result through a pointer, such as a GError ** argument. The
    // old object is freed first because the callee overwrites the member directly, and the member
    // is null when the call begins.
    T **out()
    {
        reset();
        return &m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

inline void freeChars(gchar *p)
{
    g_free(p);
}
// The wrapper drops the GstRTSPResult that the library function returns, since Owned takes a
// function returning void; the next two do the same.
inline void freeRtspConnection(GstRTSPConnection *p)
{
    gst_rtsp_connection_free(p);
}
inline void freeRtspMessage(GstRTSPMessage *p)
{
    gst_rtsp_message_free(p);
}
inline void freeSdpMessage(GstSDPMessage *p)
{
    gst_sdp_message_free(p);
}

using GCharsOwned = Owned<gchar, freeChars>;
using ErrorOwned = Owned<GError, g_error_free>;
using RtspUrlOwned = Owned<GstRTSPUrl, gst_rtsp_url_free>;
using RtspConnectionOwned = Owned<GstRTSPConnection, freeRtspConnection>;
using RtspMessageOwned = Owned<GstRTSPMessage, freeRtspMessage>;
using SdpMessageOwned = Owned<GstSDPMessage, freeSdpMessage>;
using StructureOwned = Owned<GstStructure, gst_structure_free>;
using AuthCredentialsOwned = Owned<GstRTSPAuthCredential *, gst_rtsp_auth_credentials_free>;

// An RTSP message on the stack, unset when it goes.
class ScopedRtspMessage
{
public:
    ScopedRtspMessage() = default;
    // Unset frees the headers and body but not the structure, which is a member here and not a
    // heap block.
    ~ScopedRtspMessage() { gst_rtsp_message_unset(&m_message); }
    ScopedRtspMessage(const ScopedRtspMessage &) = delete;
    ScopedRtspMessage &operator=(const ScopedRtspMessage &) = delete;
    GstRTSPMessage *get() { return &m_message; }
    GstRTSPMessage *operator->() { return &m_message; }

private:
    // Zeroed, so unsetting a message that was never filled finds nothing to free.
    GstRTSPMessage m_message {};
};

} // namespace camlet::gst

#endif // CAMLET_GST_GSTHANDLE_H
