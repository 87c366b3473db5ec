// The cells shared with compiled code.  HEAPLO is the 64 MiB memory area:
// the main frame starts here and the frame stack grows upward from it.
#include "rtinternal.h"

extern "C" {
alignas(16) int64_t HEAPLO[rt::kHeapSize / 8];
int64_t BASE0, BASE1, BASE2, BASE3, BASE4, BASE5, BASE6, BASE7;
int64_t STKPTR;
int64_t REMAIN;
int64_t FPHELP;
}
