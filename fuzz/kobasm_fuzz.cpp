// Fuzz target: kobasm on arbitrary .ASM text, through both of its paths
// (the in-process encoder and the translation to GNU as syntax).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "direct.h"
#include "translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  std::string text;
  kobasm::Failure failure;
  kobasm::translate(src, text, failure);
  std::string elf;
  kobasm::Refusal refusal;
  kobasm::assemble_direct(src, elf, refusal);
  return 0;
}
