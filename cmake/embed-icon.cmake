# Turns the raw RGBA icon images made from packaging/icon.png into a C++
# source with one array per size, so the window icon is part of the
# executable and no file is read at run time.
#   cmake -DOUTPUT=file.cpp -DSIZES="16;32" -DDIR=dir -P embed-icon.cmake
# reads DIR/icon-N.rgba for each N in SIZES.
set(text "// Made at build time from packaging/icon.png by cmake/embed-icon.cmake.\n#include <GLFW/glfw3.h>\n\nextern const GLFWimage windowIconImages[];\nextern const int windowIconCount;\n\n")
set(images "")
foreach(size IN LISTS SIZES)
  file(READ ${DIR}/icon-${size}.rgba hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR expected "${size} * ${size} * 4 * 2")
  if(NOT digits EQUAL expected)
    message(FATAL_ERROR "${DIR}/icon-${size}.rgba is not ${size}x${size} RGBA")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "static unsigned char pixels${size}[] = {\n${bytes}};\n")
  string(APPEND images "    {${size}, ${size}, pixels${size}},\n")
endforeach()
list(LENGTH SIZES count)
string(APPEND text "\nconst GLFWimage windowIconImages[] = {\n${images}};\nconst int windowIconCount = ${count};\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
