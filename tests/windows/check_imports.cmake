# Fails unless the Windows program imports only DLLs every Windows has, so it
# runs from a plain folder (the compiler's runtime and the libraries built
# for it are linked in, not shipped beside it).
#   cmake -DOBJDUMP=... -DPROGRAM=file.exe -P check_imports.cmake
# The system's own: the kernel, windows and drawing, OpenGL and GLU, the
# multimedia timer FreeGLUT uses, the registry and the shell, and the C
# runtime every Windows keeps for programs (msvcrt.dll, MinGW's default).
cmake_minimum_required(VERSION 3.25)
set(allowed KERNEL32.dll USER32.dll GDI32.dll OPENGL32.dll GLU32.dll WINMM.dll ADVAPI32.dll
  SHELL32.dll msvcrt.dll)
string(TOLOWER "${allowed}" allowed)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${status})")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${PROGRAM}: objdump shows no imported DLL at all")
endif()
set(imports "")
set(foreign "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND imports ${dll})
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  # On one line, unwrapped, for the test that plants such a DLL.
  message(NOTICE "${PROGRAM} imports ${foreign}, which Windows does not have (all: ${imports})")
  message(FATAL_ERROR "DLLs beyond those every Windows has")
endif()
message(STATUS "${PROGRAM} imports ${imports}")
