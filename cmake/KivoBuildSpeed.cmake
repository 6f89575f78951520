# What makes a build faster where the machine has it: ccache in front of the compilers (a
# rebuild after "rm -rf build" or a switch of branches compiles only what changed), and a faster
# linker than GNU ld (mold, else lld; scripts/deps.sh installs lld). KIVO_FAST_LINKER=OFF keeps
# the default linker.
option(KIVO_FAST_LINKER "Link with mold or lld when the compiler can" ON)

find_program(KIVO_CCACHE ccache)
if(KIVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${KIVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KIVO_CCACHE})
  message(STATUS "KIVO: compiling through ${KIVO_CCACHE}")
endif()

if(KIVO_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(_kivo_linker mold lld)
    string(TOUPPER ${_kivo_linker} _kivo_upper)
    check_linker_flag(CXX "-fuse-ld=${_kivo_linker}" KIVO_HAVE_${_kivo_upper})
    if(KIVO_HAVE_${_kivo_upper})
      add_link_options(-fuse-ld=${_kivo_linker})
      message(STATUS "KIVO: linking with ${_kivo_linker}")
      break()
    endif()
  endforeach()
endif()
