# Small helpers so that each area's CMakeLists.txt stays a few lines long.
include(GoogleTest)

# velmar_library(NAME DIR [DEPS ...]): one static library from every .cpp directly
# in DIR (subfolders with a CMakeLists.txt of their own are libraries of their
# own), with src/ as the include root.
function(velmar_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velmar_program(NAME SOURCES ... DEPS ...): an executable of the program folder
# (and of the target velmar_program_folder).
function(velmar_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMAR_DIST_DIR})
  set_property(GLOBAL APPEND PROPERTY VELMAR_PROGRAMS ${name})
endfunction()

# velmar_test_timeout(SECONDS OUT): a test's time limit, which only stops a hang:
# SECONDS in a normal build, four times as long in a sanitizer build, where every
# program runs several times slower (and a loaded machine slower again).
function(velmar_test_timeout seconds out)
  if(VELMAR_SANITIZE OR VELMAR_TSAN)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# velmar_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest program whose
# cases are registered with CTest one by one. Tests find the program folder and
# their fixtures through VELMAR_DIST_DIR and VELMAR_TEST_DATA_DIR.
function(velmar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/isolated_state.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmar_test_support GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMAR_DIST_DIR="${VELMAR_DIST_DIR}"
    VELMAR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  velmar_test_timeout(120 timeout)
  set(props TIMEOUT ${timeout})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELMAR_THREAD_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# velmar_add_subfolders(): adds every direct subfolder of the current folder that
# has a CMakeLists.txt, so a new area joins the build without editing its parent.
function(velmar_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS entries)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# How the build runs its own generators. They are compiled with the project's
# sanitizers; a report from inside the libraries they use (Qt's thread pool, say)
# must not fail the build, and drawing needs no display.
set(VELMAR_RUN_TOOL ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
    TSAN_OPTIONS=report_bugs=0)
