# Run by cpack after it has made its files: brings SHA256SUMS beside them up
# to date (sha256sum --check reads it), keeping the lines of files another
# cpack run made there before.
set(sums ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(lines "")
if(EXISTS ${sums})
  file(STRINGS ${sums} lines)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} hash)
  list(FILTER lines EXCLUDE REGEX "^[0-9a-f]+  ${name}$")
  list(APPEND lines "${hash}  ${name}")
endforeach()
list(SORT lines COMPARE STRING)
list(JOIN lines "\n" text)
file(WRITE ${sums} "${text}\n")
