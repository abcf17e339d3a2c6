/*
 * Assembles a GStreamer pipeline and remembers whether each step worked. A missing element or a
 * failed link clears m_complete, which is not set again, so a caller can build the whole chain and
 * let start refuse it at the end. The element pointers handed out are borrowed from the bin.
 */
#include "pipeline.h"

#include "enginelog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace camlet::gst {

const char *missingElement(const ElementList &elements)
{
    for (const char *factory : elements) {
        auto found = Handle<GstElementFactory>::adopt(gst_element_factory_find(factory));
        if (!found)
            return factory;
    }
    return nullptr;
}

Pipeline::Pipeline(const char *name, ElementList elements)
    : m_name(name)
    , m_elements(std::move(elements))
    , m_pipeline(ElementHandle::adopt(gst_pipeline_new(("camlet-" + m_name).c_str())))
{ }

Pipeline::~Pipeline()
{
    // GStreamer wants elements in the NULL state before their last reference goes. This also stops
    // the streaming threads while the members still exist.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_watch.reset();
}

void Pipeline::broken(const char *format, ...)
{
    m_complete = false;
    // Longer messages are cut to 511 characters and the terminating zero.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    engineLog("%s: %s", m_name.c_str(), text);
}

GstElement *Pipeline::add(const char *factory, const char *name)
{
    bool listed = false;
    // Compared by text, since equal names may be different pointers.
    for (const char *entry : m_elements)
        listed = listed || std::strcmp(entry, factory) == 0;
    // A factory used but not listed would escape the start-up check: refused here, where a test
    // building the pipeline sees it.
    if (!listed) {
        broken("GStreamer element %s is not in this pipeline's list", factory);
        return nullptr;
    }
    ElementHandle element = makeElement(factory, name);
    if (!element) {
        broken("GStreamer element %s is missing; run tools/install-deps.sh", factory);
        return nullptr;
    }
    return add(std::move(element));
}

GstElement *Pipeline::addCapsFilter(const char *caps)
{
    GstElement *filter = add("capsfilter");
    if (filter) {
        auto parsed = CapsHandle::adopt(gst_caps_from_string(caps));
        // The property takes its own reference to the caps; the handle drops ours on leaving the
        // block.
        g_object_set(filter, "caps", parsed.get(), nullptr);
    }
    return filter;
}

GstElement *Pipeline::add(ElementHandle element)
{
    if (!element) {
        m_complete = false;
        return nullptr;
    }
    gst_bin_add(GST_BIN(m_pipeline.get()), element.get());
    // The bin holds its own reference from here on, as long as the pipeline lives.
    return element.get();
}

bool Pipeline::link(const std::vector<GstElement *> &chain)
{
    // For {a, b, c} this links a to b, then b to c. An empty chain or a single element links
    // nothing and succeeds, and links made before a failure stay.
    GstElement *previous = nullptr;
    for (GstElement *element : chain) {
        if (!element) {
            m_complete = false;
            return false;
        }
        if (previous && !gst_element_link(previous, element)) {
            broken("%s does not link to %s", GST_ELEMENT_NAME(previous), GST_ELEMENT_NAME(element));
            return false;
        }
        previous = element;
    }
    return true;
}

void Pipeline::watch(BusRouter &router, BusRouter::Handler handler, bool quiet)
{
    m_watch = router.watch(m_pipeline.get(), m_name, std::move(handler), quiet);
}

bool Pipeline::start()
{
    if (!m_complete)
        return false;
    // A change still under way (ASYNC) counts as started, so true does not mean that data flows; a
    // later failure shows up on the bus.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

} // namespace camlet::gst
