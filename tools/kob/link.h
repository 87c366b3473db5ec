// Linking a program: a direct call of the linker with the start files,
// libraries and options the C++ compiler driver would use, found once and
// kept in kob's cache, and the run-time library pre-linked once into a
// single object.
#pragma once

#include <string>
#include <vector>

namespace kob {

struct LinkSetup {
  std::string cxx;          // the compiler driver whose link line is used
  std::string flags;        // extra driver flags (a sanitizer build's)
  std::string lib;          // libkobart.a
  std::string cache;        // kob's cache directory; "" = keep nothing
};

// The linker program: KOB_LD, else ld.gold when it is on the PATH, else ld.
std::string linker_program();

// The linker's command line for `objs` -> `out`, made from the recipe kept
// in the cache (made now when there is none, or it is stale), and in
// `tmpl` the template for a quick link (fastlink.h), if there is one.
// False when the driver's link line cannot be had; `why` then says why,
// and the caller links through the driver itself.
bool link_command(const LinkSetup& s, const std::vector<std::string>& objs, const std::string& out,
                  std::vector<std::string>& cmd, std::string& tmpl, std::string& why);

// The driver's own link command (the fallback): driver, -no-pie, objects,
// library, flags, system libraries.
std::vector<std::string> driver_command(const LinkSetup& s, const std::vector<std::string>& objs,
                                        const std::string& out);

// True for a directory that only this user can write, where a file kob
// runs or passes to the linker may be kept.
bool private_dir(const std::string& path);

}  // namespace kob
