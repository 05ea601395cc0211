# The Windows program's --terminal and --help, run under Wine:
#   cmake -DRUN=<wine-run.sh> -DPROGRAM=<snarkwobble.exe> -P program_options.cmake
# --terminal says in one line that it is not available and ends with status
# 1, opening no window; --help says so too, with status 0.
execute_process(COMMAND ${RUN} ${PROGRAM} --terminal RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "--terminal ended with status ${status}, not 1: ${out}${err}")
endif()
if(NOT err MATCHES "snarkwobble simulator: --terminal is not available on Windows")
  message(FATAL_ERROR "--terminal did not say it is not available: '${err}'")
endif()
execute_process(COMMAND ${RUN} ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "--help ended with status ${status}: ${err}")
endif()
if(NOT out MATCHES "--terminal   not available on Windows" OR out MATCHES "Ctrl\\+Z")
  message(FATAL_ERROR "--help does not tell the Windows user about --terminal: '${out}'")
endif()
