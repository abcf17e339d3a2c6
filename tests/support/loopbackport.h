// Free TCP ports of 127.0.0.1 for servers that tests and benchmarks start on loopback.
#ifndef LECTERN_TESTING_LOOPBACKPORT_H
#define LECTERN_TESTING_LOOPBACKPORT_H

#include <QtGlobal>

namespace camlet::testing {

// A TCP port of 127.0.0.1 that nothing listens on now; 0 when the kernel gives none.
quint16 freeLoopbackPort();

} // namespace camlet::testing

#endif // LECTERN_TESTING_LOOPBACKPORT_H
