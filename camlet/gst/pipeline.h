// One of the engine's pipelines: its elements created from the factories its component lists
// (a missing one named in the log), added and linked, its bus watched through the router, and
// the whole stopped when it goes. The engine checks every component's list at start-up.
//
//     Pipeline pipeline("push", RtmpPublisher::elements());
//     GstElement *parse = pipeline.add("h264parse");
//     ...
//     pipeline.link({source, parse, mux, sink});
//     pipeline.watch(router, [this](GstMessage *message) { ... });
//     pipeline.start();
#ifndef CAMLET_GST_PIPELINE_H
#define CAMLET_GST_PIPELINE_H

#include "busrouter.h"
#include "camletexport.h"
#include "gsthandle.h"

#include <memory>
#include <string>
#include <vector>

namespace camlet::gst {

// The factory names of the elements a component builds from.
using ElementList = std::vector<const char *>;

// The first factory of the list that is not installed, or null when all are.
CAMLET_EXPORT const char *missingElement(const ElementList &elements);

class CAMLET_EXPORT Pipeline
{
public:
    // name: the pipeline's name, also its log lines' prefix ("capture" makes "camlet-capture").
    Pipeline(const char *name, ElementList elements);
    // Stops the pipeline, then its bus watch: no handler runs once this returns.
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // A new element of a listed factory, named when a name is given, in the pipeline. Null, with
    // the factory named in the log, when it is missing or not listed; the pipeline is then broken.
    GstElement *add(const char *factory, const char *name = nullptr);
    // A capsfilter letting these caps through, in the pipeline.
    GstElement *addCapsFilter(const char *caps);
    // An element made elsewhere (a camera's source), in the pipeline; null breaks it.
    GstElement *add(ElementHandle element);
    // Links each element to the next; false, logged, when a pair does not link (or an element is
    // null), and the pipeline is then broken.
    bool link(const std::vector<GstElement *> &chain);
    // Hands every bus message, on the router's loop thread, to handler until this goes; quiet:
    // without the router's log lines for errors and warnings.
    void watch(BusRouter &router, BusRouter::Handler handler, bool quiet = false);

    // False once an element was missing or a link failed.
    bool isComplete() const { return m_complete; }
    // Sets the pipeline playing; false when it is broken or will not start.
    bool start();
    GstElement *get() const { return m_pipeline.get(); }

private:
    void broken(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::string m_name;
    ElementList m_elements;
    ElementHandle m_pipeline;
    bool m_complete = true;
    std::unique_ptr<BusRouter::Watch> m_watch;
};

} // namespace camlet::gst

#endif // CAMLET_GST_PIPELINE_H
