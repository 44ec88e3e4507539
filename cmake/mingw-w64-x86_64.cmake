# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZUB_MINGW_PREFIX x86_64-w64-mingw32)

# The posix thread model: std::thread for the member writer (winpthreads, linked in statically).
find_program(CMAKE_CXX_COMPILER NAMES ${ZUB_MINGW_PREFIX}-g++-posix)
find_program(CMAKE_RC_COMPILER NAMES ${ZUB_MINGW_PREFIX}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "MinGW-w64 not found: install g++-mingw-w64-x86-64 (x86_64-w64-mingw32-g++-posix and windres)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ZUB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
