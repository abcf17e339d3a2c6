// Free TCP ports of 127.0.0.1 for servers that tests and benchmarks start on loopback.
#ifndef LECTERN_TESTING_LOOPBACKPORT_H
#define LECTERN_TESTING_LOOPBACKPORT_H

#include <QtGlobal>

namespace camlet::testing {

// A TCP port of 127.0.0.1 that nothing uses now and that no other caller of this function, in
// this process or another, gets while this process lives; 0 when there is none left.
quint16 freeLoopbackPort();

} // namespace camlet::testing

#endif // LECTERN_TESTING_LOOPBACKPORT_H
