// What kob holds back of koba's console output: the banner and the lines
// naming the files it includes.
#pragma once

#include <string_view>

namespace kobtool {

// True while `written`, everything koba has written so far, can still be
// all chatter: an empty line, the "KOBA ..." line with its version, the
// maker's notice, then " Including:  NAME" for codes.kob and for each
// include directive (deeper ones indented after the colon).  Lines end in
// CR LF or LF; an unfinished last line counts while it may still become the
// line expected there.  Once false it stays false for any longer text.
bool only_chatter(std::string_view written);

}  // namespace kobtool
