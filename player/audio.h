// Playing one sound file to its end through SDL2 (loaded with dlopen): a
// .wav file directly through SDL's audio, anything else through SDL2_mixer
// (OGG, MP3, FLAC, MIDI with a General MIDI SoundFont ...).  Without an
// audio device the sound plays silently to SDL's dummy output, at its own
// speed.
#pragma once

#include <string>

namespace kobaplay {

// Statuses of the .wav path.
constexpr int kPlayed = 0;
constexpr int kWavRejected = 3;

// Statuses of the media path: the numbers of the Windows media-control
// errors that mean the same, so that a status tells what it always told.
constexpr int kMciHardware = 262;          // no audio output could be opened
constexpr int kMciCannotLoadDriver = 266;  // SDL2 or SDL2_mixer is not installed
constexpr int kMciFileNotFound = 275;      // no such file
constexpr int kMciInvalidFile = 296;       // not a sound file SDL2_mixer can play, or damaged
constexpr int kMciFileRead = 348;          // the file exists but cannot be read

// Plays a .wav file and returns when it has been played: kPlayed, or
// kWavRejected when the file cannot be loaded or no output opened.
int play_wav(const std::string& name);

// Plays any other sound file: kPlayed or one of the kMci statuses.
int play_media(const std::string& name);

}  // namespace kobaplay
