// kobaplay: plays the sound file named on its command line to its end and
// exits with a status (0 played, 2 bad command line, 3 a .wav file that
// could not be played, else the media path's error number).  It shows no
// window and writes nothing, except a one-line reason when its error output
// is a terminal (someone typed the command).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio.h"
#include "cmdline.h"

namespace {

std::string reason(int status, const std::string& name) {
  switch (status) {
    case kobaplay::kBadCommandLine:
      return "usage: kobaplay FILE   (one sound file; a name with blanks in double quotes,\n"
             "       at most 1023 characters)";
    case kobaplay::kWavRejected: return "kobaplay: " + name + ": cannot play this WAV file";
    case kobaplay::kMciHardware: return "kobaplay: no audio output could be opened";
    case kobaplay::kMciCannotLoadDriver:
      return "kobaplay: SDL2 and SDL2_mixer are needed for this kind of file";
    case kobaplay::kMciFileNotFound: return "kobaplay: " + name + ": no such file";
    case kobaplay::kMciInvalidFile: return "kobaplay: " + name + ": not a sound file it can play";
    case kobaplay::kMciFileRead: return "kobaplay: " + name + ": cannot be read";
    default: return "kobaplay: " + name + ": failed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The audio libraries talk on the error output when a machine has no
  // sound card; the player says nothing of its own accord, so their talk
  // goes nowhere.  Only a person at a terminal is told why it failed.
  const int told = isatty(2) ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null > 2) {
    dup2(null, 2);
    close(null);
  }

  std::string name;
  int status = kobaplay::parse_command_line(kobaplay::join_arguments(argc, argv), name);
  if (status == 0)
    status = kobaplay::is_wav_name(name) ? kobaplay::play_wav(name) : kobaplay::play_media(name);
  if (status != 0 && told >= 0) {
    const std::string line = reason(status, name) + "\n";
    if (write(told, line.data(), line.size()) < 0) {
      // Nothing more can be said.
    }
  }
  // The media path's numbers are above 255; a process status keeps only
  // their low byte.
  return status;
}
