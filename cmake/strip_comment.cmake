# Run by cpack on its staging tree before it packs it: takes the compiler's
# version notes (.comment) out of every ELF file, as Debian's own packages
# ship them. The symbols are already stripped (CPACK_STRIP_FILES).
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND strip --remove-section=.comment "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip --remove-section=.comment ${file} failed")
    endif()
  endif()
endforeach()
