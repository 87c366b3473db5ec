// What kob holds back of koba's console output: the banner and the lines
// naming the files it includes.
#pragma once

#include <string>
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

namespace kobtool {

// koba's diagnostics lines (KOB_DIAGNOSTICS=gcc) name files as koba saw
// them, relative to the folder it ran in.  Puts `dir` ("" or "." for the
// current one) in front of a relative name so that the line is right from
// the folder kob was started in; a line of another form is left as it is.
std::string place_diagnostic(std::string_view line, std::string_view dir);

// True for a diagnostics line that reports an error (not a warning):
// "FILE:LINE:COLUMN: error: TEXT [error N]".
bool is_error_line(std::string_view line);

}  // namespace kobtool
