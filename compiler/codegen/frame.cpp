// The parts of the assembly file that are not instructions of a body: the
// header naming the run-time library's entries and cells, the switches into
// and out of a data block, and the trailer.
#include "codegen.h"

namespace kob {

namespace {

// Written once, before the first code of the main program.  Its line ends are
// real CR LF characters, which the template writer passes through unchanged.
const char kHeader[] =
    ".CODE\r\n"
    "EXTERN INTR0:PROC,  INTR1:PROC,  INTR2:PROC,  INTR3:PROC\r\n"
    "EXTERN INTR4:PROC,  INTR5:PROC,  INTR6:PROC,  INTR7:PROC\r\n"
    "EXTERN INTR8:PROC,  INTR9:PROC,  INTR10:PROC, INTR11:PROC\r\n"
    "EXTERN INTR12:PROC, INTR13:PROC, INTR14:PROC, INTR15:PROC\r\n"
    "EXTERN INTR16:PROC, INTR17:PROC, INTR18:PROC, INTR19:PROC\r\n"
    "EXTERN INTR20:PROC, INTR21:PROC, INTR22:PROC, INTR23:PROC\r\n"
    "EXTERN INTR24:PROC, INTR25:PROC, INTR26:PROC, INTR27:PROC\r\n"
    "EXTERN INTR28:PROC, INTR29:PROC, INTR30:PROC, INTR31:PROC\r\n"
    "EXTERN INTR32:PROC, INTR33:PROC, INTR34:PROC, INTR35:PROC\r\n"
    "EXTERN INTR36:PROC, INTR37:PROC, INTR38:PROC, INTR39:PROC\r\n"
    "EXTERN INTR40:PROC, INTR41:PROC, INTR42:PROC, INTR43:PROC\r\n"
    "EXTERN INTR44:PROC, INTR45:PROC, INTR46:PROC, INTR47:PROC\r\n"
    "EXTERN INTR48:PROC, INTR49:PROC, INTR50:PROC, INTR51:PROC\r\n"
    "EXTERN INTR52:PROC, INTR53:PROC, INTR54:PROC, INTR55:PROC\r\n"
    "EXTERN INTR56:PROC, INTR57:PROC, INTR58:PROC, INTR59:PROC\r\n"
    "EXTERN INTR60:PROC, INTR61:PROC, INTR62:PROC, INTR63:PROC\r\n"
    "EXTERN INTR64:PROC, INTR65:PROC, INTR66:PROC, INTR67:PROC\r\n"
    "EXTERN INTR68:PROC, INTR69:PROC, INTR70:PROC, INTR71:PROC\r\n"
    "EXTERN INTR72:PROC, INTR73:PROC, INTR74:PROC, INTR75:PROC\r\n"
    "EXTERN INTR76:PROC, INTR77:PROC, INTR78:PROC, INTR79:PROC\r\n"
    "EXTERN INTR80:PROC, INTR81:PROC, INTR82:PROC, INTR83:PROC\r\n"
    "EXTERN INTR84:PROC, INTR85:PROC, INTR86:PROC, INTR87:PROC\r\n"
    "EXTERN INTR88:PROC, INTR89:PROC, INTR90:PROC, INTR91:PROC\r\n"
    "EXTERN INTR92:PROC, INTR93:PROC, INTR94:PROC, INTR95:PROC\r\n"
    "EXTERN INTR96:PROC, INTR97:PROC, INTR98:PROC, INTR99:PROC\r\n"
    "EXTERN INTR100:PROC, INTR101:PROC, INTR102:PROC, INTR103:PROC\r\n"
    "EXTERN INTR104:PROC\r\n"
    "EXTERN INTR12A:PROC, MKARRAY:PROC\r\n"
    "\r\n"
    ".DATA\r\n"
    "EXTERN STKPTR:QWORD, REMAIN:QWORD, HEAPLO:QWORD, FPHELP:QWORD\r\n"
    "EXTERN BASE0:QWORD, BASE1:QWORD, BASE2:QWORD, BASE3:QWORD\r\n"
    "EXTERN BASE4:QWORD, BASE5:QWORD, BASE6:QWORD, BASE7:QWORD\r\n"
    "\r\n"
    ".CODE\r\n"
    "PROGRAM:\r\n";

}  // namespace

void write_header(Ctx& c) { EMIT(c, kHeader); }

void DATASEG(Ctx& c) {
  // The pending store's address is in RBX: it must be written while still in
  // the code section.
  flush_pending_store(c);
  EMIT(c, "|.DATA|");
}

void CODESEG(Ctx& c) { EMIT(c, ".CODE||"); }

void write_trailer(Ctx& c) {
  I2LCOMMENT(c, DIR_END);
  EMIT(c, ";START\tENDP|\tEND|");
}

}  // namespace kob
