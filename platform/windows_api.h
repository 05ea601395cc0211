// <windows.h> for the Windows files, included before any other header that
// brings it. It defines IDOK, IDYES, IDNO, MB_OK, MB_YESNO and
// MB_SYSTEMMODAL as macros, which the runtime names as constants of its own
// (runtime/host.h) with the same values: the macros go, so both sets of
// files read the runtime's, and the values are checked against the
// system's here. ERROR_INVALID_HANDLE goes too: the runtime's error 258
// (runtime/errors.h) has that name, and no Windows file here asks for the
// system's error code of it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static_assert(IDOK == 1 && IDYES == 6 && IDNO == 7, "the runtime's answers are the system's");
static_assert(MB_OK == 0x0 && MB_YESNO == 0x4 && MB_SYSTEMMODAL == 0x1000, "the runtime's flags are the system's");
#undef IDOK
#undef IDYES
#undef IDNO
#undef MB_OK
#undef MB_YESNO
#undef MB_SYSTEMMODAL
#undef ERROR_INVALID_HANDLE

#include "runtime/host.h"
