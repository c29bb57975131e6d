#pragma once
// The processor time this process has used so far, user and system, in
// seconds: the benches that measure a share of one core read it before and
// after.
#include <sys/resource.h>

namespace qm::bench {

inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace qm::bench
