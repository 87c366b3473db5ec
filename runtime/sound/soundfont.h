// Where the General MIDI SoundFont is found: the file KOB_SOUNDFONT names,
// else the first of the paths Debian's SoundFont packages install (the
// default-GM alternative first, so the system's choice wins).  Shared by the
// run-time library's notes and the sound-file player's MIDI files.
#pragma once

#include <cstdlib>
#include <unistd.h>

namespace kobsound {

// Null when there is none: then notes are silent.  A KOB_SOUNDFONT that
// cannot be read means none, so that a wrong setting is not hidden by a
// different SoundFont.
inline const char* find_soundfont() {
  const char* chosen = std::getenv("KOB_SOUNDFONT");
  if (chosen != nullptr && *chosen != 0) return access(chosen, R_OK) == 0 ? chosen : nullptr;
  static const char* const kPaths[] = {
      "/usr/share/sounds/sf2/default-GM.sf2",     "/usr/share/sounds/sf2/FluidR3_GM.sf2",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",       "/usr/share/sounds/sf3/default-GM.sf3",
      "/usr/share/sounds/sf3/MuseScore_General.sf3", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
  };
  for (const char* path : kPaths)
    if (access(path, R_OK) == 0) return path;
  return nullptr;
}

}  // namespace kobsound
