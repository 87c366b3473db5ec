// Sizes that the C++ code and the assembly entry stubs must agree on.  Both
// include this file, so the fast paths of the stubs cannot drift from the
// buffers they index.
#pragma once

#define KOB_FILE_BUF_SIZE 4096     // each direction of device 3
#define KOB_SCREEN_BUF_SIZE 8192   // screen output of devices 0 and 1
