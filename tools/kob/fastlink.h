// The quick link of a program made only of kobasm's objects.
//
// A template executable is linked once (by the linker, from the recipe): the
// run-time library with everything it needs, and two reserved sections in
// segments of their own at fixed addresses below 2 GiB, one for code and
// one for data, whose first bytes are PROGRAM.  A program is then made by
// copying the template with the objects' code and data in those segments,
// their few kinds of relocation applied against the template's symbols,
// and a jump to the program's own PROGRAM at the start of the code.  What
// it does not handle (other sections, other relocations, an undefined or
// doubly defined name) is left to the linker, which also reports errors.
#pragma once

#include <string>
#include <vector>

namespace kob {

// Links the template DIR/template (its path in `tmpl`) with the linker
// arguments of `recipe` (whose output and objects are the marks given),
// and checks that its layout is one quick_link can use.
bool make_template(const std::vector<std::string>& recipe, const std::string& out_mark,
                   const std::string& obj_mark, const std::string& dir, std::string& tmpl,
                   std::string& why);

// Writes `out` from the template and `objs`; false (with nothing written)
// when the linker must do it.
bool quick_link(const std::string& tmpl, const std::vector<std::string>& objs,
                const std::string& out, std::string& why);

}  // namespace kob
