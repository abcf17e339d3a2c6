// The CPU time of processes the benchmarks measure, read from /proc.
#ifndef LECTERN_TESTING_PROCESSCPU_H
#define LECTERN_TESTING_PROCESSCPU_H

#include <QtGlobal>

namespace camlet::testing {

// User and system CPU seconds the process has used; 0 when it is gone.
double processCpuSeconds(qint64 pid);

// The same for the process and those of its children that still run (nginx's worker under its
// master).
double processTreeCpuSeconds(qint64 pid);

} // namespace camlet::testing

#endif // LECTERN_TESTING_PROCESSCPU_H
