# The GL loader is generated for core 3.3 and, where a driver refuses that,
# OpenGL ES 3.0, merged into one set of function pointers, with the
# robustness extensions alone, by which the show learns of a GPU reset;
# --reproducible uses the Khronos registry files bundled with the generator,
# so no network is needed.
set(GLAD_DIR ${CMAKE_BINARY_DIR}/glad)
add_custom_command(
  OUTPUT ${GLAD_DIR}/src/gl.c ${GLAD_DIR}/include/glad/gl.h
  COMMAND ${GLAD_GENERATOR} --api gl:core=3.3,gles2=3.0 --merge
          --extensions=GL_ARB_robustness,GL_EXT_robustness,GL_KHR_robustness --reproducible --quiet
          --out-path ${GLAD_DIR} c
  COMMENT "Generating the OpenGL 3.3 core and ES 3.0 loader"
  VERBATIM)
add_library(glad STATIC ${GLAD_DIR}/src/gl.c ${GLAD_DIR}/include/glad/gl.h)
target_include_directories(glad SYSTEM PUBLIC ${GLAD_DIR}/include)
