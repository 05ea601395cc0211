# Run by CPack after the install into its staging folder, before the archive
# is made: removes the compiler's .comment section from the stripped program,
# as a Debian build's dh_strip does (plain strip keeps it).
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/games/*")
if(NOT programs)
  message(FATAL_ERROR "strip-comment: no program under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_SNARKWOBBLE_OBJCOPY}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip-comment: objcopy failed on ${program}")
  endif()
endforeach()
