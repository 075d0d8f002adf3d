# Flags shared by every target, and the warning set for our own code.

# The filters prescribe single- and double-precision rounding: no contraction into FMA,
# no fast-math, no host-specific instruction set. -flifetime-dse=1 keeps the zero-fill
# that a class operator new does before construction (GCC would otherwise drop it).
add_compile_options(-ffp-contract=off -fno-fast-math -flifetime-dse=1)

# Sanitizer builds keep line tables only (-g1): their reports name files and lines, and the
# full debug information would take most of the build's time and space.
if(NOT KESTAL_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()

if(KESTAL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTAL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KESTAL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTAL_SANITIZE must be empty, address or thread")
endif()

# LLVM's linker (Debian's lld) links the large sanitizer test runners in half the processor
# time of GNU ld, and in a third of its time on a busy machine.
option(KESTAL_LINK_WITH_LLD "Link with lld when it is installed" ON)
find_program(KESTAL_LLD ld.lld)
if(KESTAL_LINK_WITH_LLD AND KESTAL_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Our own code builds clean with warnings as errors.
function(kestal_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Batched compilation (CMake's unity build) for the libraries built on JUCE's GUI and audio
# modules: nearly every one of their files includes those headers, whose parsing, and the JUCE
# code each file instantiates from them, took most of a file's compile time. A batch of eight
# files pays for them once: under AddressSanitizer a library's files take about a fifth of the
# processor time. On for the sanitizer builds (the test script's); off in a plain build, where a
# file that leans on what another file of its batch includes is still caught.
if(KESTAL_SANITIZE STREQUAL "")
  set(kestal_batched_default OFF)
else()
  set(kestal_batched_default ON)
endif()
option(KESTAL_BATCHED "Compile the JUCE-heavy libraries in batches of files" ${kestal_batched_default})

# A static library made of every .cpp in the current folder and the sub-folders named, linked
# to LIBS. A folder with no sources yet gives an interface library, so its users still link.
# BATCHED: compiled in batches (above); its files then share one translation unit per batch,
# so file-local names (anonymous namespaces, statics) must differ between its files.
function(kestal_library target)
  cmake_parse_arguments(ARG "NO_TOP;BATCHED" "" "DIRS;LIBS" ${ARGN})
  set(globs "")
  if(NOT ARG_NO_TOP)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(d ${ARG_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    kestal_warnings(${target})
    if(ARG_BATCHED AND KESTAL_BATCHED)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# One test runner per subsystem: every .cpp in the folder, registered with CTest test by test.
# The runners of threaded code (engine, analysis, platform, ui) run a second time under ThreadSanitizer.
function(kestal_test_runner target)
  cmake_parse_arguments(ARG "" "" "LABELS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  kestal_warnings(${target})
  # Under a sanitizer the test sources are built at -O1, as the sanitizers' own guides advise:
  # the code under test keeps -O2, and the test bodies, whose assertion macros make huge
  # functions, compile in about two thirds of the time, which is most of the build.
  if(NOT KESTAL_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# A program that the tests start (a JACK client, a FUSE share): a fixture, not under test, so it
# is built without sanitizers (their runtimes would only add noise from its libraries, in a
# process that the tests stop and signal), with our warnings. Each runner named is built after
# it and finds it by the compile definition DEFINE, which holds its path.
function(kestal_test_program target)
  cmake_parse_arguments(ARG "" "DEFINE" "SOURCES;LIBS;RUNNERS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  kestal_warnings(${target})
  foreach(runner ${ARG_RUNNERS})
    if(TARGET ${runner})
      add_dependencies(${runner} ${target})
      target_compile_definitions(${runner} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${target}>")
    endif()
  endforeach()
endfunction()
