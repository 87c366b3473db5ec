// `main` of every program linked with the library: START.  The first stage
// runs here; kob_enter does the rest and returns the exit code.
#include "rtinternal.h"

extern "C" int kob_enter();
extern "C" void kob_restart_stage2();

int main(int argc, char** argv) {
  rt::detail::kob_restart_entry = kob_restart_stage2;
  rt::detail::first_stage(argc, argv);
  return kob_enter();
}
