# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers. The
# -posix variants provide std::thread and std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)

# CMake would add the host's flags from the environment to every compile
# and link; they are meant for the host's compiler (a -z option in LDFLAGS
# stops the MinGW linker), so this toolchain takes none of them.
foreach(flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS)
  unset(ENV{${flags}})
endforeach()
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# The parts of MinGW-w64's runtime a link takes besides the compiler's own:
# its start-up object and the import libraries of the system's calls.
# tessera-release build records the packages they come from.
set(TESSERA_RUNTIME_PARTS crt2.o libkernel32.a libole32.a)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs, and discovers their tests, through Wine.
find_program(WINE_PROGRAM NAMES wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
