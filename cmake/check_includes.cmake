cmake_minimum_required(VERSION 3.25)
# Fails when a source of layer LAYER includes a project header from a folder
# of src/ that is not in ALLOWED (its own folder and those of the layers it
# uses). Only quoted includes whose first path part is a folder of src/ are
# project headers; system and third-party headers are left alone.
# Writes STAMP when every file passes.
get_filename_component(src_root ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
file(GLOB layer_dirs LIST_DIRECTORIES true RELATIVE ${src_root} ${src_root}/*)
set(bad "")
foreach(f IN LISTS FILES)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" dir "${line}")
    if(dir IN_LIST layer_dirs AND NOT dir IN_LIST ALLOWED)
      string(STRIP "${line}" line)
      string(APPEND bad "  ${f}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "${LAYER} may include only from ${ALLOWED}; these includes reach another layer:\n${bad}")
endif()
if(STAMP)
  file(WRITE ${STAMP} "")
endif()
