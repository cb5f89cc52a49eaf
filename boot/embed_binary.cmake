# Writes a C++ source that holds the bytes of a file as an array:
# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DNAME=<symbol> -P embed_binary.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR count "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <cstdint>\n"
  "extern const uint8_t ${NAME}[] = {${bytes}};\nextern const size_t ${NAME}Size = ${count};\n")
